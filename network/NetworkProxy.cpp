#include "network/NetworkProxy.h"

#include "emulator/suspend/SuspendManager.h"

NetworkProxy gNetworkProxy;
bool gNetRedirect = false;

void NetworkProxy::Reset() {
    if (fOpenCount != 0) {
        fCloseEvent.Dispatch();
        SuspendManager::CancelPendingNetwork();
    }
    fOpenCount = 0;
}
