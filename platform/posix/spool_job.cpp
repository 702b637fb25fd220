// RAW documents on the print server. A document is one server job in the raw format: the job
// is created held and its single document started by StartDocPrinterA, WritePrinter takes the
// bytes unchanged and in order and sends them on the document's own connection in chunks of up
// to SPOOL_CHUNK_BYTES, and EndDocPrinter sends the rest, finishes the document and then
// releases the job to print. Since nothing prints before the release, bytes gathered but not yet
// sent are safe to report as written: a failure to send them fails a later WritePrinter or
// EndDocPrinter, and the job is then cancelled. A document that fails on the way, or is
// closed unfinished, is cancelled; so is one still unfinished when the process ends by a
// console control event (the open jobs are noted for that, and a job asked for while the
// process ends is dropped as soon as its number is known); a whole document is released then
// instead. One cut off otherwise (a crash, a lost connection) stays held on the server. Either way it never prints in
// part. A job is cancelled only while it is held: after a release that failed or went
// unanswered, the server is asked the job's state first, and a job released meanwhile is left to
// print. Each Create-Job carries a tag of its own (SPOOL_TAG_ATTRIBUTE), so that a job whose
// creation went unanswered is found among the user's jobs and cancelled while still held.
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/posix/spool_internal.h"
#include "platform/posix/trace.h"

namespace {

// Windows' last-error value for an unknown structure level.
const DWORD kErrorInvalidLevel = 124;
// Shortest time between two looks at a document's connection while its bytes are gathered.
const double kConnectionCheckSeconds = 0.001;

// Forgets the document of a handle, its connection and its gathered bytes.
void EndDocumentState(SpoolPrinter* printer) {
    Spool_ForgetOpenJob(printer);
    if (printer->http) {
        httpClose(printer->http);
        printer->http = nullptr;
    }
    free(printer->gathered);
    printer->gathered = nullptr;
    printer->gatheredLength = 0;
    printer->documentOpen = false;
    printer->documentFailed = false;
    printer->pageOpen = false;
    printer->jobId = 0;
    printer->bytesWritten = 0;
}

// Sends the gathered bytes, if any; false when the connection failed.
bool SendGathered(SpoolPrinter* printer) {
    if (printer->gatheredLength == 0) return true;
    bool sent = Spool_SendChunk(printer->http, printer->gathered, printer->gatheredLength);
    printer->gatheredLength = 0;
    return sent;
}

// True when the server has said something or hung up in the middle of the document, which it
// only does when something went wrong: the next bytes must then go out at once, so that a
// broken connection fails the write that took them. The connection is looked at no more than
// once in kConnectionCheckSeconds, which keeps a page of many small writes from costing a
// system call each; what a skipped look would have seen, the next look or the document's end
// sees.
bool ServerInterrupted(SpoolPrinter* printer) {
    double seconds = Spool_MonotonicSeconds();
    if (seconds - printer->connectionCheckedAt < kConnectionCheckSeconds) return false;
    printer->connectionCheckedAt = seconds;
    struct pollfd fd = {httpGetFd(printer->http), POLLIN, 0};
    return poll(&fd, 1, 0) != 0;
}

// Asks the server to release the document's held job to print; returns 0 when it did, or the
// last-error value for the refusal. A job that is no longer held was cancelled or aborted while
// it was written (someone cancelled it), so it is reported as cancelled.
DWORD ReleaseJob(http_t* http, const SpoolPrinter* printer) {
    ipp_status_t status = Spool_JobRequest(http, printer->dest, IPP_OP_RELEASE_JOB, printer->jobId);
    if (status == IPP_STATUS_ERROR_NOT_POSSIBLE) return ERROR_PRINT_CANCELLED;
    return status > IPP_STATUS_OK_EVENTS_COMPLETE ? Spool_ErrorFromStatus(status) : 0;
}

// Returns the last-error value for a job call made while no usable document is open, or 0 when
// the document can take the call.
DWORD DocumentProblem(const SpoolPrinter* printer) {
    if (!printer->documentOpen) return ERROR_SPL_NO_STARTDOC;
    if (printer->documentFailed) return ERROR_PRINT_CANCELLED;
    return 0;
}

// Returns the last-error value for a document the handle cannot start as described, or 0.
DWORD CheckDocInfo(const SpoolPrinter* printer, DWORD level, const DOC_INFO_1A* doc) {
    if (level != 1) return kErrorInvalidLevel;
    if (!doc) return ERROR_INVALID_PARAMETER;
    if (printer->documentOpen) return ERROR_INVALID_PRINTER_STATE;
    // RAW is the only data type this spooler knows, so it is also the default.
    if (doc->pDatatype && strcasecmp(doc->pDatatype, "RAW") != 0) return ERROR_INVALID_DATATYPE;
    if (doc->pOutputFile && *doc->pOutputFile) return ERROR_NOT_SUPPORTED;  // printing to a file
    return 0;
}

// Where a document goes: the printer's address and its path part, and the document's title.
struct DocTarget {
    const char* uri;      // the printer's address; null when the destination has none
    char resource[1024];  // the path part of uri
    const char* title;    // the document's name; null when it has none
};

// Asks the server for a job held until its release, so that a document cut off midway never
// prints, tagged so that it can be found without its number; returns its id, or 0 with the
// last-error value in *error and *unanswered true when the server may have made the job without
// saying so (the request went out, no answer came back).
int CreateHeldJob(http_t* http, const DocTarget& target, const std::string& tag, DWORD* error, bool* unanswered) {
    ipp_t* request = Spool_NewRequest(IPP_OP_CREATE_JOB, target.uri, 0, cupsUser());
    if (target.title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, target.title);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_NAME, SPOOL_TAG_ATTRIBUTE, nullptr, tag.c_str());
    ipp_t* response = Spool_Exchange(http, request, target.resource);
    ipp_status_t status = Spool_GaveUp() ? IPP_STATUS_ERROR_SERVICE_UNAVAILABLE : cupsLastError();
    ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    int jobId = id && status <= IPP_STATUS_OK_EVENTS_COMPLETE ? ippGetInteger(id, 0) : 0;
    *unanswered = response == nullptr;
    ippDelete(response);
    if (jobId <= 0) {
        *error = status <= IPP_STATUS_OK_EVENTS_COMPLETE ? ERROR_CAN_NOT_COMPLETE : Spool_ErrorFromStatus(status);
        return 0;
    }
    return jobId;
}

// Looks, within the cancel's bound, for the job of a Create-Job that went unanswered, by the tag
// it set, and cancels it while it is still held; returns false, after a note in the trace, when
// the server did not list the jobs in time (the end of the process then looks again).
bool AccountForCreation(const DocTarget& target, const std::string& tag) {
    SpoolSigpipeGuard guard;
    double deadline = Spool_StepDeadline(SPOOL_CANCEL_TIMEOUT_MS / 1000.0);
    DWORD error = 0;
    double left = deadline - Spool_MonotonicSeconds();
    // The connection the request went out on is closed: its answer is not waited for.
    http_t* http = left > 0 ? Spool_ConnectWithin(static_cast<int>(left * 1000) + 1, left, &error) : nullptr;
    std::vector<SpoolListedJob> listed;
    left = deadline - Spool_MonotonicSeconds();
    bool answered = http && left > 0 && Spool_ListOwnJobs(http, target.uri, target.resource, cupsUser(), left, &listed);
    const SpoolListedJob* found = nullptr;
    for (const SpoolListedJob& job : listed)
        if (job.tag == tag) found = &job;
    left = deadline - Spool_MonotonicSeconds();
    if (!answered) {
        Trace_Note("Create-Job %s went unanswered and its job could not be looked for in time", tag.c_str());
    } else if (!found) {
        Trace_Note("Create-Job %s went unanswered and made no job", tag.c_str());
    } else if (found->state != IPP_JSTATE_HELD) {
        Trace_Note("Create-Job %s went unanswered; its job %d is no longer held (state %d)", tag.c_str(), found->jobId,
                   found->state);
    } else if (left > 0) {
        Spool_JobRequestAt(http, target.uri, target.resource, cupsUser(), IPP_OP_CANCEL_JOB, found->jobId, left);
        Trace_Note("Create-Job %s went unanswered; its job %d was cancelled, held", tag.c_str(), found->jobId);
    }
    if (http) httpClose(http);
    return answered && (!found || found->state != IPP_JSTATE_HELD || left > 0);
}

// Creates the document's job and notes it as open for the end of the process; returns its id,
// or 0 with *error set. A job made while the process ends is dropped here, never left held, and
// so is one whose creation went unanswered, once it is found.
int CreateNotedJob(SpoolPrinter* printer, http_t* http, const DocTarget& target, DWORD* error) {
    if (!target.uri) {
        *error = ERROR_NOT_READY;  // as for a server that cannot be asked about the printer
        return 0;
    }
    std::string tag = Spool_NewRequestTag();
    if (!Spool_BeginJobCreation(printer, tag)) {
        *error = ERROR_PRINT_CANCELLED;
        return 0;
    }
    bool unanswered = false;
    int jobId = CreateHeldJob(http, target, tag, error, &unanswered);
    if (jobId > 0 && Spool_NoteOpenJob(printer, tag, jobId)) return jobId;
    bool lost = false;
    if (jobId > 0) {
        // The process is ending and has already cancelled the jobs it knew of.
        double left = Spool_StepDeadline(SPOOL_CANCEL_TIMEOUT_MS / 1000.0) - Spool_MonotonicSeconds();
        if (left > 0) Spool_JobRequest(http, printer->dest, IPP_OP_CANCEL_JOB, jobId, left);
        *error = ERROR_PRINT_CANCELLED;
    } else if (unanswered) {
        lost = !AccountForCreation(target, tag);
    }
    Spool_EndJobCreation(tag, lost);
    return 0;
}

// Starts the job's one document, streamed in chunks until EndDocPrinter; returns the HTTP
// status of the start.
http_status_t StartJobDocument(http_t* http, const DocTarget& target, int jobId) {
    ipp_t* request = Spool_NewRequest(IPP_OP_SEND_DOCUMENT, target.uri, jobId, cupsUser());
    if (target.title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, target.title);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    http_status_t started = Spool_StartStreamedRequest(http, request, target.resource);
    ippDelete(request);
    return started;
}

// Makes the handle's document the open one, on its job and connection.
void OpenDocumentState(SpoolPrinter* printer, http_t* http, int jobId) {
    printer->http = http;
    printer->jobId = jobId;
    printer->documentOpen = true;
    printer->documentFailed = false;
    printer->pageOpen = false;
    printer->bytesWritten = 0;
    printer->gatheredLength = 0;
    printer->connectionCheckedAt = 0;
    printer->documentStartedAt = Spool_MonotonicSeconds();
}

// StartDocPrinterA's work; returns the job id, or 0 with the last-error value set.
DWORD StartDoc(HANDLE hPrinter, DWORD level, const DOC_INFO_1A* doc) {
    SpoolHandleLock lock(hPrinter);
    SpoolPrinter* printer = lock.printer;
    if (!printer) return 0;
    DWORD error = CheckDocInfo(printer, level, doc);
    SpoolSigpipeGuard guard;
    http_t* http = error ? nullptr : Spool_Connect(&error);
    DocTarget target;
    target.uri = Spool_DestAddress(printer->dest, target.resource, sizeof target.resource);
    target.title = doc && doc->pDocName && *doc->pDocName ? doc->pDocName : nullptr;
    int jobId = http ? CreateNotedJob(printer, http, target, &error) : 0;
    if (jobId <= 0) {
        if (http) httpClose(http);
        SetLastError(error);
        return 0;
    }
    http_status_t started = StartJobDocument(http, target, jobId);
    OpenDocumentState(printer, http, jobId);
    if (started != HTTP_STATUS_CONTINUE) {
        // The job exists but cannot take its document: drop it so it never lingers held.
        Spool_CancelDocument(printer);
        EndDocumentState(printer);
        SetLastError(started == HTTP_STATUS_ERROR ? ERROR_NOT_READY : ERROR_CAN_NOT_COMPLETE);
        return 0;
    }
    return static_cast<DWORD>(jobId);
}

// StartPagePrinter's and EndPagePrinter's work: marks the page open or closed.
BOOL MarkPage(HANDLE hPrinter, bool open) {
    SpoolHandleLock lock(hPrinter);
    if (!lock.printer) return FALSE;
    DWORD error = DocumentProblem(lock.printer);
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    lock.printer->pageOpen = open;
    return TRUE;
}

// Takes the bytes into the document: gathers them, sending what is gathered when they do not
// fit; false when a send failed.
bool TakeBytes(SpoolPrinter* printer, const char* bytes, DWORD count) {
    if (!printer->gathered) printer->gathered = static_cast<char*>(malloc(SPOOL_CHUNK_BYTES));
    if (!printer->gathered || ServerInterrupted(printer)) {
        // No room to gather, or the server broke in: what is gathered goes out now, then these.
        return SendGathered(printer) && Spool_SendChunk(printer->http, bytes, count);
    }
    if (printer->gatheredLength + count <= SPOOL_CHUNK_BYTES) {
        memcpy(printer->gathered + printer->gatheredLength, bytes, count);
        printer->gatheredLength += count;
        return true;
    }
    if (!SendGathered(printer)) return false;
    if (count >= SPOOL_CHUNK_BYTES) return Spool_SendChunk(printer->http, bytes, count);
    memcpy(printer->gathered, bytes, count);
    printer->gatheredLength = count;
    return true;
}

// WritePrinter's work; returns TRUE with *written set, or FALSE with the last-error value set.
BOOL Write(HANDLE hPrinter, LPVOID buffer, DWORD count, LPDWORD written) {
    if (written) *written = 0;
    SpoolHandleLock lock(hPrinter);
    SpoolPrinter* printer = lock.printer;
    if (!printer) return FALSE;
    DWORD error = DocumentProblem(printer);
    if (!error && (!written || (!buffer && count > 0))) error = ERROR_INVALID_PARAMETER;
    if (error) {
        SetLastError(error);
        return FALSE;
    }
    // Nothing to send; an empty write would end the document's stream early.
    if (count == 0) return TRUE;
    if (!TakeBytes(printer, static_cast<const char*>(buffer), count)) {
        SpoolSigpipeGuard guard;
        Spool_CancelDocument(printer);
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    *written = count;
    printer->bytesWritten += count;
    return TRUE;
}

// After a release that failed or went unanswered: the document fails, and its job is cancelled
// only if the server says it is still held (a release that went unanswered may have been
// carried out, and the page may be printing). Once the end of the process has begun, the job
// is left to it.
void DropUnreleasedJob(SpoolPrinter* printer, const char* uri, const char* resource) {
    printer->documentFailed = true;
    if (printer->http) {
        httpClose(printer->http);
        printer->http = nullptr;
    }
    if (!Spool_ClaimWholeJob(printer)) return;
    Spool_CancelIfHeld(uri, resource, cupsUser(), printer->jobId, Spool_StepDeadline(SPOOL_CANCEL_TIMEOUT_MS / 1000.0));
    Spool_EndClaim();
}

// Sends the rest of a document that has bytes, reads the server's answer to it and releases its
// job; returns 0, or the last-error value after cancelling the job.
DWORD FinishDocument(SpoolPrinter* printer) {
    char resource[1024];
    const char* uri = Spool_DestAddress(printer->dest, resource, sizeof resource);
    DWORD error = 0;
    if (!SendGathered(printer)) {
        error = ERROR_WRITE_FAULT;
    } else if (!uri) {
        error = ERROR_CAN_NOT_COMPLETE;
    } else {
        // The server answers the document once it has all of it.
        std::string target = std::string(uri) + " job-id=" + std::to_string(printer->jobId);
        ipp_status_t status = Spool_FinishStreamedRequest(printer->http, resource, "Send-Document", target.c_str(),
                                                          printer->documentStartedAt);
        if (status > IPP_STATUS_OK_EVENTS_COMPLETE) error = Spool_ErrorFromStatus(status);
    }
    if (error) {
        Spool_CancelDocument(printer);
        return error;
    }
    // The document is whole: from here on, the end of the process releases the job rather than
    // cancelling it, never cancelling a page that may already be printing. When the end has
    // already begun, it decided the job's fate with what it knew then (a job not yet whole is
    // cancelled), and a release from here would race its cancel.
    if (!Spool_NoteWholeJob(printer)) return ERROR_PRINT_CANCELLED;
    error = ReleaseJob(printer->http, printer);
    // A job no longer held was cancelled by someone else or already released by the end of the
    // process, and may be printing: it is never cancelled from here.
    if (error != 0 && error != ERROR_PRINT_CANCELLED) DropUnreleasedJob(printer, uri, resource);
    return error;
}

// EndDocPrinter's work; TRUE when the document was handed on whole (or was empty).
BOOL EndDoc(HANDLE hPrinter) {
    SpoolHandleLock lock(hPrinter);
    SpoolPrinter* printer = lock.printer;
    if (!printer) return FALSE;
    DWORD error = DocumentProblem(printer);
    SpoolSigpipeGuard guard;
    if (!error && printer->bytesWritten == 0) {
        // The server takes no empty document; an empty document has nothing to print, so its
        // job is dropped and the document counts as done.
        Spool_CancelDocument(printer);
    } else if (!error) {
        error = FinishDocument(printer);
    }
    // A cancelled document ends here, reported as cancelled.
    if (printer->documentOpen) EndDocumentState(printer);
    if (error) SetLastError(error);
    return error ? FALSE : TRUE;
}

}  // namespace

DWORD WINAPI StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    const DOC_INFO_1A* doc = reinterpret_cast<const DOC_INFO_1A*>(pDocInfo);
    DWORD job = StartDoc(hPrinter, Level, doc);
    Trace_Call("StartDocPrinterA", "(%p, %lu, \"%s\") = %lu", hPrinter, (unsigned long)Level,
               doc && Level == 1 && doc->pDocName ? doc->pDocName : "", (unsigned long)job);
    return job;
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
    BOOL ok = MarkPage(hPrinter, true);
    Trace_Call("StartPagePrinter", "(%p) = %s", hPrinter, ok ? "TRUE" : "FALSE");
    return ok;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
    BOOL ok = MarkPage(hPrinter, false);
    Trace_Call("EndPagePrinter", "(%p) = %s", hPrinter, ok ? "TRUE" : "FALSE");
    return ok;
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    BOOL ok = Write(hPrinter, pBuf, cbBuf, pcWritten);
    Trace_Call("WritePrinter", "(%p, %lu bytes) = %s written=%lu", hPrinter, (unsigned long)cbBuf,
               ok ? "TRUE" : "FALSE", pcWritten ? (unsigned long)*pcWritten : 0ul);
    return ok;
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
    BOOL ok = EndDoc(hPrinter);
    Trace_Call("EndDocPrinter", "(%p) = %s", hPrinter, ok ? "TRUE" : "FALSE");
    return ok;
}
