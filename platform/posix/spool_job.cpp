// RAW documents on the print server. A document is one server job in the raw format: the job
// is created held and its single document started by StartDocPrinterA, every WritePrinter sends
// its bytes unchanged and in order on the document's own connection, and EndDocPrinter finishes
// the document and then releases the job to print. A document that fails on the way, or is
// closed unfinished, is cancelled; one cut off with the process (a signal, a lost connection)
// stays held on the server. Either way it never prints in part.
#include <string.h>
#include <strings.h>

#include "platform/posix/spool_internal.h"

namespace {

// Windows' last-error value for an unknown structure level.
const DWORD kErrorInvalidLevel = 124;

// Forgets the document of a handle and its connection.
void EndDocumentState(SpoolPrinter* printer) {
    if (printer->http) {
        httpClose(printer->http);
        printer->http = nullptr;
    }
    printer->documentOpen = false;
    printer->documentFailed = false;
    printer->pageOpen = false;
    printer->jobId = 0;
    printer->bytesSent = 0;
}

// Asks the server to release the document's held job to print; returns 0 when it did, or the
// last-error value for the refusal. A job that is no longer held was cancelled or aborted while
// it was written (someone cancelled it), so it is reported as cancelled.
DWORD ReleaseJob(http_t* http, const SpoolPrinter* printer) {
    const char* uri = cupsGetOption("printer-uri-supported", printer->dest->num_options, printer->dest->options);
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (!uri || httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof scheme, user, sizeof user, host,
                                sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return ERROR_CAN_NOT_COMPLETE;
    ipp_t* request = ippNewRequest(IPP_OP_RELEASE_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", printer->jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    ippDelete(cupsDoRequest(http, request, resource));
    ipp_status_t status = cupsLastError();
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
    } else if (!printer->info) {
        error = ERROR_NOT_READY;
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
    int jobId = 0;
    // Held until EndDocPrinter releases it, so that a document cut off midway never prints.
    cups_option_t hold = {const_cast<char*>("job-hold-until"), const_cast<char*>("indefinite")};
    ipp_status_t status = cupsCreateDestJob(http, printer->dest, printer->info, &jobId, title, 1, &hold);
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || jobId <= 0) {
        httpClose(http);
        Spool_Release();
        SetLastError(jobId <= 0 && status <= IPP_STATUS_OK_EVENTS_COMPLETE ? ERROR_CAN_NOT_COMPLETE
                                                                         : Spool_ErrorFromStatus(status));
        return 0;
    }
    http_status_t started = cupsStartDestDocument(http, printer->dest, printer->info, jobId, title,
                                                  CUPS_FORMAT_RAW, 0, nullptr, 1);
    printer->http = http;
    printer->jobId = jobId;
    printer->documentOpen = true;
    printer->documentFailed = false;
    printer->pageOpen = false;
    printer->bytesSent = 0;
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
    SpoolSigpipeGuard guard;
    // The bytes count as written only once they have left for the server: the chunk is flushed.
    bool sent = cupsWriteRequestData(printer->http, static_cast<const char*>(pBuf), cbBuf) ==
                    HTTP_STATUS_CONTINUE &&
                httpFlushWrite(printer->http) >= 0;
    if (!sent) {
        Spool_CancelDocument(printer);
        Spool_Release();
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    *pcWritten = cbBuf;
    printer->bytesSent += cbBuf;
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
    if (printer->bytesSent == 0) {
        // The server takes no empty document; an empty document has nothing to print, so its
        // job is dropped and the document counts as done.
        Spool_CancelDocument(printer);
        EndDocumentState(printer);
        Spool_Release();
        return TRUE;
    }
    ipp_status_t status = cupsFinishDestDocument(printer->http, printer->dest, printer->info);
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) {
        Spool_CancelDocument(printer);
        error = Spool_ErrorFromStatus(status);
    } else if ((error = ReleaseJob(printer->http, printer)) != 0) {
        Spool_CancelDocument(printer);
    }
    EndDocumentState(printer);
    Spool_Release();
    if (error) SetLastError(error);
    return error ? FALSE : TRUE;
}
