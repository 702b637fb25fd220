// Printer handles on the print server: the default printer, opening and closing a printer, and
// its device mode. A handle is a number from a table of open printers, never reused, so a stale
// or made-up handle is refused instead of followed.
#include <limits.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/posix/posix_internal.h"
#include "platform/posix/spool_internal.h"
#include "platform/posix/trace.h"

namespace {

// Windows' success value of a device-mode request.
const LONG kIdOk = 1;
// Device-mode orientation value for portrait.
const SHORT kPortrait = 1;
// Device-mode orientation value for landscape.
const SHORT kLandscape = 2;
// Version number this platform reports as its printer driver's.
const WORD kDriverVersion = 0x0100;
// First handle value handed out; far from the GDI model's ids and from small integers.
const uintptr_t kFirstHandle = 0x50000000u;
// Distance between two handle values.
const uintptr_t kHandleStep = 0x10u;

// The table of open printer handles.
struct SpoolTable {
    std::mutex lock;                              // held for the whole of each handle call
    std::map<uintptr_t, SpoolPrinter*> printers;  // every open handle
    uintptr_t nextHandle = kFirstHandle;          // value the next handle gets
};

SpoolTable& Table() {
    static SpoolTable table;
    return table;
}

// A job whose document is open and not yet whole, with what it takes to cancel it from any
// thread without the handle table.
struct OpenJob {
    const SpoolPrinter* owner;  // the handle's printer record (compared, never followed); null once the
                                // handle gave the job up to the end of the process
    std::string uri;            // the printer's address
    std::string resource;       // the path part of that address
    std::string user;           // the user the job was created for
    int jobId;                  // the server's job
    bool whole;                 // its document is whole: the end of the process releases it
};

// A Create-Job asked for whose job is not known by number: its answer is awaited, or never came
// and the job was not found by its tag.
struct Creation {
    std::string uri;       // the printer's address
    std::string resource;  // the path part of that address
    std::string user;      // the user the job is asked for
    std::string tag;       // the tag the request set (SPOOL_TAG_ATTRIBUTE)
    bool lost;             // the answer never came and the job was not found
};

// The jobs the end of the process must cancel, release or look for. Kept apart from the handle
// table, whose lock a spooler call may hold while it waits on the server: this lock is only
// ever held to copy or change the lists.
struct OpenJobRegistry {
    std::mutex lock;                  // guards the fields below; never held across a request
    std::condition_variable changed;  // signalled when a creation or claim ends
    std::vector<OpenJob> jobs;        // open jobs, in the order they were created
    std::vector<Creation> creations;  // creations in flight, and the lost ones
    int inFlight = 0;                 // creations and claims under way, which the end waits for
    bool ending = false;              // the process is ending: no job is noted any more
    double endDeadline = 0;           // monotonic seconds by which the end's requests end
};

OpenJobRegistry& Registry() {
    static OpenJobRegistry registry;
    return registry;
}

// The work of the end of the process on the print server, shared by the thread that waits for
// it and the thread that does it (the waiter may give up and leave first).
struct ExitCancel {
    std::vector<OpenJob> jobs;                       // the jobs to cancel or release
    std::vector<Creation> creations;                 // the jobs to look for by their tags
    std::chrono::steady_clock::time_point deadline;  // when the waiter gives up
    double deadlineSeconds;                          // the same on the monotonic clock
    std::mutex lock;                                 // guards done
    std::condition_variable doneChanged;             // signalled when done is set
    bool done = false;                               // every job has been tried
};

// Cancels the held jobs among those the server lists on the connection whose tag is one of the
// creations' of that printer, by the deadline; traces the tags it finds no job for.
void SweepCreations(http_t* http, const std::vector<Creation>& creations, double deadline) {
    std::vector<bool> swept(creations.size(), false);
    for (size_t k = 0; k < creations.size(); ++k) {
        if (swept[k]) continue;
        // One listing per printer serves every creation on it.
        const Creation& first = creations[k];
        std::vector<SpoolListedJob> listed;
        double left = deadline - Spool_MonotonicSeconds();
        bool answered = left > 0 && Spool_ListOwnJobs(http, first.uri.c_str(), first.resource.c_str(),
                                                      first.user.c_str(), left, &listed);
        for (size_t m = k; m < creations.size(); ++m) {
            if (creations[m].uri != first.uri || creations[m].user != first.user) continue;
            swept[m] = true;
            bool found = false;
            for (const SpoolListedJob& job : listed) {
                if (job.tag != creations[m].tag) continue;
                found = true;
                left = deadline - Spool_MonotonicSeconds();
                if (job.state == IPP_JSTATE_HELD && left > 0)
                    Spool_JobRequestAt(http, first.uri.c_str(), first.resource.c_str(), first.user.c_str(),
                                       IPP_OP_CANCEL_JOB, job.jobId, left);
            }
            // Not listed: never made, or already ended; unless the server did not answer.
            if (!answered && !found)
                Trace_Note("job of request %s not looked for: the server did not list the jobs in time",
                           creations[m].tag.c_str());
        }
    }
}

// Does the work of an ExitCancel (arg: a heap copy of its shared pointer, taken over) on one
// connection whose waits end at the deadline; a server that cannot be reached is given up.
void* CancelOpenJobsThread(void* arg) {
    std::unique_ptr<std::shared_ptr<ExitCancel>> held(static_cast<std::shared_ptr<ExitCancel>*>(arg));
    ExitCancel& work = **held;
    {
        SpoolSigpipeGuard guard;
        double left = work.deadlineSeconds - Spool_MonotonicSeconds();
        DWORD error = 0;
        http_t* http = left > 0 ? Spool_ConnectWithin(static_cast<int>(left * 1000) + 1, left, &error) : nullptr;
        for (size_t k = 0; http && k < work.jobs.size() && work.deadlineSeconds > Spool_MonotonicSeconds(); ++k) {
            // A whole document is released, never cancelled: it may already be printing. A job
            // whose document is not whole was never released, so it is still held.
            const OpenJob& job = work.jobs[k];
            Spool_JobRequestAt(http, job.uri.c_str(), job.resource.c_str(), job.user.c_str(),
                               job.whole ? IPP_OP_RELEASE_JOB : IPP_OP_CANCEL_JOB, job.jobId,
                               work.deadlineSeconds - Spool_MonotonicSeconds());
            // A connection the server gave up on serves no further request.
            if (Spool_GaveUp()) {
                httpClose(http);
                left = work.deadlineSeconds - Spool_MonotonicSeconds();
                http = left > 0 ? Spool_ConnectWithin(static_cast<int>(left * 1000) + 1, left, &error) : nullptr;
            }
        }
        if (http) SweepCreations(http, work.creations, work.deadlineSeconds);
        if (http) httpClose(http);
    }
    std::lock_guard<std::mutex> g(work.lock);
    work.done = true;
    work.doneChanged.notify_all();
    return nullptr;
}

// Starts the thread that sends the cancels (and releases) of an ExitCancel; false when it could
// not be started.
bool StartExitCancels(const std::shared_ptr<ExitCancel>& work) {
    // The requests run on a thread of their own so that the wait for them is bounded whatever
    // the print server library does with a server that stops answering.
    auto* arg = new std::shared_ptr<ExitCancel>(work);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int failed = pthread_create(&thread, &attr, CancelOpenJobsThread, arg);
    pthread_attr_destroy(&attr);
    if (failed) delete arg;
    return failed == 0;
}

// Frees everything a printer record owns, the record included.
void FreePrinter(SpoolPrinter* printer) {
    Spool_ForgetOpenJob(printer);
    if (printer->http) httpClose(printer->http);
    free(printer->gathered);
    if (printer->dest) cupsFreeDests(1, printer->dest);
    free(printer->name);
    delete printer;
}

// True when the destination is stopped or refuses jobs, so that a document sent to it would
// not print now.
bool RefusesWork(cups_dest_t* dest) {
    const char* state = cupsGetOption("printer-state", dest->num_options, dest->options);
    const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
    if (state && atoi(state) == IPP_PSTATE_STOPPED) return true;
    return accepting && strcmp(accepting, "false") == 0;
}

// The default printer's name as a size query found it, kept for the fetch that follows.
struct KeptDefault {
    std::string name;       // the printer name the server gave
    double answeredAt = 0;  // monotonic seconds of the server's answer; 0 when nothing is kept
};

// A caller asks for the default's size and then fetches it; the second call is answered from
// the first's answer when it comes within this many seconds on the same thread.
const double kKeptDefaultSeconds = 1.0;

// Each thread's kept answer, so that one thread's size query never answers another's fetch.
thread_local KeptDefault keptDefault;

// Asks the server for the default printer's name ("queue" or "queue/instance"); false with
// *error set when there is none or the server cannot be asked.
bool AskDefaultName(std::string* name, DWORD* error) {
    SpoolSigpipeGuard guard;
    http_t* http = Spool_Connect(error);
    if (!http) return false;
    bool found = Spool_FindDefaultName(http, name, error);
    Spool_Disconnect(http, found);
    return found;
}

// Clamps a count to the range of a device-mode SHORT field.
SHORT ToShort(long value) {
    if (value > SHRT_MAX) return SHRT_MAX;
    if (value < SHRT_MIN) return SHRT_MIN;
    return static_cast<SHORT>(value);
}

// Fills a device mode with the printer's name and what the server reported of it.
void FillDevMode(const SpoolPrinter* printer, DEVMODEA* dm) {
    memset(dm, 0, sizeof *dm);
    strncpy(reinterpret_cast<char*>(dm->dmDeviceName), printer->name, CCHDEVICENAME - 1);
    dm->dmSpecVersion = DM_SPECVERSION;
    dm->dmDriverVersion = kDriverVersion;
    dm->dmSize = sizeof(DEVMODEA);
    dm->dmDriverExtra = 0;
    dm->dmFields = DM_ORIENTATION | DM_COPIES;
    dm->dmOrientation = kPortrait;
    const char* copies = cupsGetOption("copies", printer->dest->num_options, printer->dest->options);
    long n = copies ? strtol(copies, nullptr, 10) : 1;
    dm->dmCopies = n >= 1 ? ToShort(n) : 1;
    const SpoolPrinterFacts& f = printer->facts;
    if (f.dpiX > 0 && f.dpiY > 0) {
        dm->dmFields |= DM_PRINTQUALITY | DM_YRESOLUTION;
        dm->dmPrintQuality = ToShort(f.dpiX);
        dm->dmYResolution = ToShort(f.dpiY);
    }
    if (f.paperWidth > 0 && f.paperLength > 0) {
        // The server counts hundredths of a millimetre, a device mode tenths.
        dm->dmFields |= DM_PAPERWIDTH | DM_PAPERLENGTH;
        dm->dmPaperWidth = ToShort((f.paperWidth + 5) / 10);
        dm->dmPaperLength = ToShort((f.paperLength + 5) / 10);
    }
}

// Takes over the settings of an input device mode that this printer supports; false when the
// input is too short to hold them.
bool MergeDevMode(const DEVMODEA* in, DEVMODEA* dm) {
    if (in->dmSize < offsetof(DEVMODEA, dmTTOption)) return false;
    DWORD f = in->dmFields;
    if ((f & DM_ORIENTATION) && (in->dmOrientation == kPortrait || in->dmOrientation == kLandscape))
        dm->dmOrientation = in->dmOrientation;
    if ((f & DM_COPIES) && in->dmCopies >= 1) dm->dmCopies = in->dmCopies;
    if ((f & DM_PAPERWIDTH) && in->dmPaperWidth > 0) {
        dm->dmPaperWidth = in->dmPaperWidth;
        dm->dmFields |= DM_PAPERWIDTH;
    }
    if ((f & DM_PAPERLENGTH) && in->dmPaperLength > 0) {
        dm->dmPaperLength = in->dmPaperLength;
        dm->dmFields |= DM_PAPERLENGTH;
    }
    if ((f & DM_PRINTQUALITY) && in->dmPrintQuality > 0) {
        dm->dmPrintQuality = in->dmPrintQuality;
        dm->dmFields |= DM_PRINTQUALITY;
        if (!(dm->dmFields & DM_YRESOLUTION)) {
            dm->dmYResolution = in->dmPrintQuality;
            dm->dmFields |= DM_YRESOLUTION;
        }
    }
    if ((f & DM_YRESOLUTION) && in->dmYResolution > 0) {
        dm->dmYResolution = in->dmYResolution;
        dm->dmFields |= DM_YRESOLUTION;
    }
    return true;
}

}  // namespace

SpoolHandleLock::SpoolHandleLock(HANDLE handle) : held(Table().lock), printer(nullptr) {
    SpoolTable& t = Table();
    auto it = t.printers.find(reinterpret_cast<uintptr_t>(handle));
    if (it == t.printers.end()) {
        held.unlock();
        SetLastError(ERROR_INVALID_HANDLE);
        return;
    }
    printer = it->second;
}

void SpoolHandleLock::Remove(HANDLE handle) { Table().printers.erase(reinterpret_cast<uintptr_t>(handle)); }

bool Spool_FactsOfOpenPrinter(const char* name, SpoolPrinterFacts* facts) {
    SpoolTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    for (const auto& entry : t.printers) {
        if (strcmp(entry.second->name, name) == 0) {
            *facts = entry.second->facts;
            return true;
        }
    }
    return false;
}

void Spool_CancelDocument(SpoolPrinter* printer) {
    if (!printer->documentOpen || printer->documentFailed) return;
    printer->documentFailed = true;
    // Closing the connection before the document's last chunk leaves the server without a
    // complete document; the cancel then drops the job itself.
    if (printer->http) {
        httpClose(printer->http);
        printer->http = nullptr;
    }
    // Bounded as a whole, connection included, so that a failure and its cancel together stay
    // within what the operator waits for.
    DWORD error = 0;
    double deadline = Spool_StepDeadline(SPOOL_CANCEL_TIMEOUT_MS / 1000.0);
    double left = deadline - Spool_MonotonicSeconds();
    http_t* http = left > 0 ? Spool_ConnectWithin(static_cast<int>(left * 1000) + 1, left, &error) : nullptr;
    left = deadline - Spool_MonotonicSeconds();
    ipp_status_t status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    if (http && left > 0) status = Spool_JobRequest(http, printer->dest, IPP_OP_CANCEL_JOB, printer->jobId, left);
    if (http) httpClose(http);
    // A cancel that did not go through (no connection in time, no answer) is tried once more by
    // the end of the process: the job stays listed, no longer the handle's, so that its document
    // ending does not forget it. A job that is no longer there needs nothing more.
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE && status != IPP_STATUS_ERROR_NOT_FOUND &&
        status != IPP_STATUS_ERROR_NOT_POSSIBLE) {
        Trace_Note("job %d: its cancel did not go through; the end of the process tries again", printer->jobId);
        OpenJobRegistry& r = Registry();
        std::lock_guard<std::mutex> g(r.lock);
        for (OpenJob& job : r.jobs)
            if (job.owner == printer && !job.whole) job.owner = nullptr;
    }
}

bool Spool_CancelIfHeld(const char* uri, const char* resource, const char* user, int jobId, double deadline) {
    SpoolSigpipeGuard guard;
    DWORD error = 0;
    double left = deadline - Spool_MonotonicSeconds();
    http_t* http = left > 0 ? Spool_ConnectWithin(static_cast<int>(left * 1000) + 1, left, &error) : nullptr;
    left = deadline - Spool_MonotonicSeconds();
    int state = http && left > 0 ? Spool_AskJobState(http, uri, resource, user, jobId, left) : 0;
    bool settled = state != 0 && state != IPP_JSTATE_HELD;
    left = deadline - Spool_MonotonicSeconds();
    if (state == IPP_JSTATE_HELD && left > 0) {
        ipp_status_t status = Spool_JobRequestAt(http, uri, resource, user, IPP_OP_CANCEL_JOB, jobId, left);
        // A cancel given up may still have been carried out; the end of the process does not
        // look for the job again, since it knows no more than this.
        settled = status <= IPP_STATUS_OK_EVENTS_COMPLETE;
    } else if (state == 0) {
        Trace_Note("job %d: its state is not known, so it is not cancelled", jobId);
    } else {
        Trace_Note("job %d is no longer held (state %d): left to print", jobId, state);
    }
    if (http) httpClose(http);
    return settled;
}

double Spool_StepDeadline(double seconds) {
    double deadline = Spool_MonotonicSeconds() + seconds;
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    return r.ending && r.endDeadline < deadline ? r.endDeadline : deadline;
}

bool Spool_BeginJobCreation(const SpoolPrinter* printer, const std::string& tag) {
    char resource[1024];
    const char* uri = Spool_DestAddress(printer->dest, resource, sizeof resource);
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.ending) return false;
    if (uri) r.creations.push_back(Creation{uri, resource, cupsUser(), tag, false});
    ++r.inFlight;
    return true;
}

// Drops the creation of the tag from the registry, whose lock the caller holds.
void ForgetCreationLocked(OpenJobRegistry& r, const std::string& tag) {
    for (auto it = r.creations.begin(); it != r.creations.end();) {
        it = it->tag == tag ? r.creations.erase(it) : it + 1;
    }
}

void Spool_EndJobCreation(const std::string& tag, bool lost) {
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (lost) {
        for (Creation& creation : r.creations)
            if (creation.tag == tag) creation.lost = true;
    } else {
        ForgetCreationLocked(r, tag);
    }
    --r.inFlight;
    r.changed.notify_all();
}

bool Spool_NoteOpenJob(const SpoolPrinter* printer, const std::string& tag, int jobId) {
    char resource[1024];
    const char* uri = Spool_DestAddress(printer->dest, resource, sizeof resource);
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.ending) return false;
    ForgetCreationLocked(r, tag);
    // A job of a printer without an address cannot be asked about, so there is nothing to note.
    if (uri) r.jobs.push_back(OpenJob{printer, uri, resource, cupsUser(), jobId, false});
    --r.inFlight;
    r.changed.notify_all();
    return true;
}

bool Spool_NoteWholeJob(const SpoolPrinter* printer) {
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.ending) return false;
    for (OpenJob& job : r.jobs)
        if (job.owner == printer) job.whole = true;
    return true;
}

bool Spool_ClaimWholeJob(const SpoolPrinter* printer) {
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.ending) return false;
    for (auto it = r.jobs.begin(); it != r.jobs.end();) {
        it = it->owner == printer ? r.jobs.erase(it) : it + 1;
    }
    ++r.inFlight;
    return true;
}

void Spool_EndClaim(void) {
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    --r.inFlight;
    r.changed.notify_all();
}

void Spool_ForgetOpenJob(const SpoolPrinter* printer) {
    OpenJobRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.lock);
    for (auto it = r.jobs.begin(); it != r.jobs.end();) {
        it = it->owner == printer ? r.jobs.erase(it) : it + 1;
    }
}

void PosixSpool_CancelOpenJobs(int timeoutMs) {
    auto work = std::make_shared<ExitCancel>();
    work->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    work->deadlineSeconds = Spool_MonotonicSeconds() + timeoutMs / 1000.0;
    OpenJobRegistry& r = Registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!r.ending) r.endDeadline = work->deadlineSeconds;
        r.ending = true;
        work->jobs = r.jobs;
        work->creations = r.creations;
    }
    if ((!work->jobs.empty() || !work->creations.empty()) && StartExitCancels(work)) {
        std::unique_lock<std::mutex> g(work->lock);
        work->doneChanged.wait_until(g, work->deadline, [&work] { return work->done; });
    }
    // A job asked for before the end began is dropped by the thread that asked, once the
    // server has answered, and a whole job whose release failed is settled by the thread that
    // claimed it: the process waits for them, within the same bound, which bounds their
    // requests too.
    std::unique_lock<std::mutex> g(r.lock);
    r.changed.wait_until(g, work->deadline, [&r] { return r.inFlight == 0; });
}

namespace {

// GetDefaultPrinterA's work.
BOOL GetDefault(LPSTR pszBuffer, LPDWORD pcchBuffer) {
    if (!pcchBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A kept answer serves the one call that follows; any later call asks the server again.
    KeptDefault answer;
    double now = Spool_MonotonicSeconds();
    if (keptDefault.answeredAt > 0 && now - keptDefault.answeredAt < kKeptDefaultSeconds) answer = keptDefault;
    keptDefault = KeptDefault();
    if (answer.answeredAt == 0) {
        DWORD error = 0;
        if (!AskDefaultName(&answer.name, &error)) {
            SetLastError(error);
            return FALSE;
        }
        // Timed from the answer, so that a slow answer still serves the fetch right after it.
        answer.answeredAt = Spool_MonotonicSeconds();
    }
    if (answer.name.size() + 1 > 0xFFFFFFFFu) {
        SetLastError(ERROR_CAN_NOT_COMPLETE);
        return FALSE;
    }
    DWORD needed = static_cast<DWORD>(answer.name.size() + 1);
    if (!pszBuffer || *pcchBuffer < needed) {
        *pcchBuffer = needed;
        keptDefault = answer;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memcpy(pszBuffer, answer.name.c_str(), needed);
    *pcchBuffer = needed;
    return TRUE;
}

// OpenPrinterA's work.
BOOL Open(LPSTR pPrinterName, LPHANDLE phPrinter) {
    if (!phPrinter) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phPrinter = nullptr;
    if (!pPrinterName || !*pPrinterName) {
        SetLastError(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    SpoolSigpipeGuard guard;
    DWORD error = 0;
    http_t* http = Spool_Connect(&error);
    if (!http) {
        SetLastError(error);
        return FALSE;
    }
    SpoolPrinter* printer = new SpoolPrinter();
    bool described = Spool_DescribePrinter(http, pPrinterName, &printer->dest, &printer->facts, &error);
    // The document that usually follows the open goes out on the same connection.
    Spool_Disconnect(http, described);
    if (described && RefusesWork(printer->dest)) {
        described = false;
        error = ERROR_INVALID_PRINTER_STATE;
    }
    printer->name = described ? strdup(pPrinterName) : nullptr;
    if (!printer->name) {
        if (described) error = ERROR_NOT_ENOUGH_MEMORY;
        FreePrinter(printer);
        SetLastError(error);
        return FALSE;
    }
    SpoolTable& t = Table();
    std::lock_guard<std::mutex> g(t.lock);
    uintptr_t handle = t.nextHandle;
    t.nextHandle += kHandleStep;
    t.printers[handle] = printer;
    *phPrinter = reinterpret_cast<HANDLE>(handle);
    return TRUE;
}

// ClosePrinter's work.
BOOL Close(HANDLE hPrinter) {
    SpoolHandleLock lock(hPrinter);
    if (!lock.printer) return FALSE;
    SpoolSigpipeGuard guard;
    Spool_CancelDocument(lock.printer);
    lock.Remove(hPrinter);
    FreePrinter(lock.printer);
    return TRUE;
}

// DocumentPropertiesA's work.
LONG DeviceMode(HANDLE hPrinter, PDEVMODEA pDevModeOutput, PDEVMODEA pDevModeInput, DWORD fMode) {
    SpoolHandleLock lock(hPrinter);
    SpoolPrinter* printer = lock.printer;
    if (!printer) return -1;
    LONG result = kIdOk;
    if (fMode == 0) {
        result = static_cast<LONG>(sizeof(DEVMODEA));
    } else if (fMode & DM_IN_PROMPT) {
        SetLastError(ERROR_NOT_SUPPORTED);
        result = -1;
    } else if (fMode & DM_OUT_BUFFER) {
        DEVMODEA dm;
        FillDevMode(printer, &dm);
        if (!pDevModeOutput) {
            SetLastError(ERROR_INVALID_PARAMETER);
            result = -1;
        } else if ((fMode & DM_IN_BUFFER) && pDevModeInput && !MergeDevMode(pDevModeInput, &dm)) {
            SetLastError(ERROR_INVALID_PARAMETER);
            result = -1;
        } else {
            memcpy(pDevModeOutput, &dm, sizeof dm);
        }
    }
    return result;
}

}  // namespace

BOOL WINAPI GetDefaultPrinterA(LPSTR pszBuffer, LPDWORD pcchBuffer) {
    DWORD sizeIn = pcchBuffer ? *pcchBuffer : 0;
    BOOL ok = GetDefault(pszBuffer, pcchBuffer);
    Trace_Call("GetDefaultPrinterA", "(%s, %lu) = %s name=\"%s\" size=%lu", pszBuffer ? "buffer" : "null",
               (unsigned long)sizeIn, ok ? "TRUE" : "FALSE", ok ? pszBuffer : "",
               pcchBuffer ? (unsigned long)*pcchBuffer : 0ul);
    return ok;
}

BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault) {
    (void)pDefault;  // access rights and a default data type: every handle may print RAW
    BOOL ok = Open(pPrinterName, phPrinter);
    Trace_Call("OpenPrinterA", "(\"%s\") = %s handle=%p", pPrinterName ? pPrinterName : "(null)", ok ? "TRUE" : "FALSE",
               ok ? *phPrinter : nullptr);
    return ok;
}

BOOL WINAPI ClosePrinter(HANDLE hPrinter) {
    BOOL ok = Close(hPrinter);
    Trace_Call("ClosePrinter", "(%p) = %s", hPrinter, ok ? "TRUE" : "FALSE");
    return ok;
}

LONG WINAPI DocumentPropertiesA(HWND hWnd, HANDLE hPrinter, LPSTR pDeviceName, PDEVMODEA pDevModeOutput,
                                PDEVMODEA pDevModeInput, DWORD fMode) {
    (void)hWnd;         // no dialog is ever shown
    (void)pDeviceName;  // the handle names the printer
    LONG result = DeviceMode(hPrinter, pDevModeOutput, pDevModeInput, fMode);
    Trace_Call("DocumentPropertiesA", "(%p, mode %lu) = %ld", hPrinter, (unsigned long)fMode, (long)result);
    return result;
}
