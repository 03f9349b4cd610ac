/*
 * Forks a child that takes /dev/null as stdin and two pipes as stdout and stderr. The child
 * applies the working directory, file-size limit and optional drop of rights, then runs the
 * program from an already open descriptor. The parent drains both pipes with poll until each
 * reaches end of file or the deadline passes, then reaps the child for its exit status. Setup
 * failures in the child show as status 127, or 126 for the rights drop.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/common/OrdinaryUser.h"

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& arguments,
                         const std::string& workingDirectory, std::chrono::milliseconds timeLimit,
                         rlim_t fileSizeLimit, bool asOrdinaryUser) {
    // The deadline is taken before fork, so the limit also covers the child's startup.
    const auto deadline = std::chrono::steady_clock::now() + timeLimit;
    ProgramResult result;
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0) return result;
    if (pipe(errPipe) != 0) return result;

    pid_t child = fork();
    if (child == 0) {
        int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(errPipe[0]);
        if (!workingDirectory.empty() && chdir(workingDirectory.c_str()) != 0) _exit(127);
        if (fileSizeLimit != RLIM_INFINITY) {
            struct rlimit limit = {fileSizeLimit, fileSizeLimit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
            // With the default action, writing past the limit kills the program by signal, so
            // WIFEXITED fails and status stays -1.
            signal(SIGXFSZ, SIG_DFL);
        }
        // The program is opened before the rights are given up: the build tree may lie in a
        // folder the ordinary user cannot reach (a checkout in root's home).
        const int program = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (program < 0) _exit(127);
        if (asOrdinaryUser && !BecomeOrdinaryUser()) _exit(126);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // fexecve runs the descriptor opened before rights were dropped; _exit(127) is reached
        // only if it returns.
        fexecve(program, argv.data(), environ);
        _exit(127);
    }
    // The parent must close its write ends, or read would never see end of file and the loop below
    // would not finish.
    close(outPipe[1]);
    close(errPipe[1]);

    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // Counts streams not yet at end of file; the loop ends when both are closed.
    int open = 2;
    while (open > 0) {
        int wait = -1;
        // With no limit, wait stays -1 and poll blocks until data or end of file.
        if (timeLimit.count() > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                kill(child, SIGKILL);
                result.timedOut = true;
                // Breaking leaves the pipes for the cleanup loop below; waitpid then reaps the
                // killed child, whose status stays -1 because it ended by signal.
                break;
            }
            wait = static_cast<int>(left.count());
        }
        int ready = poll(fds, 2, wait);
        if (ready < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (ready == 0) continue;
        for (int i = 0; i < 2; ++i) {
            // Closed entries are set to -1, which poll ignores, so they never report events again.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }

    for (pollfd& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    // The child > 0 test covers a failed fork, leaving status -1.
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    }
    return result;
}
