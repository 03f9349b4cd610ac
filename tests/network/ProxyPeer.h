// The Python network proxy of the client tests (proxy_peer.py), started on 127.0.0.1 for the
// life of one object, and a thread-safe collector of the client's diagnostic lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// Starts arguments[0] with the arguments, its standard input from /dev/null and its standard
// output into a pipe whose reading end goes to `output`; -1 when no pipe could be made. The
// child ends with the test process.
pid_t SpawnWithOutput(std::vector<std::string> arguments, int& output);

class ProxyPeer {
public:
    // Starts the peer (with TLS when a certificate is given) and waits for its port; Port() is 0
    // when it did not come up.
    explicit ProxyPeer(const std::filesystem::path& directory, const std::string& certificate = {},
                       const std::string& key = {});
    ~ProxyPeer();

    uint16_t Port() const { return fPort; }
    const std::string& StartupError() const { return fError; }
    // The report's lines so far.
    std::vector<std::string> Report() const;
    // Waits (bounded) until a report line contains the text.
    bool WaitForReport(const std::string& text,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    pid_t fPid = -1;
    uint16_t fPort = 0;
    std::string fError;
    std::filesystem::path fReport;
};

class LogLines {
public:
    void Add(const std::string& line);
    bool Contains(const std::string& text) const;
    // Waits (bounded) until a line contains the text.
    bool WaitFor(const std::string& text,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
    std::string All() const;
    void Clear();

private:
    mutable std::mutex fMutex;
    std::vector<std::string> fLines;
};
