// Bounded connections to the print server, destination look-up and the facts the server
// reports about a destination; shared by the spooler and GDI calls.
#include <errno.h>
#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <string>

#include "platform/posix/spool_internal.h"

namespace {

// True when a request failed because the server could not be reached or went away.
bool IsConnectionFailure(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL ||
           status == IPP_STATUS_ERROR_DEVICE;
}

// The waits in force; tests of a server that never answers shorten them.
std::atomic<int> connectTimeoutMs(SPOOL_CONNECT_TIMEOUT_MS);
std::atomic<double> ioTimeoutSeconds(SPOOL_IO_TIMEOUT_SECONDS);

// Set when this thread's last request was given up for waiting too long.
thread_local bool gaveUp = false;

// Gives up a read or write that has waited its time instead of waiting again.
int GiveUpOnTimeout(http_t*, void*) {
    gaveUp = true;
    return 0;
}

// True when the server refused a request because it wants to know who asks (a password).
bool IsAuthenticationRefusal(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_NOT_AUTHENTICATED || status == IPP_STATUS_ERROR_NOT_AUTHORIZED ||
           status == IPP_STATUS_ERROR_FORBIDDEN || status == IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED;
}

// The last-error value for a look-up that found nothing: the server did not answer in time or
// could not be reached (ERROR_NOT_READY), refused to answer without a password
// (ERROR_ACCESS_DENIED), else the given value.
DWORD LookUpError(DWORD notFound) {
    if (gaveUp || IsConnectionFailure(cupsLastError())) return ERROR_NOT_READY;
    return IsAuthenticationRefusal(cupsLastError()) ? ERROR_ACCESS_DENIED : notFound;
}

// Asks the server about the queue on this connection, within the connection's waits; false when
// it did not answer or cannot be reached. The library's own by-name look-up falls back, after a
// request that timed out, to requests on a connection of its own that wait far longer, so a
// server that hangs must be noticed before that look-up is made.
bool ServerAnswers(http_t* http, const std::string& queue) {
    char uri[HTTP_MAX_URI];
    if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(),
                         "/printers/%s", queue.c_str()) < HTTP_URI_STATUS_OK)
        return true;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ippDelete(cupsDoRequest(http, request, "/"));
    return !gaveUp && !IsConnectionFailure(cupsLastError());
}

// Answers the print server library's password question with no password. The program has no
// password dialogue, and the library's own answer would prompt on the terminal in the middle of
// the console; with no password the request fails as refused, like any other refusal.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

// Reads a resolution text such as "203dpi", "300x600dpi" or "80dpcm"; false when it is none.
bool ParseResolutionText(const char* text, int* x, int* y) {
    if (!text) return false;
    char* end = nullptr;
    long rx = strtol(text, &end, 10);
    if (end == text || rx <= 0 || rx > 100000) return false;
    long ry = rx;
    if (*end == 'x') {
        const char* second = end + 1;
        ry = strtol(second, &end, 10);
        if (end == second || ry <= 0 || ry > 100000) return false;
    }
    if (strcmp(end, "dpi") == 0) {
        *x = static_cast<int>(rx);
        *y = static_cast<int>(ry);
        return true;
    }
    if (strcmp(end, "dpcm") == 0) {
        *x = static_cast<int>(lround(rx * 2.54));
        *y = static_cast<int>(lround(ry * 2.54));
        return true;
    }
    return false;
}

// Reads the first value of a resolution attribute in dots per inch; false when it is none.
bool ReadResolutionAttribute(ipp_attribute_t* attr, int* x, int* y) {
    if (!attr || ippGetValueTag(attr) != IPP_TAG_RESOLUTION || ippGetCount(attr) < 1) return false;
    int ry = 0;
    ipp_res_t units = IPP_RES_PER_INCH;
    int rx = ippGetResolution(attr, 0, &ry, &units);
    if (rx <= 0 || ry <= 0) return false;
    if (units == IPP_RES_PER_CM) {
        rx = static_cast<int>(lround(rx * 2.54));
        ry = static_cast<int>(lround(ry * 2.54));
    }
    *x = rx;
    *y = ry;
    return true;
}

}  // namespace

void Spool_SetTimeouts(int connectMilliseconds, double ioSeconds) {
    connectTimeoutMs = connectMilliseconds > 0 ? connectMilliseconds : SPOOL_CONNECT_TIMEOUT_MS;
    ioTimeoutSeconds = ioSeconds > 0 ? ioSeconds : SPOOL_IO_TIMEOUT_SECONDS;
}

http_t* Spool_Connect(DWORD* error) {
    gaveUp = false;
    // The library keeps its password callback per thread; every thread that talks to the
    // server comes through here first.
    cupsSetPasswordCB2(NoPassword, nullptr);
    http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                connectTimeoutMs.load(), nullptr);
    if (!http) {
        *error = ERROR_NOT_READY;
        return nullptr;
    }
    httpSetTimeout(http, ioTimeoutSeconds.load(), GiveUpOnTimeout, nullptr);
    return http;
}

cups_dest_t* Spool_FindDest(http_t* http, const char* name, DWORD* error) {
    cups_dest_t* dest = nullptr;
    if (!name) {
        dest = cupsGetNamedDest(http, nullptr, nullptr);
        if (!dest) *error = LookUpError(ERROR_FILE_NOT_FOUND);
        return dest;
    }
    // A printer name is the queue's name, optionally followed by "/" and an instance name.
    std::string queue = name;
    std::string instance;
    size_t slash = queue.find('/');
    if (slash != std::string::npos) {
        instance = queue.substr(slash + 1);
        queue.resize(slash);
        if (instance.empty() || instance.find('/') != std::string::npos) queue.clear();
    }
    if (queue.empty()) {
        *error = ERROR_INVALID_PRINTER_NAME;
        return nullptr;
    }
    if (!ServerAnswers(http, queue)) {
        *error = ERROR_NOT_READY;
        return nullptr;
    }
    if (IsAuthenticationRefusal(cupsLastError())) {
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    dest = cupsGetNamedDest(http, queue.c_str(), instance.empty() ? nullptr : instance.c_str());
    if (!dest) *error = LookUpError(ERROR_INVALID_PRINTER_NAME);
    return dest;
}

bool Spool_QueryFacts(http_t* http, cups_dest_t* dest, cups_dinfo_t* info, SpoolPrinterFacts* facts,
                      DWORD* error) {
    *facts = SpoolPrinterFacts();
    if (!info) {
        *error = IsConnectionFailure(cupsLastError()) ? ERROR_NOT_READY : ERROR_INVALID_PRINTER_NAME;
        return false;
    }
    // The user's own default (lpoptions) comes first, then the printer's default, then the
    // first resolution it supports.
    int x = 0, y = 0;
    if (ParseResolutionText(cupsGetOption("printer-resolution", dest->num_options, dest->options), &x, &y) ||
        ReadResolutionAttribute(cupsFindDestDefault(http, dest, info, "printer-resolution"), &x, &y) ||
        ReadResolutionAttribute(cupsFindDestSupported(http, dest, info, "printer-resolution"), &x, &y)) {
        facts->dpiX = x;
        facts->dpiY = y;
    }
    cups_size_t size;
    if (cupsGetDestMediaDefault(http, dest, info, 0, &size) && size.width > 0 && size.length > 0) {
        facts->paperWidth = size.width;
        facts->paperLength = size.length;
        int printableWidth = size.width - size.left - size.right;
        int printableLength = size.length - size.top - size.bottom;
        facts->printableWidth = printableWidth > 0 ? printableWidth : 0;
        facts->printableLength = printableLength > 0 ? printableLength : 0;
    }
    return true;
}

bool Spool_LookUpPrinter(const char* name, SpoolPrinterFacts* facts, DWORD* error) {
    SpoolSigpipeGuard guard;
    http_t* http = Spool_Connect(error);
    if (!http) return false;
    bool ok = false;
    cups_dest_t* dest = Spool_FindDest(http, name, error);
    if (dest) {
        cups_dinfo_t* info = cupsCopyDestInfo(http, dest);
        ok = Spool_QueryFacts(http, dest, info, facts, error);
        if (info) cupsFreeDestInfo(info);
        cupsFreeDests(1, dest);
    }
    httpClose(http);
    return ok;
}

DWORD Spool_ErrorFromStatus(ipp_status_t status) {
    switch (status) {
    case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
    case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED:
        return ERROR_INVALID_PRINTER_STATE;
    case IPP_STATUS_ERROR_NOT_FOUND:
    case IPP_STATUS_ERROR_GONE:
        return ERROR_INVALID_PRINTER_NAME;
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
        return ERROR_ACCESS_DENIED;
    case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED:
        return ERROR_INVALID_DATATYPE;
    case IPP_STATUS_ERROR_BUSY:
    case IPP_STATUS_ERROR_TOO_MANY_JOBS:
    case IPP_STATUS_ERROR_TOO_MANY_DOCUMENTS:
        return ERROR_BUSY;
    case IPP_STATUS_ERROR_JOB_CANCELED:
        return ERROR_PRINT_CANCELLED;
    case IPP_STATUS_ERROR_TIMEOUT:
        return ERROR_TIMEOUT;
    default:
        return IsConnectionFailure(status) ? ERROR_NOT_READY : ERROR_CAN_NOT_COMPLETE;
    }
}

SpoolSigpipeGuard::SpoolSigpipeGuard() : wasPending(false) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0) wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &block, &previousMask);
}

SpoolSigpipeGuard::~SpoolSigpipeGuard() {
    // Swallow a SIGPIPE raised by our own writes before the old mask can deliver it.
    if (!wasPending && !sigismember(&previousMask, SIGPIPE)) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        struct timespec zero = {0, 0};
        int saved = errno;
        while (sigtimedwait(&pipe, nullptr, &zero) == SIGPIPE) {
        }
        errno = saved;
    }
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
}
