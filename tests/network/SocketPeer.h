// A TCP peer of the network session's tests (socket_peer.py) on 127.0.0.1, for the life of one
// object, with its event lines read back.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class SocketPeer {
public:
    // Starts the peer in a mode of socket_peer.py and waits for its port; Port() is 0 when it
    // did not come up.
    explicit SocketPeer(const std::vector<std::string>& arguments);
    ~SocketPeer();
    SocketPeer(const SocketPeer&) = delete;
    SocketPeer& operator=(const SocketPeer&) = delete;

    uint16_t Port() const { return fPort; }
    // Waits (bounded) for an event line that starts with the text and returns it; "" when none came.
    std::string WaitForLine(const std::string& prefix, std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    pid_t fPid = -1;
    int fOut = -1;
    uint16_t fPort = 0;
    std::string fPending;
    std::vector<std::string> fLines;
};
