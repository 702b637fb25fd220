// Runs a piece of test code in a child process, with bounded waits, and reports how it ended
// and what it wrote. Control events end processes, so they are tried in children.
//
// The child is the leader of a session of its own whose controlling terminal is a fresh
// pseudo-terminal of 80 x 25 cells in raw mode (the console is the controlling terminal, not
// the standard streams), or, when asked, a session without any terminal.
#ifndef PRINTERTEST_TESTS_POSIX_CONSOLE_CHILD_PROCESS_H
#define PRINTERTEST_TESTS_POSIX_CONSOLE_CHILD_PROCESS_H

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

// How a child ended and what it wrote to its report pipe, its terminal and its standard streams.
struct ChildOutcome {
    bool finished = false;     // it ended within the time allowed (else it was killed)
    int exitCode = -1;         // its exit code when it exited
    int signal = 0;            // the signal it died of, 0 when it exited
    std::string report;        // what it wrote to the report descriptor
    std::string terminalText;  // what it wrote to its terminal
    std::string stdoutText;    // what it wrote to standard output, when captured
    std::string stderrText;    // what it wrote to standard error, when captured
    double seconds = 0;        // how long it ran
};

// How the child runs.
struct ChildOptions {
    double timeoutSeconds = 10;              // killed after this long
    bool terminal = true;                    // it has a controlling terminal (else setsid alone: none at all)
    std::string keys;                        // typed into its terminal once it has drawn there
    std::string hangUpWhen;                  // its terminal hangs up once the report holds this text
    bool captureStdout = false;              // standard output into a pipe (else /dev/null)
    bool captureStderr = false;              // standard error into a pipe (else inherited)
    const std::string* stdinText = nullptr;  // standard input: a pipe with this text, else /dev/null
};

inline double nowSeconds() {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Opens a pseudo-terminal of 80 x 25 in raw mode; master and slave descriptors, -1 on failure.
inline bool openTerminal(int* master, int* slave) {
    *master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (*master < 0 || grantpt(*master) != 0 || unlockpt(*master) != 0) return false;
    const char* name = ptsname(*master);
    *slave = name ? open(name, O_RDWR | O_NOCTTY) : -1;
    if (*slave < 0) return false;
    struct termios raw;
    tcgetattr(*slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(*slave, TCSANOW, &raw);
    struct winsize size = {25, 80, 0, 0};
    ioctl(*master, TIOCSWINSZ, &size);
    return true;
}

// Forks; the child runs body(reportFd) as options say, with core dumps off, then exits 0. The
// parent gathers everything for at most options.timeoutSeconds, then kills the child.
inline ChildOutcome runChildWith(const std::function<void(int reportFd)>& body, const ChildOptions& options) {
    ChildOutcome outcome;
    int report[2];
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
    int master = -1;
    int slave = -1;
    if (pipe(report) != 0) return outcome;
    if (options.captureStdout && pipe(out) != 0) return outcome;
    if (options.captureStderr && pipe(err) != 0) return outcome;
    if (options.stdinText && pipe(in) != 0) return outcome;
    if (options.terminal && !openTerminal(&master, &slave)) return outcome;
    double start = nowSeconds();
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        setsid();
        if (options.terminal) {
            close(master);
            ioctl(slave, TIOCSCTTY, 0);
        }
        struct rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (options.stdinText) {
            close(in[1]);
            dup2(in[0], STDIN_FILENO);
            close(in[0]);
        } else {
            int devNull = open("/dev/null", O_RDONLY);
            dup2(devNull, STDIN_FILENO);
        }
        int devNull = open("/dev/null", O_WRONLY);
        dup2(options.captureStdout ? out[1] : devNull, STDOUT_FILENO);
        if (options.captureStderr) dup2(err[1], STDERR_FILENO);
        body(report[1]);
        _exit(0);
    }
    close(report[1]);
    if (options.captureStdout) close(out[1]);
    if (options.captureStderr) close(err[1]);
    if (options.stdinText) {
        close(in[0]);
        ssize_t ignored = write(in[1], options.stdinText->data(), options.stdinText->size());
        (void)ignored;
        close(in[1]);
    }
    // Keys typed before the console took the terminal would be dropped, as an operator's are.
    bool keysTyped = options.keys.empty();
    // Report, standard output, standard error, terminal.
    struct pollfd fds[4] = {{report[0], POLLIN, 0}, {out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {master, POLLIN, 0}};
    std::string* sinks[4] = {&outcome.report, &outcome.stdoutText, &outcome.stderrText, &outcome.terminalText};
    for (auto& p : fds) {
        if (p.fd >= 0) fcntl(p.fd, F_SETFL, fcntl(p.fd, F_GETFL) | O_NONBLOCK);
    }
    auto drain = [&] {
        for (int k = 0; k < 4; ++k) {
            char buf[4096];
            ssize_t got;
            while (fds[k].fd >= 0 && (got = read(fds[k].fd, buf, sizeof buf)) > 0)
                sinks[k]->append(buf, static_cast<size_t>(got));
        }
    };
    auto hangUp = [&] {
        close(master);
        close(slave);
        fds[3].fd = master = slave = -1;
    };
    int status = 0;
    bool exited = false;
    while (!exited && nowSeconds() - start < options.timeoutSeconds) {
        poll(fds, 4, 20);
        drain();
        if (!keysTyped && master >= 0 && !outcome.terminalText.empty()) {
            ssize_t ignored = write(master, options.keys.data(), options.keys.size());
            (void)ignored;
            keysTyped = true;
        }
        if (master >= 0 && !options.hangUpWhen.empty() && outcome.report.find(options.hangUpWhen) != std::string::npos)
            hangUp();
        exited = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    drain();
    for (auto& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }
    if (slave >= 0) close(slave);
    outcome.seconds = nowSeconds() - start;
    if (!exited) return outcome;
    outcome.finished = true;
    if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
    return outcome;
}

// runChildWith a terminal: standard output into a pipe when captureStdout, standard input from
// a pipe that carries stdinText and then ends (else /dev/null).
inline ChildOutcome runChild(const std::function<void(int reportFd)>& body, double timeoutSeconds,
                             bool captureStdout = false, const std::string* stdinText = nullptr) {
    ChildOptions options;
    options.timeoutSeconds = timeoutSeconds;
    options.captureStdout = captureStdout;
    options.stdinText = stdinText;
    return runChildWith(body, options);
}

// Writes a text to a descriptor (for the child's report).
inline void reportText(int fd, const std::string& text) {
    ssize_t ignored = write(fd, text.data(), text.size());
    (void)ignored;
}

#endif
