#include "SocketPeer.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "ProxyPeer.h"

SocketPeer::SocketPeer(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {SOCKET_PEER_PYTHON, SOCKET_PEER};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    fPid = SpawnWithOutput(argv, fOut);
    if (fPid < 0) return;
    unsigned port = 0;
    // An interpreter under load may take a few seconds to get there.
    const std::string line = WaitForLine("port ", std::chrono::seconds(20));
    if (std::sscanf(line.c_str(), "port %u", &port) == 1 && port > 0 && port < 65536) fPort = uint16_t(port);
}

SocketPeer::~SocketPeer() {
    if (fOut >= 0) close(fOut);
    if (fPid <= 0) return;
    kill(fPid, SIGKILL);
    int status = 0;
    waitpid(fPid, &status, 0);
}

std::string SocketPeer::WaitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (auto it = fLines.begin(); it != fLines.end(); ++it) {
            if (it->compare(0, prefix.size(), prefix) == 0) {
                std::string line = *it;
                fLines.erase(it);
                return line;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (fOut < 0 || left.count() <= 0) return {};
        pollfd fd{fOut, POLLIN, 0};
        if (poll(&fd, 1, int(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(fOut, buffer, sizeof buffer);
        if (n <= 0) {
            close(fOut);
            fOut = -1;
            continue;
        }
        fPending.append(buffer, size_t(n));
        for (size_t newline; (newline = fPending.find('\n')) != std::string::npos;) {
            fLines.push_back(fPending.substr(0, newline));
            fPending.erase(0, newline + 1);
        }
    }
}
