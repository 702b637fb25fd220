// What the spooler, GDI and system parts of the POSIX platform share: bounded connections to
// the print server and the facts the server reports about one destination.
#ifndef PRINTERTEST_PLATFORM_POSIX_SPOOL_INTERNAL_H
#define PRINTERTEST_PLATFORM_POSIX_SPOOL_INTERNAL_H

#include <cups/cups.h>
#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/winapi.h"

// How long a connection to the print server may take to open, in milliseconds.
#define SPOOL_CONNECT_TIMEOUT_MS 3000
// How long one read or write on an open connection may wait, in seconds.
#define SPOOL_IO_TIMEOUT_SECONDS 10.0
// How long one exchange with the print server may take as a whole, in seconds: the request
// sent and the whole answer read, however the server spaces out what it sends.
#define SPOOL_EXCHANGE_SECONDS 8.0
// How long the cancel of a failed document may take, its connection included, in milliseconds.
#define SPOOL_CANCEL_TIMEOUT_MS 3000

// The job attribute each Create-Job sets to a tag of its own (Spool_NewRequestTag), which the
// server keeps with the job: a job whose creation was never answered is found by it.
#define SPOOL_TAG_ATTRIBUTE "printertest-request"

// Most bytes WritePrinter gathers before it sends them to the server as one chunk.
#define SPOOL_CHUNK_BYTES 16384

// What the print server reports of one destination's page and resolution.
struct SpoolPrinterFacts {
    int dpiX;             // horizontal resolution in dots per inch; 0 when none is reported
    int dpiY;             // vertical resolution in dots per inch; 0 when none is reported
    int paperWidth;       // default media width in hundredths of a millimetre; 0 when unknown
    int paperLength;      // default media length in hundredths of a millimetre; 0 when unknown
    int printableWidth;   // that width less the side margins; 0 when unknown
    int printableLength;  // that length less the top and bottom margins; 0 when unknown
};

// Seconds on a monotonic clock, for the spooler's short-lived kept answers and connections.
double Spool_MonotonicSeconds(void);

// Changes the waits above; 0 restores a default. ioSeconds bounds each read or write and each
// whole exchange alike. For tests of a server that never answers.
void Spool_SetTimeouts(int connectMilliseconds, double ioSeconds);

// Changes how long a connection left open by one call may serve the next; 0 restores the
// default. For tests that must change the server between two calls, however long that takes.
void Spool_SetIdleConnectionSeconds(double seconds);

// Splits a printer name into its queue and instance ("queue" or "queue/instance"); false, with
// both left empty, for a name that is neither (an empty queue or instance, a second "/").
bool Spool_SplitPrinterName(const char* name, std::string* queue, std::string* instance);

// Sends a request (taken over) to resource on the connection and reads the whole answer,
// together within seconds (0: the exchange bound in force), whatever the server sends or fails
// to send; traces it. Returns the answer (null when there is none) with cupsLastError() set;
// after a server that ran out of time, Spool_GaveUp() is true and the connection unusable.
ipp_t* Spool_Exchange(http_t* http, ipp_t* request, const char* resource, double seconds = 0);

// Starts a request whose document follows in chunks (cupsSendRequest), within the exchange
// bound; the request is the caller's. Returns the HTTP status of the start.
http_status_t Spool_StartStreamedRequest(http_t* http, ipp_t* request, const char* resource);

// Sends one chunk of a streamed document and waits until it has left, within the read/write
// bound; false when the connection failed or ran out of time.
bool Spool_SendChunk(http_t* http, const char* bytes, size_t length);

// Reads the answer to a streamed request once its document is whole, within the exchange bound,
// and traces the request as operation (whose target was target); returns the status.
ipp_status_t Spool_FinishStreamedRequest(http_t* http, const char* resource, const char* operation, const char* target,
                                         double startedAt);

// True when this thread's last exchange or wait on the server was given up for taking too long.
bool Spool_GaveUp(void);

// Opens a connection to the print server the environment names (CUPS_SERVER, client.conf),
// waiting at most SPOOL_CONNECT_TIMEOUT_MS, and later at most SPOOL_IO_TIMEOUT_SECONDS for each
// read or write on it; on failure returns null with *error set. A connection that this thread
// left open a moment ago with Spool_Disconnect is reused instead, while the server still has it
// open, so that the calls of one print share one connection.
http_t* Spool_Connect(DWORD* error);

// Opens a new connection to the print server as Spool_Connect does, with waits of its own:
// at most connectMilliseconds to open it and ioSeconds for each read or write on it; on failure
// returns null with *error set.
http_t* Spool_ConnectWithin(int connectMilliseconds, double ioSeconds, DWORD* error);

// Ends the caller's use of a connection: closes it, or when reusable and its last request was
// answered in time, leaves it open for the thread's next Spool_Connect (closing any other left
// open before).
void Spool_Disconnect(http_t* http, bool reusable);

// Finds the default printer's name ("queue" or "queue/instance"), chosen as the print
// commands choose it: LPDEST, PRINTER, the user's and then the system's lpoptions, else the
// server's default; one request on this connection confirms it. Returns false with *error set
// (ERROR_FILE_NOT_FOUND when there is none, ERROR_NOT_READY when the server cannot be asked).
bool Spool_FindDefaultName(http_t* http, std::string* name, DWORD* error);

// Asks the server, in one request on this connection, for a printer by its printer name
// ("queue" or "queue/instance"): its state, its address and its facts, with the user's own
// options for it (lpoptions) over the server's defaults. On success *dest is the destination
// (freed with cupsFreeDests(1, dest)); on failure returns false with *error set
// (ERROR_INVALID_PRINTER_NAME, ERROR_NOT_READY when the server did not answer in time or
// cannot be reached, or the refusal's own value).
bool Spool_DescribePrinter(http_t* http, const char* name, cups_dest_t** dest, SpoolPrinterFacts* facts, DWORD* error);

// Looks up a printer by name on its own short connection and reads its facts; returns false
// with *error set when the printer is unknown or the server cannot be asked.
bool Spool_LookUpPrinter(const char* name, SpoolPrinterFacts* facts, DWORD* error);

// The destination's printer address (printer-uri-supported), with its path part copied to
// resource; null when the destination has none or it is malformed.
const char* Spool_DestAddress(const cups_dest_t* dest, char* resource, size_t size);

// Sends a request about one job of the destination (job-id and the requesting user are added)
// within seconds (0: the exchange bound) and returns the server's status;
// IPP_STATUS_ERROR_INTERNAL when the destination has no address.
ipp_status_t Spool_JobRequest(http_t* http, const cups_dest_t* dest, ipp_op_t operation, int jobId, double seconds = 0);

// Starts a request of the operation with its target and requester: printer-uri when uri is not
// null, job-id when jobId is above 0, then requesting-user-name (user). The caller adds the
// rest and sends it.
ipp_t* Spool_NewRequest(ipp_op_t operation, const char* uri, int jobId, const char* user);

// Sends a request about one job of the printer at uri (its path part is resource) on behalf of
// user, within seconds (0: the exchange bound), and returns the server's status.
ipp_status_t Spool_JobRequestAt(http_t* http, const char* uri, const char* resource, const char* user,
                                ipp_op_t operation, int jobId, double seconds = 0);

// Maps a failed request's status to the last-error value it means to a Windows program.
DWORD Spool_ErrorFromStatus(ipp_status_t status);

// Keeps SIGPIPE from ending the process while the calling thread writes to a connection the
// server may have closed; a broken connection then shows as a failed write instead.
struct SpoolSigpipeGuard {
    sigset_t previousMask;  // the thread's signal mask before the guard
    bool wasPending;        // a SIGPIPE was already pending for the thread before the guard
    SpoolSigpipeGuard();
    ~SpoolSigpipeGuard();
};

// One open printer handle: a destination on the print server and its current document.
struct SpoolPrinter {
    char* name;                       // the printer name the handle was opened with (owned)
    cups_dest_t* dest;                // the destination, as the server described it at open (owned)
    SpoolPrinterFacts facts;          // resolution and media the server reported at open
    http_t* http;                     // connection carrying the open document; null when there is none
    int jobId;                        // server job of the open document
    unsigned long long bytesWritten;  // bytes WritePrinter has taken for the open document
    char* gathered;                   // bytes taken but not yet sent, up to SPOOL_CHUNK_BYTES (owned)
    size_t gatheredLength;            // how many bytes gathered holds
    double connectionCheckedAt;       // monotonic seconds of the last look at the document's connection
    double documentStartedAt;         // monotonic seconds when the open document's stream was started
    bool documentOpen;                // StartDocPrinterA succeeded and EndDocPrinter has not run yet
    bool pageOpen;                    // StartPagePrinter was called and EndPagePrinter not yet
    bool documentFailed;              // the open document's job was cancelled after a failure
};

// The spooler's handle table locked for one call, and the live printer behind a handle: printer
// is null (table not locked, last-error ERROR_INVALID_HANDLE) for a handle that is not open, and
// otherwise stays valid, the table locked, until the guard goes.
struct SpoolHandleLock {
    std::unique_lock<std::mutex> held;  // the table's lock, owned while printer is not null
    SpoolPrinter* printer;              // the printer behind the handle; null when none
    explicit SpoolHandleLock(HANDLE handle);
    // Forgets the handle for good: the table no longer lists it (the record stays the caller's).
    void Remove(HANDLE handle);
};
// Copies the facts that an open handle of exactly this printer name read from the server;
// false when no handle of the name is open.
bool Spool_FactsOfOpenPrinter(const char* name, SpoolPrinterFacts* facts);
// Cancels the handle's open document so that nothing of it is printed: drops the connection
// mid-document and asks the server, on a fresh connection, to cancel the job. The document
// stays open, failed, until EndDocPrinter or ClosePrinter.
void Spool_CancelDocument(SpoolPrinter* printer);

// A job of the user's that the server listed: its number, state and the tag its Create-Job set.
struct SpoolListedJob {
    int jobId;        // the server's job
    int state;        // its job-state (IPP_JSTATE_HELD, ...)
    std::string tag;  // the value of SPOOL_TAG_ATTRIBUTE; empty when the job has none
};

// A new tag for one Create-Job: unique to this process and to the request.
std::string Spool_NewRequestTag(void);

// Asks the server, within seconds, for the state of one job of the printer at uri (path part
// resource) on behalf of user; returns its job-state, or 0 when the server did not say.
int Spool_AskJobState(http_t* http, const char* uri, const char* resource, const char* user, int jobId, double seconds);

// Lists, within seconds, the user's jobs on the printer at uri that have not ended, each with
// its state and tag; false when the server did not answer with a list.
bool Spool_ListOwnJobs(http_t* http, const char* uri, const char* resource, const char* user, double seconds,
                       std::vector<SpoolListedJob>* jobs);

// Cancels one job on a connection of its own (opened within the time left) when the server says
// it is still held, by monotonic seconds deadline; a job released, printing or ended is left as
// it is. Returns true when the job was cancelled or is known to be no longer held.
bool Spool_CancelIfHeld(const char* uri, const char* resource, const char* user, int jobId, double deadline);

// The monotonic seconds by which a step that may take seconds from now must end: that, or the
// deadline of the end of the process once it has begun, whichever comes first.
double Spool_StepDeadline(double seconds);

// Notes that the handle is about to ask the server for a job whose Create-Job carries tag, so
// that the end of the process waits for the answer (and the job's cancel) before it ends and,
// meanwhile, looks for the job by its tag; false when the process is already ending, and no job
// may then be asked for. Each true is matched by Spool_NoteOpenJob or Spool_EndJobCreation.
bool Spool_BeginJobCreation(const SpoolPrinter* printer, const std::string& tag);
// Ends a creation noted by Spool_BeginJobCreation that made no job (or whose job was dropped);
// lost: the request went unanswered and its job was not found, so the end of the process looks
// for it again by its tag.
void Spool_EndJobCreation(const std::string& tag, bool lost);
// Ends a creation with the handle's newly created job, noted as open until its document is
// whole so that the end of the process can cancel it; false when the process is already ending,
// and the job is then the caller's to cancel before it calls Spool_EndJobCreation.
bool Spool_NoteOpenJob(const SpoolPrinter* printer, const std::string& tag, int jobId);
// Notes that the handle's job has its whole document and waits for its release: the end of the
// process releases it rather than cancelling it, so that a whole page is never lost or held.
// Returns false once the end of the process has begun: it has already chosen what to do with
// the job, and the caller must then neither release nor cancel it.
bool Spool_NoteWholeJob(const SpoolPrinter* printer);
// Takes the handle's whole job back from the end of the process after its release failed, so
// that the caller alone decides its fate (Spool_CancelIfHeld), and the end of the process waits
// for that; false once the end has begun (it releases the job). Each true is matched by
// Spool_EndClaim.
bool Spool_ClaimWholeJob(const SpoolPrinter* printer);
// Ends a claim of Spool_ClaimWholeJob.
void Spool_EndClaim(void);
// Forgets the handle's noted job, if any: it was released or has ended.
void Spool_ForgetOpenJob(const SpoolPrinter* printer);

#endif
