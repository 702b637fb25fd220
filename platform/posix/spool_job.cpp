// RAW documents on the print server. A document is one server job in the raw format: the job
// is created held and its single document started by StartDocPrinterA, WritePrinter takes the
// bytes unchanged and in order and sends them on the document's own connection in chunks of up
// to SPOOL_CHUNK_BYTES, and EndDocPrinter sends the rest, finishes the document and then
// releases the job to print. Since nothing prints before the release, bytes gathered but not yet
// sent are safe to report as written: a failure to send them fails a later WritePrinter or
// EndDocPrinter, and the job is then cancelled. A document that fails on the way, or is
// closed unfinished, is cancelled; so is one still unfinished when the process ends by a
// console control event (the open jobs are noted for that). One cut off otherwise (a crash, a
// lost connection) stays held on the server. Either way it never prints in part.
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "platform/posix/spool_internal.h"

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

// Sends bytes as one chunk of the document and waits until they have left for the server;
// false when the connection failed.
bool SendChunk(SpoolPrinter* printer, const char* bytes, size_t length) {
    SpoolSigpipeGuard guard;
    return cupsWriteRequestData(printer->http, bytes, length) == HTTP_STATUS_CONTINUE &&
           httpFlushWrite(printer->http) >= 0;
}

// Sends the gathered bytes, if any; false when the connection failed.
bool SendGathered(SpoolPrinter* printer) {
    if (printer->gatheredLength == 0) return true;
    bool sent = SendChunk(printer, printer->gathered, printer->gatheredLength);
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

}  // namespace

DWORD WINAPI StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
    SpoolPrinter* printer = Spool_Acquire(hPrinter);
    if (!printer) return 0;
    DWORD error = 0;
    const DOC_INFO_1A* doc = reinterpret_cast<const DOC_INFO_1A*>(pDocInfo);
    if (Level != 1) {
        error = kErrorInvalidLevel;
    } else if (!doc) {
        error = ERROR_INVALID_PARAMETER;
    } else if (printer->documentOpen) {
        error = ERROR_INVALID_PRINTER_STATE;
    } else if (doc->pDatatype && strcasecmp(doc->pDatatype, "RAW") != 0) {
        // RAW is the only data type this spooler knows, so it is also the default.
        error = ERROR_INVALID_DATATYPE;
    } else if (doc->pOutputFile && *doc->pOutputFile) {
        error = ERROR_NOT_SUPPORTED;  // printing to a file
    }
    if (error) {
        Spool_Release();
        SetLastError(error);
        return 0;
    }

    SpoolSigpipeGuard guard;
    http_t* http = Spool_Connect(&error);
    if (!http) {
        Spool_Release();
        SetLastError(error);
        return 0;
    }
    const char* title = doc->pDocName && *doc->pDocName ? doc->pDocName : nullptr;
    char resource[1024];
    const char* uri = Spool_DestAddress(printer->dest, resource, sizeof resource);
    int jobId = 0;
    ipp_status_t status = IPP_STATUS_ERROR_INTERNAL;
    if (uri) {
        ipp_t* request = Spool_NewRequest(IPP_OP_CREATE_JOB, uri, 0, cupsUser());
        if (title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title);
        // Held until EndDocPrinter releases it, so that a document cut off midway never prints.
        ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
        ipp_t* response = cupsDoRequest(http, request, resource);
        status = cupsLastError();
        ipp_attribute_t* id = response ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
        if (id) jobId = ippGetInteger(id, 0);
        ippDelete(response);
    }
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || jobId <= 0) {
        httpClose(http);
        Spool_Release();
        SetLastError(jobId <= 0 && status <= IPP_STATUS_OK_EVENTS_COMPLETE ? ERROR_CAN_NOT_COMPLETE
                                                                         : Spool_ErrorFromStatus(status));
        return 0;
    }
    if (!Spool_NoteOpenJob(printer, jobId)) {
        // The process is ending and has already cancelled the jobs it knew of: this one is
        // dropped here instead of being left held.
        Spool_JobRequest(http, printer->dest, IPP_OP_CANCEL_JOB, jobId);
        httpClose(http);
        Spool_Release();
        SetLastError(ERROR_PRINT_CANCELLED);
        return 0;
    }
    // The job's one document, streamed in chunks until EndDocPrinter.
    ipp_t* request = Spool_NewRequest(IPP_OP_SEND_DOCUMENT, uri, jobId, cupsUser());
    if (title) ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr, title);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr, CUPS_FORMAT_RAW);
    ippAddBoolean(request, IPP_TAG_OPERATION, "last-document", 1);
    http_status_t started = cupsSendRequest(http, request, resource, CUPS_LENGTH_VARIABLE);
    ippDelete(request);
    printer->http = http;
    printer->jobId = jobId;
    printer->documentOpen = true;
    printer->documentFailed = false;
    printer->pageOpen = false;
    printer->bytesWritten = 0;
    printer->gatheredLength = 0;
    printer->connectionCheckedAt = 0;
    if (started != HTTP_STATUS_CONTINUE) {
        // The job exists but cannot take its document: drop it so it never lingers held.
        Spool_CancelDocument(printer);
        EndDocumentState(printer);
        Spool_Release();
        SetLastError(started == HTTP_STATUS_ERROR ? ERROR_NOT_READY : ERROR_CAN_NOT_COMPLETE);
        return 0;
    }
    Spool_Release();
    return static_cast<DWORD>(jobId);
}

BOOL WINAPI StartPagePrinter(HANDLE hPrinter) {
    SpoolPrinter* printer = Spool_Acquire(hPrinter);
    if (!printer) return FALSE;
    DWORD error = DocumentProblem(printer);
    if (!error) printer->pageOpen = true;
    Spool_Release();
    if (error) SetLastError(error);
    return error ? FALSE : TRUE;
}

BOOL WINAPI EndPagePrinter(HANDLE hPrinter) {
    SpoolPrinter* printer = Spool_Acquire(hPrinter);
    if (!printer) return FALSE;
    DWORD error = DocumentProblem(printer);
    if (!error) printer->pageOpen = false;
    Spool_Release();
    if (error) SetLastError(error);
    return error ? FALSE : TRUE;
}

BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
    if (pcWritten) *pcWritten = 0;
    SpoolPrinter* printer = Spool_Acquire(hPrinter);
    if (!printer) return FALSE;
    DWORD error = DocumentProblem(printer);
    if (!error && (!pcWritten || (!pBuf && cbBuf > 0))) error = ERROR_INVALID_PARAMETER;
    if (error) {
        Spool_Release();
        SetLastError(error);
        return FALSE;
    }
    // Nothing to send; an empty write would end the document's stream early.
    if (cbBuf == 0) {
        Spool_Release();
        return TRUE;
    }
    const char* bytes = static_cast<const char*>(pBuf);
    bool sent = true;
    if (!printer->gathered) printer->gathered = static_cast<char*>(malloc(SPOOL_CHUNK_BYTES));
    if (!printer->gathered || ServerInterrupted(printer)) {
        // No room to gather, or the server broke in: what is gathered goes out now, then these.
        sent = SendGathered(printer) && SendChunk(printer, bytes, cbBuf);
    } else if (printer->gatheredLength + cbBuf <= SPOOL_CHUNK_BYTES) {
        memcpy(printer->gathered + printer->gatheredLength, bytes, cbBuf);
        printer->gatheredLength += cbBuf;
    } else {
        sent = SendGathered(printer);
        if (sent && cbBuf >= SPOOL_CHUNK_BYTES) {
            sent = SendChunk(printer, bytes, cbBuf);
        } else if (sent) {
            memcpy(printer->gathered, bytes, cbBuf);
            printer->gatheredLength = cbBuf;
        }
    }
    if (!sent) {
        SpoolSigpipeGuard guard;
        Spool_CancelDocument(printer);
        Spool_Release();
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    *pcWritten = cbBuf;
    printer->bytesWritten += cbBuf;
    Spool_Release();
    return TRUE;
}

BOOL WINAPI EndDocPrinter(HANDLE hPrinter) {
    SpoolPrinter* printer = Spool_Acquire(hPrinter);
    if (!printer) return FALSE;
    DWORD error = DocumentProblem(printer);
    if (error) {
        // A cancelled document ends here, reported as cancelled.
        if (printer->documentOpen) EndDocumentState(printer);
        Spool_Release();
        SetLastError(error);
        return FALSE;
    }
    SpoolSigpipeGuard guard;
    if (printer->bytesWritten == 0) {
        // The server takes no empty document; an empty document has nothing to print, so its
        // job is dropped and the document counts as done.
        Spool_CancelDocument(printer);
        EndDocumentState(printer);
        Spool_Release();
        return TRUE;
    }
    char resource[1024];
    if (!SendGathered(printer)) {
        Spool_CancelDocument(printer);
        error = ERROR_WRITE_FAULT;
    } else if (!Spool_DestAddress(printer->dest, resource, sizeof resource)) {
        Spool_CancelDocument(printer);
        error = ERROR_CAN_NOT_COMPLETE;
    } else {
        // The server answers the document once it has all of it.
        ippDelete(cupsGetResponse(printer->http, resource));
        ipp_status_t status = cupsLastError();
        if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
            Spool_CancelDocument(printer);
            error = Spool_ErrorFromStatus(status);
        } else {
            // The document is whole: from here on, the end of the process leaves the job to the
            // release, never cancelling a page that may already be printing.
            Spool_ForgetOpenJob(printer);
            if ((error = ReleaseJob(printer->http, printer)) != 0) Spool_CancelDocument(printer);
        }
    }
    EndDocumentState(printer);
    Spool_Release();
    if (error) SetLastError(error);
    return error ? FALSE : TRUE;
}
