// Runs a piece of test code in a child process, with bounded waits, and reports how it ended
// and what it wrote. Control events end processes, so they are tried in children.
#ifndef PRINTERTEST_TESTS_POSIX_CONSOLE_CHILD_PROCESS_H
#define PRINTERTEST_TESTS_POSIX_CONSOLE_CHILD_PROCESS_H

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

// How a child ended and what it wrote to its report pipe (and, optionally, its standard output).
struct ChildOutcome {
    bool finished = false;  // it ended within the time allowed (else it was killed)
    int exitCode = -1;      // its exit code when it exited
    int signal = 0;         // the signal it died of, 0 when it exited
    std::string report;     // what it wrote to the report descriptor
    std::string stdoutText; // what it wrote to standard output, when captured
    double seconds = 0;     // how long it ran
};

inline double nowSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Forks; the child runs body(reportFd) with core dumps off and stdin from /dev/null (or from a
// pipe that carries stdinText and then ends), stdout into a pipe when captureStdout, then exits 0.
// The parent gathers everything for at most timeoutSeconds, then kills the child.
inline ChildOutcome runChild(const std::function<void(int reportFd)>& body, double timeoutSeconds,
                             bool captureStdout = false, const std::string* stdinText = nullptr) {
    ChildOutcome outcome;
    int report[2];
    int out[2] = {-1, -1};
    int in[2] = {-1, -1};
    if (pipe(report) != 0) return outcome;
    if (captureStdout && pipe(out) != 0) return outcome;
    if (stdinText && pipe(in) != 0) return outcome;
    double start = nowSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (stdinText) {
            close(in[1]);
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
        } else {
            int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
        }
        if (captureStdout) {
            close(out[0]);
            dup2(out[1], STDOUT_FILENO);
            close(out[1]);
        }
        body(report[1]);
        _exit(0);
    }
    close(report[1]);
    if (captureStdout) close(out[1]);
    if (stdinText) {
        close(in[0]);
        ssize_t ignored = write(in[1], stdinText->data(), stdinText->size());
        (void)ignored;
        close(in[1]);
    }
    struct pollfd fds[2] = {{report[0], POLLIN, 0}, {captureStdout ? out[0] : -1, POLLIN, 0}};
    int open_ = captureStdout ? 2 : 1;
    while (open_ > 0 && nowSeconds() - start < timeoutSeconds) {
        int ready = poll(fds, 2, 50);
        if (ready <= 0) continue;
        for (int k = 0; k < 2; ++k) {
            if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t got = read(fds[k].fd, buf, sizeof buf);
            if (got > 0) {
                (k == 0 ? outcome.report : outcome.stdoutText).append(buf, static_cast<size_t>(got));
            } else {
                close(fds[k].fd);
                fds[k].fd = -1;
                --open_;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowSeconds() - start > timeoutSeconds) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            outcome.seconds = nowSeconds() - start;
            return outcome;
        }
        usleep(10000);
    }
    for (int k = 0; k < 2; ++k) {
        if (fds[k].fd >= 0) close(fds[k].fd);
    }
    outcome.finished = true;
    outcome.seconds = nowSeconds() - start;
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

// Writes a text to a descriptor (for the child's report).
inline void reportText(int fd, const std::string& text) {
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

#endif
