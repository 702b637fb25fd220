// The POSIX platform's trace: with PRINTERTEST_TRACE=FILE in the environment, one line per Win32
// call and per print-server request is appended to FILE, so that a failed run can be explained
// from the run itself. Unset, nothing is opened or written. The program's layers know nothing
// of it; only platform/posix calls these.
#ifndef PRINTERTEST_PLATFORM_POSIX_TRACE_H
#define PRINTERTEST_PLATFORM_POSIX_TRACE_H

// Whether a trace file is named; read once, on the first call.
bool Trace_Enabled(void);

// Appends "call NAME DETAIL last-error=N" for the Win32 call NAME, where DETAIL is the printf
// format's text (by convention "(the arguments that matter) = result"); N is the calling
// thread's last-error value, which this call leaves unchanged. Does nothing when tracing is off.
void Trace_Call(const char* name, const char* detailFormat, ...) __attribute__((format(printf, 2, 3)));

// Appends "request OPERATION TARGET -> STATUS-NAME (0xSTATUS) "MESSAGE" SECONDS s" for one
// request to the print server; status 0 with a null message for a request that got no answer.
void Trace_Request(const char* operation, const char* target, int status, const char* message, double seconds);

// Appends "note TEXT", TEXT the printf format's text: what the spooler concluded about a job
// beyond any one request. Does nothing when tracing is off; leaves the last-error unchanged.
void Trace_Note(const char* format, ...) __attribute__((format(printf, 1, 2)));

#endif
