// bench-probe: the measuring aid of scripts/bench. It starts a program the way an operator or a
// script would, and takes the times and samples that a general timer cannot see: when the job's
// bytes are complete at the virtual receipt printer, when the first prompt is on the terminal,
// and what the process holds after each test run.
//
//   bench-probe until-printed CAPTURE REFERENCE LOG -- PROGRAM [ARG...]
//       Runs PROGRAM with this process's standard input and output, and waits until it has
//       ended and a new job has appeared in the capture folder CAPTURE. The job's bytes must
//       equal the file REFERENCE. Appends "submit_us complete_us cpu_us status" to LOG: the time
//       until the program ended, the time until the job was complete at the printer (both from
//       the start), the program's CPU time (user and system, its children included), and how it
//       ended ("exit N" or "signal N").
//
//   bench-probe startup COUNT LOG -- PROGRAM [ARG...]
//       COUNT times: starts PROGRAM on a new terminal (80x25), waits until its first prompt is on
//       the screen, then hangs the terminal up and waits for the program to end. Appends
//       "prompt_us end_us" to LOG for each start.
//
//   bench-probe session CAPTURE REFERENCE RUNS LOG -- PROGRAM [ARG...]
//       Starts PROGRAM on a new terminal and presses Enter RUNS times, each time once the
//       program waits for keys again. After the start and after each run it appends one line to
//       LOG: "run N printed_us ready_us rss_kib hwm_kib anon_kib file_kib fds threads" (run 0 is
//       the start; printed_us is Enter to the job complete at the printer, ready_us is Enter to
//       the program waiting for keys again). Every job must equal REFERENCE. When the session
//       is over the program must have ended by itself with exit code 0.
//
// Every wait is bounded; the probe exits 0 when all went as described and 1 otherwise, with a
// message on standard error.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Longest wait for any one thing the program should do (a job, a prompt, the program's end).
const long long kStepTimeoutUs = 30 * 1000000LL;
// How often the probe looks at the program's state while it waits, in milliseconds.
const int kPollIntervalMs = 1;
// The last word of the first prompt: once it is on the screen, the whole prompt is.
const char kPromptText[] = "printer.";

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "bench-probe: %s\n", message.c_str());
    exit(1);
}

long long NowUs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

std::string ReadFile(const std::string& path) {
    std::string bytes;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot read " + path + ": " + strerror(errno));
    char buffer[8192];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail("cannot read " + path + ": " + strerror(errno));
        if (got == 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return bytes;
}

void AppendLine(const std::string& path, const std::string& line) {
    FILE* f = fopen(path.c_str(), "a");
    if (!f) fail("cannot write " + path + ": " + strerror(errno));
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
}

// The job number of a capture file name "job-N.bin", or -1 for any other name.
long JobNumber(const char* name) {
    if (strncmp(name, "job-", 4) != 0) return -1;
    char* end = nullptr;
    long id = strtol(name + 4, &end, 10);
    if (end == name + 4 || strcmp(end, ".bin") != 0) return -1;
    return id;
}

// Watches the capture folder for jobs that appear after the watch began.
struct JobWatch {
    std::string folder;  // the capture folder
    int fd;              // inotify descriptor watching the folder for renamed-in files
    long lastSeen;       // highest job number already accounted for
};

void JobWatch_Open(JobWatch* watch, const std::string& folder) {
    watch->folder = folder;
    watch->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch->fd < 0) fail(std::string("inotify: ") + strerror(errno));
    if (inotify_add_watch(watch->fd, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0)
        fail("cannot watch " + folder + ": " + strerror(errno));
    // Jobs already there (with the watch in place, none can slip between scan and watch).
    watch->lastSeen = 0;
    DIR* dir = opendir(folder.c_str());
    if (!dir) fail("cannot list " + folder + ": " + strerror(errno));
    while (struct dirent* entry = readdir(dir)) {
        long id = JobNumber(entry->d_name);
        if (id > watch->lastSeen) watch->lastSeen = id;
    }
    closedir(dir);
}

// Takes the inotify events that are waiting; returns the path of a new job, or "" for none.
std::string JobWatch_Take(JobWatch* watch) {
    alignas(struct inotify_event) char buffer[4096];
    std::string found;
    for (;;) {
        ssize_t got = read(watch->fd, buffer, sizeof buffer);
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const struct inotify_event* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (event->len > 0) {
                long id = JobNumber(event->name);
                if (id > watch->lastSeen && found.empty()) {
                    watch->lastSeen = id;
                    found = watch->folder + "/" + event->name;
                }
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
    return found;
}

void CheckJob(const std::string& path, const std::string& reference) {
    std::string bytes = ReadFile(path);
    if (bytes != reference) {
        fail(path + " (" + std::to_string(bytes.size()) + " bytes) differs from the reference page (" +
             std::to_string(reference.size()) + " bytes)");
    }
}

std::string DescribeStatus(int status) {
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "unknown " + std::to_string(status);
}

// A descriptor that becomes readable when the child ends.
int OpenPidFd(pid_t pid) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) fail(std::string("pidfd_open: ") + strerror(errno));
    return fd;
}

[[noreturn]] void execProgram(char** argv) {
    execvp(argv[0], argv);
    fprintf(stderr, "bench-probe: cannot start %s: %s\n", argv[0], strerror(errno));
    _exit(127);
}

// Starts the program on a new terminal of 80x25 cells; *master receives the terminal's side.
pid_t StartOnTerminal(char** argv, int* master) {
    struct winsize size;
    memset(&size, 0, sizeof size);
    size.ws_col = 80;
    size.ws_row = 25;
    pid_t pid = forkpty(master, nullptr, nullptr, &size);
    if (pid < 0) fail(std::string("forkpty: ") + strerror(errno));
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        execProgram(argv);
    }
    fcntl(*master, F_SETFD, FD_CLOEXEC);
    fcntl(*master, F_SETFL, fcntl(*master, F_GETFL) | O_NONBLOCK);
    return pid;
}

// Reads what the terminal shows (appending it to screen when given); false once it is closed.
bool DrainTerminal(int master, std::string* screen) {
    char buffer[4096];
    for (;;) {
        ssize_t got = read(master, buffer, sizeof buffer);
        if (got > 0) {
            if (screen) screen->append(buffer, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return true;
        return false;  // EIO: every slave side is closed
    }
}

// Waits (bounded) for the child behind pidFd to end and returns its status.
int WaitForEnd(pid_t pid, int pidFd, int master, long long deadline) {
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0) fail(std::string("waitpid: ") + strerror(errno));
        if (NowUs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fail("the program did not end in time");
        }
        struct pollfd fds[2] = {{pidFd, POLLIN, 0}, {master, POLLIN, 0}};
        poll(fds, master >= 0 ? 2 : 1, 10);
        if (master >= 0 && (fds[1].revents & (POLLIN | POLLHUP))) DrainTerminal(master, nullptr);
    }
}

// True when the program's main thread is blocked waiting for keys: in poll on its input and
// the resize notification (two descriptors, no time limit). Needs the kernel's syscall view.
bool WaitingForKeys(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[256];
    ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    unsigned long long number = 0, arg0 = 0, arg1 = 0, arg2 = 0;
    if (sscanf(text, "%llu %llx %llx %llx", &number, &arg0, &arg1, &arg2) != 4) return false;
    if (number == SYS_poll) return arg1 == 2 && (arg2 & 0xffffffffULL) == 0xffffffffULL;  // int timeout -1
    if (number == SYS_ppoll) return arg1 == 2 && arg2 == 0;
    return false;
}

// One sample of what the process holds.
struct Sample {
    long rssKib, hwmKib, anonKib, fileKib;  // resident memory: now, peak, anonymous, file-backed
    long fds;                               // open file descriptors
    long threads;                           // threads
};

Sample TakeSample(pid_t pid) {
    Sample s = {-1, -1, -1, -1, -1, -1};
    std::string base = "/proc/" + std::to_string(pid);
    FILE* f = fopen((base + "/status").c_str(), "r");
    if (!f) fail("cannot read " + base + "/status");
    char line[256];
    while (fgets(line, sizeof line, f)) {
        long value = 0;
        if (sscanf(line, "VmRSS: %ld", &value) == 1) s.rssKib = value;
        if (sscanf(line, "VmHWM: %ld", &value) == 1) s.hwmKib = value;
        if (sscanf(line, "RssAnon: %ld", &value) == 1) s.anonKib = value;
        if (sscanf(line, "RssFile: %ld", &value) == 1) s.fileKib = value;
        if (sscanf(line, "Threads: %ld", &value) == 1) s.threads = value;
    }
    fclose(f);
    DIR* dir = opendir((base + "/fd").c_str());
    if (!dir) fail("cannot list " + base + "/fd");
    s.fds = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++s.fds;
    }
    closedir(dir);
    return s;
}

std::string FormatSample(const Sample& s) {
    char text[160];
    snprintf(text, sizeof text, "%ld %ld %ld %ld %ld %ld", s.rssKib, s.hwmKib, s.anonKib, s.fileKib, s.fds, s.threads);
    return text;
}

int untilPrinted(const std::string& capture, const std::string& referencePath, const std::string& log, char** argv) {
    std::string reference = ReadFile(referencePath);
    JobWatch watch;
    JobWatch_Open(&watch, capture);
    long long start = NowUs();
    pid_t pid = fork();
    if (pid < 0) fail(std::string("fork: ") + strerror(errno));
    if (pid == 0) execProgram(argv);
    int pidFd = OpenPidFd(pid);
    long long deadline = start + kStepTimeoutUs;
    long long ended = 0, printed = 0;
    int status = 0;
    struct rusage usage = {};
    std::string job;
    while (!ended || !printed) {
        if (NowUs() > deadline) {
            if (!ended) kill(pid, SIGKILL);
            fail(ended ? "no job reached the printer in time" : "the program did not end in time");
        }
        struct pollfd fds[2] = {{pidFd, POLLIN, 0}, {watch.fd, POLLIN, 0}};
        poll(fds, 2, 100);
        long long now = NowUs();
        if (!ended && (fds[0].revents & POLLIN)) {
            if (wait4(pid, &status, 0, &usage) != pid) fail(std::string("wait4: ") + strerror(errno));
            ended = now;
        }
        if (!printed && (fds[1].revents & POLLIN)) {
            job = JobWatch_Take(&watch);
            if (!job.empty()) printed = now;
        }
    }
    CheckJob(job, reference);
    long long cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec +
                    usage.ru_stime.tv_usec;
    AppendLine(log, std::to_string(ended - start) + " " + std::to_string(printed - start) + " " + std::to_string(cpu) +
                        " " + DescribeStatus(status));
    return 0;
}

int Startup(int count, const std::string& log, char** argv) {
    for (int k = 0; k < count; ++k) {
        int master = -1;
        long long start = NowUs();
        pid_t pid = StartOnTerminal(argv, &master);
        int pidFd = OpenPidFd(pid);
        std::string screen;
        long long prompt = 0;
        while (!prompt) {
            if (NowUs() - start > kStepTimeoutUs) {
                kill(pid, SIGKILL);
                fail("no prompt on the terminal in time");
            }
            struct pollfd fds[2] = {{master, POLLIN, 0}, {pidFd, POLLIN, 0}};
            poll(fds, 2, 100);
            if (!DrainTerminal(master, &screen) || (fds[1].revents & POLLIN)) {
                if (screen.find(kPromptText) != std::string::npos) break;
                fail("the program ended before its prompt appeared");
            }
            if (screen.find(kPromptText) != std::string::npos) prompt = NowUs();
        }
        // The operator closes the terminal.
        close(master);
        int status = WaitForEnd(pid, pidFd, -1, NowUs() + kStepTimeoutUs);
        long long ended = NowUs();
        close(pidFd);
        if (!WIFSIGNALED(status) && !WIFEXITED(status)) fail("the program ended oddly: " + DescribeStatus(status));
        AppendLine(log, std::to_string(prompt - start) + " " + std::to_string(ended - start));
    }
    return 0;
}

int session(const std::string& capture, const std::string& referencePath, int runs, const std::string& log,
            char** argv) {
    std::string reference = ReadFile(referencePath);
    JobWatch watch;
    JobWatch_Open(&watch, capture);
    int master = -1;
    long long start = NowUs();
    pid_t pid = StartOnTerminal(argv, &master);
    int pidFd = OpenPidFd(pid);
    // Waits until the program waits for keys, reading the terminal meanwhile.
    auto awaitKeys = [&](long long since) {
        for (;;) {
            if (NowUs() - since > kStepTimeoutUs) {
                kill(pid, SIGKILL);
                fail("the program did not come back to its prompt in time");
            }
            DrainTerminal(master, nullptr);
            if (WaitingForKeys(pid)) return NowUs();
            struct pollfd fds[2] = {{master, POLLIN, 0}, {pidFd, POLLIN, 0}};
            poll(fds, 2, kPollIntervalMs);
            if (fds[1].revents & POLLIN) fail("the program ended during the session");
        }
    };
    awaitKeys(start);
    AppendLine(log, "run 0 0 0 " + FormatSample(TakeSample(pid)));
    for (int run = 1; run <= runs; ++run) {
        long long enter = NowUs();
        if (write(master, "\r", 1) != 1) fail(std::string("cannot press Enter: ") + strerror(errno));
        long long printed = 0;
        std::string job;
        while (!printed) {
            if (NowUs() - enter > kStepTimeoutUs) {
                kill(pid, SIGKILL);
                fail("test run " + std::to_string(run) + " printed nothing in time");
            }
            struct pollfd fds[2] = {{master, POLLIN, 0}, {watch.fd, POLLIN, 0}};
            poll(fds, 2, 100);
            DrainTerminal(master, nullptr);
            job = JobWatch_Take(&watch);
            if (!job.empty()) printed = NowUs();
        }
        CheckJob(job, reference);
        if (run == runs) {
            // After the last run the program shuts down by itself.
            int status = WaitForEnd(pid, pidFd, master, NowUs() + kStepTimeoutUs);
            long long ended = NowUs();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                fail("the program ended with " + DescribeStatus(status) + " instead of exit 0");
            AppendLine(log, "end " + std::to_string(printed - enter) + " " + std::to_string(ended - enter));
            break;
        }
        long long ready = awaitKeys(enter);
        AppendLine(log, "run " + std::to_string(run) + " " + std::to_string(printed - enter) + " " +
                            std::to_string(ready - enter) + " " + FormatSample(TakeSample(pid)));
    }
    close(master);
    close(pidFd);
    return 0;
}

[[noreturn]] void usage() {
    fprintf(stderr,
            "usage: bench-probe until-printed CAPTURE REFERENCE LOG -- PROGRAM [ARG...]\n"
            "       bench-probe startup COUNT LOG -- PROGRAM [ARG...]\n"
            "       bench-probe session CAPTURE REFERENCE RUNS LOG -- PROGRAM [ARG...]\n");
    exit(2);
}

// The count argument text as a positive number.
int Positive(const char* text) {
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text || *end || value < 1 || value > 100000) usage();
    return static_cast<int>(value);
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    if (argc < 2) usage();
    std::string mode = argv[1];
    // The fixed arguments of each mode, then "--" and the program.
    int fixed = mode == "until-printed" ? 3 : mode == "startup" ? 2 : mode == "session" ? 4 : -1;
    if (fixed < 0 || argc < 2 + fixed + 2 || strcmp(argv[2 + fixed], "--") != 0) usage();
    char** program = argv + 2 + fixed + 1;
    if (mode == "until-printed") return untilPrinted(argv[2], argv[3], argv[4], program);
    if (mode == "startup") return Startup(Positive(argv[2]), argv[3], program);
    return session(argv[2], argv[3], Positive(argv[4]), argv[5], program);
}
