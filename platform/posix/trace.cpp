// The trace file: opened once, lazily, for appending; each line is written with one write() so
// that lines from the console's and the control handler's threads never interleave.
#include "platform/posix/trace.h"

#include <cups/ipp.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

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

// Opens the file PRINTERTEST_TRACE names for appending, never through a symbolic link.
void OpenTrace() {
    const char* path = getenv("PRINTERTEST_TRACE");
    traceFd = -1;
    if (path == nullptr || path[0] == '\0') return;
    traceFd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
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
    char body[1024];
    snprintf(body, sizeof body, "call %s%s last-error=%lu", name, detail, (unsigned long)error);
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
