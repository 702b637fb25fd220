// Bounded connections to the print server, destination look-up and the facts the server
// reports about a destination; shared by the spooler and GDI calls.
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/posix_internal.h"
#include "platform/posix/spool_internal.h"
#include "platform/posix/trace.h"

namespace {

// True when a request failed because the server could not be reached or went away.
bool IsConnectionFailure(ipp_status_t status) {
    return status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE || status == IPP_STATUS_ERROR_INTERNAL ||
           status == IPP_STATUS_ERROR_DEVICE;
}

// The waits in force; tests of a server that never answers shorten them.
std::atomic<int> connectTimeoutMs(SPOOL_CONNECT_TIMEOUT_MS);
std::atomic<double> ioTimeoutSeconds(SPOOL_IO_TIMEOUT_SECONDS);
std::atomic<double> exchangeSeconds(SPOOL_EXCHANGE_SECONDS);

// Set when this thread's last request was given up for waiting too long.
thread_local bool gaveUp = false;

// How long a connection left open by one call may serve the next call on the same thread, in
// seconds: long enough for the calls of one print, which follow each other at once, and far
// shorter than the server keeps an idle connection open.
const double kIdleConnectionSeconds = 2.0;
std::atomic<double> idleConnectionSeconds(kIdleConnectionSeconds);  // the above, as a test set it

// A connection of this thread that a finished call left open for the next one.
struct IdleConnection {
    http_t* http = nullptr;  // the connection; null when none is kept
    double since = 0;        // monotonic seconds when it was left open
    ~IdleConnection() {
        if (http) httpClose(http);
    }
};

thread_local IdleConnection idle;

// Asked by the print server library when a read or write has waited its time in vain: gives up
// instead of waiting again.
int GiveUpOnTimeout(http_t*, void*) {
    gaveUp = true;
    return 0;
}

// One exchange whose connection the watchdog cuts when its deadline passes while the server
// is still sending (a server that never stops sending never leaves a wait idle for a slice).
struct WatchedExchange {
    int fd;           // the connection's socket
    double deadline;  // monotonic seconds when the exchange must be over
    bool cut;         // the watchdog shut the socket down
};

// The exchanges under watch, shared by every thread and the watchdog; never destroyed, so that
// the watchdog may outlive the end of main.
struct Watchdog {
    std::mutex lock;                        // guards the fields below
    std::condition_variable changed;        // signalled when an exchange is added
    std::vector<WatchedExchange*> watched;  // exchanges in progress
    bool started = false;                   // the watchdog thread runs
};

Watchdog& Watch() {
    static Watchdog* watchdog = new Watchdog();
    return *watchdog;
}

// The watchdog thread: shuts down the socket of every exchange that outlives its deadline.
void* WatchdogThread(void*) {
    Watchdog& w = Watch();
    std::unique_lock<std::mutex> g(w.lock);
    for (;;) {
        double now = Spool_MonotonicSeconds(), next = now + 3600;
        for (WatchedExchange* e : w.watched) {
            if (!e->cut && e->deadline <= now) {
                shutdown(e->fd, SHUT_RDWR);
                e->cut = true;
            }
            if (!e->cut && e->deadline < next) next = e->deadline;
        }
        w.changed.wait_for(g, std::chrono::duration<double>(next - now));
    }
    return nullptr;
}

// Starts the watchdog thread once, with every signal blocked in it.
void StartWatchdog(Watchdog& w) {
    if (w.started) return;
    w.started = Posix_StartSignalFreeThread(WatchdogThread);
}

// Bounds one exchange on a connection as a whole while it lives: the watchdog cuts the
// connection at the deadline.
struct ExchangeBound {
    WatchedExchange entry;  // this exchange as the watchdog sees it

    ExchangeBound(http_t* http, double seconds) : entry{httpGetFd(http), Spool_MonotonicSeconds() + seconds, false} {
        if (entry.fd < 0) return;
        Watchdog& w = Watch();
        std::lock_guard<std::mutex> g(w.lock);
        StartWatchdog(w);
        w.watched.push_back(&entry);
        w.changed.notify_all();
    }
    ExchangeBound(const ExchangeBound&) = delete;
    ExchangeBound& operator=(const ExchangeBound&) = delete;
    ~ExchangeBound() {
        if (entry.fd < 0) return;
        Watchdog& w = Watch();
        std::lock_guard<std::mutex> g(w.lock);
        w.watched.erase(std::find(w.watched.begin(), w.watched.end(), &entry));
    }
    // True when the deadline passed before the exchange was over.
    bool Expired() const { return Spool_MonotonicSeconds() >= entry.deadline; }
};

// The target a request names, for the trace: its printer-uri, then its job-id.
std::string RequestTarget(ipp_t* request, const char* resource) {
    ipp_attribute_t* uri = ippFindAttribute(request, "printer-uri", IPP_TAG_URI);
    ipp_attribute_t* job = ippFindAttribute(request, "job-id", IPP_TAG_INTEGER);
    std::string target = uri && ippGetString(uri, 0, nullptr) ? ippGetString(uri, 0, nullptr) : resource;
    if (job) target += " job-id=" + std::to_string(ippGetInteger(job, 0));
    return target;
}

// Traces the request just answered (or given up), with the status the library keeps.
void TraceAnswer(const char* operation, const std::string& target, bool answered, double startedAt) {
    if (!Trace_Enabled()) return;
    double seconds = Spool_MonotonicSeconds() - startedAt;
    if (!answered) {
        Trace_Request(operation, target.c_str(), 0, nullptr, seconds);
        return;
    }
    Trace_Request(operation, target.c_str(), cupsLastError(), cupsLastErrorString(), seconds);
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

// Answers the print server library's password question with no password. The program has no
// password dialogue, and the library's own answer would prompt on the terminal in the middle of
// the console; with no password the request fails as refused, like any other refusal.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) { return nullptr; }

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

// What the open asks of a printer: its identity and state, and the defaults behind its facts.
const char* const kDescribedAttributes[] = {
    "copies-default",
    "media-col-default",
    "media-default",
    "printer-is-accepting-jobs",
    "printer-name",
    "printer-resolution-default",
    "printer-resolution-supported",
    "printer-state",
    "printer-uri-supported",
};

// One "Dest" or "Default" line of an lpoptions file, split in place: the keyword, the printer
// name ("queue" or "queue/instance") and the options text after it.
struct LpoptionsLine {
    const char* keyword;  // "Dest" or "Default", as written
    char* name;           // the printer name
    char* options;        // the rest of the line, comments cut off
};

// Splits one line of an lpoptions file; false for a comment, a blank line or any other kind.
bool SplitLpoptionsLine(char* line, LpoptionsLine* out) {
    // A "#" starts a comment, as in every configuration file of the print system.
    for (char* p = line; *p; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
        } else if (*p == '#') {
            *p = '\0';
            break;
        }
    }
    char* p = line + strspn(line, " \t");
    char* keyword = p;
    p += strcspn(p, " \t\r\n");
    if (!*p) return false;
    *p++ = '\0';
    if (strcasecmp(keyword, "Dest") != 0 && strcasecmp(keyword, "Default") != 0) return false;
    p += strspn(p, " \t");
    char* name = p;
    p += strcspn(p, " \t\r\n");
    if (p == name) return false;
    if (*p) *p++ = '\0';
    *out = LpoptionsLine{keyword, name, p};
    return true;
}

// The path of the system's lpoptions file.
std::string SystemLpoptions() {
    const char* serverRoot = getenv("CUPS_SERVERROOT");
    return std::string(serverRoot && *serverRoot ? serverRoot : "/etc/cups") + "/lpoptions";
}

// The path of the user's lpoptions file; empty when there is no home folder.
std::string UserLpoptions() {
    const char* home = getenv("HOME");
    return home && *home ? std::string(home) + "/.cups/lpoptions" : std::string();
}

// Adds the options an lpoptions file keeps for exactly this queue and instance ("Dest" and
// "Default" lines, names without regard to case) to the destination's options.
void AddOptionsFromFile(const std::string& path, const char* queue, const char* instance, cups_dest_t* dest) {
    FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "re");
    if (!file) return;
    char line[8192];
    LpoptionsLine entry;
    while (fgets(line, sizeof line, file)) {
        if (!SplitLpoptionsLine(line, &entry)) continue;
        char* slash = strchr(entry.name, '/');
        if (slash) *slash++ = '\0';
        bool sameInstance = slash ? instance && strcasecmp(slash, instance) == 0 : !instance;
        if (strcasecmp(entry.name, queue) != 0 || !sameInstance) continue;
        dest->num_options = cupsParseOptions(entry.options, dest->num_options, &dest->options);
    }
    fclose(file);
}

// Adds the options the system's and then the user's lpoptions keep for the queue, so that the
// user's own settings win, as with the print commands.
void AddUserOptions(const char* queue, const char* instance, cups_dest_t* dest) {
    AddOptionsFromFile(SystemLpoptions(), queue, instance, dest);
    AddOptionsFromFile(UserLpoptions(), queue, instance, dest);
}

// The printer name of the first "Default" line of an lpoptions file; false when it has none.
bool DefaultFromFile(const std::string& path, std::string* name) {
    FILE* file = path.empty() ? nullptr : fopen(path.c_str(), "re");
    if (!file) return false;
    char line[8192];
    LpoptionsLine entry;
    bool found = false;
    while (!found && fgets(line, sizeof line, file)) {
        if (SplitLpoptionsLine(line, &entry) && strcasecmp(entry.keyword, "Default") == 0) {
            *name = entry.name;
            found = true;
        }
    }
    fclose(file);
    return found;
}

// The server's address of a queue, written to uri; false when the name makes no address.
bool QueueUri(const std::string& queue, char* uri, int size) {
    return httpAssembleURIf(HTTP_URI_CODING_ALL, uri, size, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                            queue.c_str()) >= HTTP_URI_STATUS_OK;
}

// Reads the printer's default media (size and margins, in hundredths of a millimetre) into the
// facts; the size named by media-default, without margins, when the printer reports no
// media-col-default.
void ReadDefaultMedia(ipp_t* response, SpoolPrinterFacts* facts) {
    int width = 0, length = 0, left = 0, right = 0, top = 0, bottom = 0;
    ipp_attribute_t* col = ippFindAttribute(response, "media-col-default", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* media = col ? ippGetCollection(col, 0) : nullptr;
    ipp_attribute_t* sizeAttr = media ? ippFindAttribute(media, "media-size", IPP_TAG_BEGIN_COLLECTION) : nullptr;
    ipp_t* size = sizeAttr ? ippGetCollection(sizeAttr, 0) : nullptr;
    ipp_attribute_t* a;
    if (size) {
        if ((a = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER))) width = ippGetInteger(a, 0);
        if ((a = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER))) length = ippGetInteger(a, 0);
        if ((a = ippFindAttribute(media, "media-left-margin", IPP_TAG_INTEGER))) left = ippGetInteger(a, 0);
        if ((a = ippFindAttribute(media, "media-right-margin", IPP_TAG_INTEGER))) right = ippGetInteger(a, 0);
        if ((a = ippFindAttribute(media, "media-top-margin", IPP_TAG_INTEGER))) top = ippGetInteger(a, 0);
        if ((a = ippFindAttribute(media, "media-bottom-margin", IPP_TAG_INTEGER))) bottom = ippGetInteger(a, 0);
    } else if ((a = ippFindAttribute(response, "media-default", IPP_TAG_ZERO))) {
        pwg_media_t* pwg = pwgMediaForPWG(ippGetString(a, 0, nullptr));
        if (pwg) {
            width = pwg->width;
            length = pwg->length;
        }
    }
    if (width <= 0 || length <= 0) return;
    facts->paperWidth = width;
    facts->paperLength = length;
    int printableWidth = width - left - right;
    int printableLength = length - top - bottom;
    facts->printableWidth = printableWidth > 0 ? printableWidth : 0;
    facts->printableLength = printableLength > 0 ? printableLength : 0;
}

// The user's own choice of default printer, as the print commands make it: LPDEST, then PRINTER
// (unless it is the traditional "lp"), then the user's and then the system's lpoptions; false
// when the user chose none.
bool ChosenDefault(std::string* chosen) {
    const char* env = getenv("LPDEST");
    if (!env) {
        env = getenv("PRINTER");
        if (env && strcmp(env, "lp") == 0) env = nullptr;
    }
    if (env) {
        *chosen = env;
        return true;
    }
    return DefaultFromFile(UserLpoptions(), chosen) || DefaultFromFile(SystemLpoptions(), chosen);
}

// Asks the server for what the open needs to know of the printer at uri; null with *error set
// when it does not answer so.
ipp_t* AskPrinterAttributes(http_t* http, const char* uri, DWORD* error) {
    // Asked on this connection, within its bounds: the library's own by-name look-up would fall
    // back, after a request that timed out, to connections of its own that wait far longer.
    ipp_t* request = Spool_NewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES, uri, 0, cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kDescribedAttributes / sizeof kDescribedAttributes[0]), nullptr,
                  kDescribedAttributes);
    ipp_t* response = Spool_Exchange(http, request, "/");
    ipp_status_t status = cupsLastError();
    if (response && status <= IPP_STATUS_OK_EVENTS_COMPLETE) return response;
    // A refusal for want of a password comes without an answer, and is no unknown name.
    *error = gaveUp || IsConnectionFailure(status)         ? ERROR_NOT_READY
             : response || IsAuthenticationRefusal(status) ? Spool_ErrorFromStatus(status)
                                                           : ERROR_INVALID_PRINTER_NAME;
    ippDelete(response);
    return nullptr;
}

// Fills a destination from the server's answer: its name (spelled as the server spells it, kept
// in serverName, which must outlive dest), the instance, and the answer's facts as options.
void DestFromAnswer(ipp_t* response, std::string* serverName, std::string& instance, cups_dest_t* dest) {
    ipp_attribute_t* attr = ippFindAttribute(response, "printer-name", IPP_TAG_NAME);
    if (attr && ippGetString(attr, 0, nullptr)) *serverName = ippGetString(attr, 0, nullptr);
    dest->name = &(*serverName)[0];
    dest->instance = instance.empty() ? nullptr : &instance[0];
    if ((attr = ippFindAttribute(response, "printer-uri-supported", IPP_TAG_URI)) && ippGetString(attr, 0, nullptr))
        dest->num_options = cupsAddOption("printer-uri-supported", ippGetString(attr, 0, nullptr), dest->num_options,
                                          &dest->options);
    if ((attr = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM)))
        dest->num_options = cupsAddIntegerOption("printer-state", ippGetInteger(attr, 0), dest->num_options,
                                                 &dest->options);
    if ((attr = ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN)))
        dest->num_options = cupsAddOption("printer-is-accepting-jobs", ippGetBoolean(attr, 0) ? "true" : "false",
                                          dest->num_options, &dest->options);
    if ((attr = ippFindAttribute(response, "copies-default", IPP_TAG_INTEGER)))
        dest->num_options = cupsAddIntegerOption("copies", ippGetInteger(attr, 0), dest->num_options, &dest->options);
}

// Reads the resolution into the facts: the user's own first, then the printer's default, then
// the first resolution it supports.
void ReadResolution(ipp_t* response, const cups_dest_t* dest, SpoolPrinterFacts* facts) {
    int x = 0, y = 0;
    if (ParseResolutionText(cupsGetOption("printer-resolution", dest->num_options, dest->options), &x, &y) ||
        ReadResolutionAttribute(ippFindAttribute(response, "printer-resolution-default", IPP_TAG_RESOLUTION), &x, &y) ||
        ReadResolutionAttribute(ippFindAttribute(response, "printer-resolution-supported", IPP_TAG_RESOLUTION), &x,
                                &y)) {
        facts->dpiX = x;
        facts->dpiY = y;
    }
}

// The print server's addresses, looked up once for the process as the library would keep them,
// and the look-up under way; never destroyed, so that a look-up thread may outlive the end of
// main.
struct AddressCache {
    std::mutex lock;                       // guards the fields below
    std::condition_variable changed;       // signalled when a look-up ends
    std::string host;                      // the server name the fields below are for
    int port = 0;                          // the server port they are for
    http_addrlist_t* addresses = nullptr;  // the addresses found; null when none yet
    bool lookingUp = false;                // a look-up of host and port is under way
};

AddressCache& Addresses() {
    static AddressCache* cache = new AddressCache();
    return *cache;
}

// One look-up handed to its own thread.
struct LookUp {
    std::string host;  // the server name
    int port;          // the server port
};

// Looks a server name up with the system's resolver, however long that takes, and keeps what it
// finds in the cache while the cache is still for that name (arg: a LookUp, taken over).
void* LookUpThread(void* arg) {
    std::unique_ptr<LookUp> job(static_cast<LookUp*>(arg));
    char portText[16];
    snprintf(portText, sizeof portText, "%d", job->port);
    http_addrlist_t* found = httpAddrGetList(job->host.c_str(), AF_UNSPEC, portText);
    AddressCache& c = Addresses();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.host == job->host && c.port == job->port) {
        c.lookingUp = false;
        if (!c.addresses) {
            c.addresses = found;
            found = nullptr;
        }
    }
    httpAddrFreeList(found);
    c.changed.notify_all();
    return nullptr;
}

// Starts a look-up of the cache's host and port on a detached thread that takes no signals;
// false when no thread could be started. The caller holds the cache's lock.
bool StartLookUpLocked(AddressCache& c) {
    auto* job = new LookUp{c.host, c.port};
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    bool started = pthread_create(&thread, &attr, LookUpThread, job) == 0;
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started) delete job;
    c.lookingUp = started;
    return started;
}

// The addresses of the print server host at port (a copy, freed with httpAddrFreeList), found
// by the deadline (monotonic seconds); null when the resolver has not answered by then or found
// nothing. A name is looked up once for the process; a look-up still under way when the
// deadline passes goes on, and a later call waits for it instead of starting another.
http_addrlist_t* ServerAddresses(const char* host, int port, double deadline) {
    char portText[16];
    snprintf(portText, sizeof portText, "%d", port);
    // A local socket's path needs no resolver.
    if (host[0] == '/') return httpAddrGetList(host, AF_UNSPEC, portText);
    AddressCache& c = Addresses();
    std::unique_lock<std::mutex> g(c.lock);
    if (c.host != host || c.port != port) {
        httpAddrFreeList(c.addresses);
        c.addresses = nullptr;
        c.host = host;
        c.port = port;
        c.lookingUp = false;
    }
    if (!c.addresses && !c.lookingUp && !StartLookUpLocked(c)) {
        g.unlock();
        return httpAddrGetList(host, AF_UNSPEC, portText);
    }
    double left = deadline - Spool_MonotonicSeconds();
    if (left > 0)
        c.changed.wait_for(g, std::chrono::duration<double>(left), [&c] { return c.addresses || !c.lookingUp; });
    // Nothing found: the next connect looks the name up again.
    if (!c.addresses && !c.lookingUp) c.host.clear();
    return c.addresses ? httpAddrCopyList(c.addresses) : nullptr;
}

}  // namespace

double Spool_MonotonicSeconds(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

void Spool_SetTimeouts(int connectMilliseconds, double ioSeconds) {
    connectTimeoutMs = connectMilliseconds > 0 ? connectMilliseconds : SPOOL_CONNECT_TIMEOUT_MS;
    ioTimeoutSeconds = ioSeconds > 0 ? ioSeconds : SPOOL_IO_TIMEOUT_SECONDS;
    exchangeSeconds = ioSeconds > 0 ? ioSeconds : SPOOL_EXCHANGE_SECONDS;
}

void Spool_SetIdleConnectionSeconds(double seconds) {
    idleConnectionSeconds = seconds > 0 ? seconds : kIdleConnectionSeconds;
}

bool Spool_SplitPrinterName(const char* name, std::string* queue, std::string* instance) {
    queue->assign(name ? name : "");
    instance->clear();
    size_t slash = queue->find('/');
    if (slash != std::string::npos) {
        instance->assign(*queue, slash + 1, std::string::npos);
        queue->resize(slash);
    }
    bool valid = !queue->empty() &&
                 (slash == std::string::npos || (!instance->empty() && instance->find('/') == std::string::npos));
    if (!valid) {
        queue->clear();
        instance->clear();
    }
    return valid;
}

ipp_t* Spool_Exchange(http_t* http, ipp_t* request, const char* resource, double seconds) {
    const char* operation = ippOpString(ippGetOperation(request));
    std::string target = Trace_Enabled() ? RequestTarget(request, resource) : std::string();
    double startedAt = Spool_MonotonicSeconds();
    gaveUp = false;
    ipp_t* response;
    {
        ExchangeBound bound(http, seconds > 0 ? seconds : exchangeSeconds.load());
        response = cupsDoRequest(http, request, resource);
        // The answer's last bytes (the end of its last chunk) may still be on their way: they
        // are read now, so that they cannot be taken for part of the next answer.
        if (response && httpGetState(http) != HTTP_STATE_WAITING) httpFlush(http);
        if (!response && bound.Expired()) gaveUp = true;
    }
    TraceAnswer(operation, target, response != nullptr || !gaveUp, startedAt);
    return response;
}

http_status_t Spool_StartStreamedRequest(http_t* http, ipp_t* request, const char* resource) {
    gaveUp = false;
    ExchangeBound bound(http, exchangeSeconds.load());
    http_status_t status = cupsSendRequest(http, request, resource, CUPS_LENGTH_VARIABLE);
    if (status != HTTP_STATUS_CONTINUE && bound.Expired()) gaveUp = true;
    return status;
}

bool Spool_SendChunk(http_t* http, const char* bytes, size_t length) {
    SpoolSigpipeGuard guard;
    gaveUp = false;
    ExchangeBound bound(http, ioTimeoutSeconds.load());
    return cupsWriteRequestData(http, bytes, length) == HTTP_STATUS_CONTINUE && httpFlushWrite(http) >= 0;
}

ipp_status_t Spool_FinishStreamedRequest(http_t* http, const char* resource, const char* operation, const char* target,
                                         double startedAt) {
    gaveUp = false;
    ipp_t* response;
    {
        ExchangeBound bound(http, exchangeSeconds.load());
        response = cupsGetResponse(http, resource);
        if (!response && bound.Expired()) gaveUp = true;
    }
    ippDelete(response);
    TraceAnswer(operation, target ? target : resource, !gaveUp, startedAt);
    return gaveUp ? IPP_STATUS_ERROR_SERVICE_UNAVAILABLE : cupsLastError();
}

bool Spool_GaveUp(void) { return gaveUp; }

http_t* Spool_Connect(DWORD* error) {
    gaveUp = false;
    // The library keeps its password callback per thread; every thread that talks to the
    // server comes through here first.
    cupsSetPasswordCB2(NoPassword, nullptr);
    http_t* kept = idle.http;
    idle.http = nullptr;
    if (kept) {
        // A connection the server has closed, or has said something on unasked, is not reused.
        struct pollfd fd = {httpGetFd(kept), POLLIN, 0};
        if (fd.fd >= 0 && Spool_MonotonicSeconds() - idle.since < idleConnectionSeconds.load() && poll(&fd, 1, 0) == 0)
            return kept;
        httpClose(kept);
    }
    return Spool_ConnectWithin(connectTimeoutMs.load(), ioTimeoutSeconds.load(), error);
}

http_t* Spool_ConnectWithin(int connectMilliseconds, double ioSeconds, DWORD* error) {
    gaveUp = false;
    cupsSetPasswordCB2(NoPassword, nullptr);
    // The server's name is looked up within the connect's bound: a resolver that does not
    // answer fails the connect like a server that does not answer.
    double startedAt = Spool_MonotonicSeconds();
    const char* host = cupsServer();
    http_addrlist_t* addresses = ServerAddresses(host, ippPort(), startedAt + connectMilliseconds / 1000.0);
    int left = connectMilliseconds - static_cast<int>((Spool_MonotonicSeconds() - startedAt) * 1000);
    http_t* http = nullptr;
    if (!addresses)
        Trace_Note("the print server's name %s was not resolved within %d ms", host, connectMilliseconds);
    else if (left > 0)
        http = httpConnect2(host, ippPort(), addresses, AF_UNSPEC, cupsEncryption(), 1, left, nullptr);
    httpAddrFreeList(addresses);
    if (!http) {
        *error = ERROR_NOT_READY;
        return nullptr;
    }
    // A wait in vain for ioSeconds gives up; the watchdog ends an exchange that outlives its
    // own bound however the server spaces out what it sends.
    httpSetTimeout(http, ioSeconds, GiveUpOnTimeout, nullptr);
    return http;
}

void Spool_Disconnect(http_t* http, bool reusable) {
    if (!http) return;
    if (!reusable || gaveUp || httpGetState(http) != HTTP_STATE_WAITING) {
        httpClose(http);
        return;
    }
    if (idle.http) httpClose(idle.http);
    idle.http = http;
    idle.since = Spool_MonotonicSeconds();
}

bool Spool_FindDefaultName(http_t* http, std::string* name, DWORD* error) {
    std::string chosen, queue, instance;
    bool local = ChosenDefault(&chosen);
    char uri[HTTP_MAX_URI] = "";
    if (local && (!Spool_SplitPrinterName(chosen.c_str(), &queue, &instance) || !QueueUri(queue, uri, sizeof uri))) {
        *error = ERROR_FILE_NOT_FOUND;
        return false;
    }
    // The server confirms a chosen printer, or names its own default; either way it gives the
    // printer's name as it spells it.
    ipp_t* request = Spool_NewRequest(local ? IPP_OP_GET_PRINTER_ATTRIBUTES : IPP_OP_CUPS_GET_DEFAULT,
                                      local ? uri : nullptr, 0, cupsUser());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-name");
    ipp_t* response = Spool_Exchange(http, request, "/");
    ipp_attribute_t* attr = response ? ippFindAttribute(response, "printer-name", IPP_TAG_NAME) : nullptr;
    const char* found = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    bool ok = found && *found && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    if (ok) *name = instance.empty() ? std::string(found) : std::string(found) + "/" + instance;
    ippDelete(response);
    if (!ok) *error = LookUpError(ERROR_FILE_NOT_FOUND);
    return ok;
}

bool Spool_DescribePrinter(http_t* http, const char* name, cups_dest_t** destOut, SpoolPrinterFacts* facts,
                           DWORD* error) {
    *destOut = nullptr;
    *facts = SpoolPrinterFacts();
    std::string queue, instance;
    char uri[HTTP_MAX_URI];
    if (!Spool_SplitPrinterName(name, &queue, &instance) || !QueueUri(queue, uri, sizeof uri)) {
        *error = ERROR_INVALID_PRINTER_NAME;
        return false;
    }
    ipp_t* response = AskPrinterAttributes(http, uri, error);
    if (!response) return false;
    cups_dest_t found = {};
    std::string serverName = queue;
    DestFromAnswer(response, &serverName, instance, &found);
    AddUserOptions(queue.c_str(), found.instance, &found);
    ReadResolution(response, &found, facts);
    ReadDefaultMedia(response, facts);
    ippDelete(response);
    cups_dest_t* copy = nullptr;
    int copies = cupsCopyDest(&found, 0, &copy);
    cupsFreeOptions(found.num_options, found.options);
    if (copies != 1 || !copy) {
        cupsFreeDests(copies, copy);
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    *destOut = copy;
    return true;
}

bool Spool_LookUpPrinter(const char* name, SpoolPrinterFacts* facts, DWORD* error) {
    SpoolSigpipeGuard guard;
    http_t* http = Spool_Connect(error);
    if (!http) return false;
    cups_dest_t* dest = nullptr;
    bool ok = Spool_DescribePrinter(http, name, &dest, facts, error);
    if (dest) cupsFreeDests(1, dest);
    Spool_Disconnect(http, ok);
    return ok;
}

const char* Spool_DestAddress(const cups_dest_t* dest, char* resource, size_t size) {
    const char* uri = cupsGetOption("printer-uri-supported", dest->num_options, dest->options);
    char scheme[32], user[256], host[256];
    int port = 0;
    if (!uri || httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host, sizeof host,
                                &port, resource, static_cast<int>(size)) < HTTP_URI_STATUS_OK)
        return nullptr;
    return uri;
}

ipp_status_t Spool_JobRequest(http_t* http, const cups_dest_t* dest, ipp_op_t operation, int jobId, double seconds) {
    char resource[1024];
    const char* uri = Spool_DestAddress(dest, resource, sizeof resource);
    if (!uri) return IPP_STATUS_ERROR_INTERNAL;
    return Spool_JobRequestAt(http, uri, resource, cupsUser(), operation, jobId, seconds);
}

ipp_t* Spool_NewRequest(ipp_op_t operation, const char* uri, int jobId, const char* user) {
    ipp_t* request = ippNewRequest(operation);
    if (uri) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    if (jobId > 0) ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, user);
    return request;
}

ipp_status_t Spool_JobRequestAt(http_t* http, const char* uri, const char* resource, const char* user,
                                ipp_op_t operation, int jobId, double seconds) {
    ipp_t* request = Spool_NewRequest(operation, uri, jobId, user);
    ippDelete(Spool_Exchange(http, request, resource, seconds));
    return gaveUp ? IPP_STATUS_ERROR_SERVICE_UNAVAILABLE : cupsLastError();
}

std::string Spool_NewRequestTag(void) {
    // The process's part: its id and the moment it first asked, which no other process on the
    // machine shares; the counter tells this process's requests apart.
    static const std::string processPart = [] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        char text[64];
        snprintf(text, sizeof text, "printertest-%ld-%lld%09ld", static_cast<long>(getpid()),
                 static_cast<long long>(now.tv_sec), now.tv_nsec);
        return std::string(text);
    }();
    static std::atomic<unsigned> counter(0);
    return processPart + "-" + std::to_string(++counter);
}

int Spool_AskJobState(http_t* http, const char* uri, const char* resource, const char* user, int jobId,
                      double seconds) {
    ipp_t* request = Spool_NewRequest(IPP_OP_GET_JOB_ATTRIBUTES, uri, jobId, user);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "job-state");
    ipp_t* response = Spool_Exchange(http, request, resource, seconds);
    ipp_attribute_t* attr = response && !gaveUp && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE
                                ? ippFindAttribute(response, "job-state", IPP_TAG_ENUM)
                                : nullptr;
    int state = attr ? ippGetInteger(attr, 0) : 0;
    ippDelete(response);
    return state;
}

bool Spool_ListOwnJobs(http_t* http, const char* uri, const char* resource, const char* user, double seconds,
                       std::vector<SpoolListedJob>* jobs) {
    static const char* const kListed[] = {"job-id", "job-state", SPOOL_TAG_ATTRIBUTE};
    ipp_t* request = Spool_NewRequest(IPP_OP_GET_JOBS, uri, 0, user);
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "not-completed");
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(sizeof kListed / sizeof kListed[0]), nullptr, kListed);
    ipp_t* response = Spool_Exchange(http, request, resource, seconds);
    bool answered = response && !gaveUp && cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
    jobs->clear();
    SpoolListedJob job = {0, 0, std::string()};
    // Each job is one group of job attributes; a group ends at a separator or the answer's end.
    for (ipp_attribute_t* attr = answered ? ippFirstAttribute(response) : nullptr;; attr = ippNextAttribute(response)) {
        if (!attr || !ippGetName(attr)) {
            if (job.jobId > 0) jobs->push_back(job);
            job = SpoolListedJob{0, 0, std::string()};
            if (!attr) break;
            continue;
        }
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) continue;
        const char* name = ippGetName(attr);
        if (strcmp(name, "job-id") == 0 && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            job.jobId = ippGetInteger(attr, 0);
        } else if (strcmp(name, "job-state") == 0 && ippGetValueTag(attr) == IPP_TAG_ENUM) {
            job.state = ippGetInteger(attr, 0);
        } else if (strcmp(name, SPOOL_TAG_ATTRIBUTE) == 0 && ippGetString(attr, 0, nullptr)) {
            job.tag = ippGetString(attr, 0, nullptr);
        }
    }
    ippDelete(response);
    return answered;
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
