// The trace file: opened once, lazily, for appending; each line is written with one write() so
// that lines from the console's and the control handler's threads never interleave.
#include "platform/posix/trace.h"

#include <cups/ipp.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/system_internal.h"
#include "platform/winapi.h"

namespace {

// The trace file's descriptor: -2 before the first look at the environment, -1 when tracing is
// off or the file could not be opened.
int traceFd = -2;
// Guards the first look at the environment.
pthread_once_t traceOnce = PTHREAD_ONCE_INIT;
// Monotonic seconds when the trace was opened; each line's time counts from here.
double traceStart = 0;

double MonotonicSeconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

void CopyVisible(const char* text, char* out, size_t size);

// Says on standard error, in one line, why the trace file is not written; the run goes on.
void RefuseTrace(const char* path, const char* why) {
    char shown[600];
    CopyVisible(path, shown, sizeof shown);
    dprintf(STDERR_FILENO, "printertest: PRINTERTEST_TRACE=%s: %s; running without a trace\n", shown, why);
}

// Opens the file PRINTERTEST_TRACE names for appending: a new file (0600, never through a link),
// or an existing one only when it is a regular file of the caller's that no other account can
// write and that has no other name (a hard link could name another account's file). The checks
// are made on the opened descriptor, opened without blocking (a FIFO would wait for a reader).
void OpenTrace() {
    const char* path = getenv("PRINTERTEST_TRACE");
    traceFd = -1;
    if (path == nullptr || path[0] == '\0') return;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno == EEXIST) {
        fd = open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 && errno == ELOOP) return RefuseTrace(path, "is a symbolic link");
        if (fd < 0 && errno == ENXIO) return RefuseTrace(path, "is a FIFO or socket, not a regular file");
        if (fd < 0) return RefuseTrace(path, strerror(errno));
        struct stat st;
        const char* why = nullptr;
        if (fstat(fd, &st) != 0) {
            why = "cannot be examined";
        } else if (!S_ISREG(st.st_mode)) {
            why = "is not a regular file";
        } else if (st.st_uid != geteuid()) {
            why = "belongs to another account";
        } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
            why = "can be written by other accounts";
        } else if (st.st_nlink != 1) {
            why = "has more than one name (a hard link)";
        } else if (fcntl(fd, F_SETFL, O_APPEND) != 0) {
            why = "cannot be set to blocking writes";
        }
        if (why != nullptr) {
            close(fd);
            return RefuseTrace(path, why);
        }
    }
    if (fd < 0) return RefuseTrace(path, strerror(errno));
    traceFd = fd;
    traceStart = MonotonicSeconds();
}

// Copies text into out (at most size bytes, terminated), with every control byte and backslash
// shown as \xNN, so that names and messages from a server never reach a reader's terminal raw.
void CopyVisible(const char* text, char* out, size_t size) {
    static const char hex[] = "0123456789abcdef";
    size_t used = 0;
    for (const unsigned char* p = (const unsigned char*)text; *p != '\0' && used + 5 < size; ++p) {
        if (*p < 0x20 || *p == 0x7f || *p == '\\') {
            out[used++] = '\\';
            out[used++] = 'x';
            out[used++] = hex[*p >> 4];
            out[used++] = hex[*p & 15];
        } else {
            out[used++] = (char)*p;
        }
    }
    out[used] = '\0';
}

// Writes one line: the time since the trace began, the thread, then body, with one write().
void WriteLine(const char* body) {
    char visible[1200];
    CopyVisible(body, visible, sizeof visible);
    char line[1300];
    int length = snprintf(line, sizeof line, "%.3f t%lu %s\n", MonotonicSeconds() - traceStart,
                          (unsigned long)pthread_self() % 100000, visible);
    if (length <= 0) return;
    if ((size_t)length >= sizeof line) length = (int)sizeof line - 1;
    ssize_t ignored = write(traceFd, line, (size_t)length);
    (void)ignored;
}

}  // namespace

bool Trace_Enabled(void) {
    pthread_once(&traceOnce, OpenTrace);
    return traceFd >= 0;
}

void Trace_Call(const char* name, const char* detailFormat, ...) {
    DWORD error = GetLastError();
    if (!Trace_Enabled()) return;
    char detail[900];
    va_list args;
    va_start(args, detailFormat);
    vsnprintf(detail, sizeof detail, detailFormat, args);
    va_end(args);
    // A last-error value other than 0 is followed by its meaning, for a reader without the table.
    const char* words = System_ErrorWords(error);
    char body[1100];
    snprintf(body, sizeof body, "call %s%s last-error=%lu%s%s%s", name, detail, (unsigned long)error, words ? " (" : "",
             words ? words : "", words ? ")" : "");
    WriteLine(body);
    SetLastError(error);
}

void Trace_Note(const char* format, ...) {
    DWORD error = GetLastError();
    if (!Trace_Enabled()) return;
    char text[900];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    char body[1024];
    snprintf(body, sizeof body, "note %s", text);
    WriteLine(body);
    SetLastError(error);
}

void Trace_Request(const char* operation, const char* target, int status, const char* message, double seconds) {
    DWORD error = GetLastError();
    if (!Trace_Enabled()) return;
    char body[1024];
    if (status == 0 && message == nullptr) {
        snprintf(body, sizeof body, "request %s %s -> no answer %.3f s", operation, target ? target : "", seconds);
    } else {
        snprintf(body, sizeof body, "request %s %s -> %s (0x%04x) \"%s\" %.3f s", operation, target ? target : "",
                 ippErrorString((ipp_status_t)status), (unsigned)status, message ? message : "", seconds);
    }
    WriteLine(body);
    SetLastError(error);
}
