#include "ProxyPeer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tests/common/DefaultSignals.h"

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(10);

template <class Predicate>
bool WaitUntil(std::chrono::milliseconds limit, Predicate predicate) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(kPollStep);
    }
    return true;
}

}  // namespace

pid_t SpawnWithOutput(std::vector<std::string> arguments, int& output) {
    int out[2];
    if (pipe(out) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        // A test that dies (a sanitizer's stop, a time-out) takes its peers with it, so that none
        // keeps the test's output open.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        StartWithDefaultSignals();  // the peer is ended with SIGTERM
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(out[1], 1);
        close(out[0]);
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    output = out[0];
    return pid;
}

ProxyPeer::ProxyPeer(const std::filesystem::path& directory, const std::string& certificate,
                     const std::string& key)
    : fReport(directory / (certificate.empty() ? "report-plain.txt" : "report-tls.txt")) {
    std::ofstream(fReport).close();
    std::vector<std::string> arguments = {PEER_PYTHON, PROXY_PEER, "--report", fReport.string()};
    if (!certificate.empty()) {
        arguments.insert(arguments.end(), {"--cert", certificate, "--key", key});
    }
#ifdef PROXY_MESSAGES_DIR
    arguments.insert(arguments.end(), {"--messages", PROXY_MESSAGES_DIR});
#endif
    int output = -1;
    fPid = SpawnWithOutput(arguments, output);
    if (fPid < 0) {
        fError = "pipe failed";
        return;
    }

    // The first line is "port <n>"; an interpreter under load may take a few seconds to get there.
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd fd{output, POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(output, buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, size_t(n));
    }
    close(output);
    unsigned port = 0;
    if (std::sscanf(line.c_str(), "port %u", &port) == 1 && port > 0 && port < 65536) {
        fPort = uint16_t(port);
    } else {
        fError = "the peer did not start: '" + line + "'";
    }
}

ProxyPeer::~ProxyPeer() {
    if (fPid <= 0) return;
    kill(fPid, SIGTERM);
    int status = 0;
    if (!WaitUntil(std::chrono::seconds(5),
                   [&] { return waitpid(fPid, &status, WNOHANG) == fPid; })) {
        kill(fPid, SIGKILL);
        waitpid(fPid, &status, 0);
    }
}

std::vector<std::string> ProxyPeer::Report() const {
    std::vector<std::string> lines;
    std::ifstream in(fReport);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool ProxyPeer::WaitForReport(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitUntil(limit, [&] {
        for (const std::string& line : Report()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    });
}

void LogLines::Add(const std::string& line) {
    std::lock_guard lock(fMutex);
    fLines.push_back(line);
}

bool LogLines::Contains(const std::string& text) const {
    std::lock_guard lock(fMutex);
    for (const std::string& line : fLines) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

bool LogLines::WaitFor(const std::string& text, std::chrono::milliseconds limit) const {
    return WaitUntil(limit, [&] { return Contains(text); });
}

std::string LogLines::All() const {
    std::lock_guard lock(fMutex);
    std::string all;
    for (const std::string& line : fLines) all += line + "\n";
    return all;
}

void LogLines::Clear() {
    std::lock_guard lock(fMutex);
    fLines.clear();
}
