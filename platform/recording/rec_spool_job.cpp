// The recording platform's print spooler, document side: each document captured write by
// write, with its pages, from StartDocPrinterA to EndDocPrinter.
#include "platform/recording/rec_internal.h"
#include "platform/recording/rec_spool_internal.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

namespace {

// ERROR_INVALID_LEVEL: StartDocPrinterA with a level it does not take.
const DWORD kErrorInvalidLevel = 124;

// Every call reaches the one shared state record, so the documents and printer handles here are
// the same ones the printer side and the GDI calls use.
RecSpoolState& Spool() { return RecSpool_State(); }

// The open document of a handle, or null with ERROR_SPL_NO_STARTDOC. Lock held by the caller.
RecDocument* OpenDocumentLocked(RecSpoolState& s, RecPrinterHandle& h) {
    if (h.document < 0) {
        Rec_SetLastErrorQuietly(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    // The handle keeps an index because documents can grow and move its elements; the pointer
    // returned here stays good only while the caller holds the lock and adds no document.
    return &s.documents[static_cast<size_t>(h.document)];
}

}  // namespace

extern "C" DWORD WINAPI StartDocPrinterA(HANDLE h, DWORD level, LPBYTE info) {
    const DOC_INFO_1A* di = reinterpret_cast<const DOC_INFO_1A*>(info);
    std::string args = Rec_Ptr(h) + ", " + Rec_Num(level) + ", ";
    if (di && level == 1)
        args += "{" + Rec_Text(di->pDocName) + ", " + Rec_Text(di->pOutputFile) + ", " + Rec_Text(di->pDatatype) + "}";
    else
        args += Rec_Ptr(info);
    Rec_Log("StartDocPrinterA", args);
    // The call is logged before a scripted failure is checked, so a call made to fail still shows
    // in the log; such a failure changes no state.
    if (Rec_ShouldFail("StartDocPrinterA")) return 0;
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecSpoolState& s = Spool();
    // Checks run in a fixed order, and the last error is the first rule broken: unknown handle,
    // level other than 1, null info, a document already open on the handle, then a datatype other
    // than RAW (any case; null is taken).
    RecPrinterHandle* record = RecSpool_FindHandleLocked(s, h, "StartDocPrinterA");
    if (!record) return 0;
    if (level != 1) {
        Rec_SetLastErrorQuietly(kErrorInvalidLevel);
        return 0;
    }
    if (!di) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (record->document >= 0) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_STATE);
        return 0;
    }
    if (di->pDatatype && !RecInternal_SameName(di->pDatatype, "RAW")) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_DATATYPE);
        return 0;
    }
    RecDocument d;
    d.printer = record->printer;
    // Identifiers advance only on success; after RecPrinter_SetNextJobId(7) the next two documents
    // get 7 and 8.
    d.jobId = s.nextJobId++;
    d.docName = RecSpool_OptText(di->pDocName);
    d.outputFile = RecSpool_OptText(di->pOutputFile);
    d.datatype = RecSpool_OptText(di->pDatatype);
    d.pagesStarted = 0;
    d.pagesEnded = 0;
    d.pageOpen = false;
    d.ended = false;
    d.abandoned = false;
    s.documents.push_back(d);
    // The documents list only grows between resets, so this index stays valid after the document
    // ends or its handle is closed.
    record->document = static_cast<int>(s.documents.size() - 1);
    return d.jobId;
}

extern "C" BOOL WINAPI StartPagePrinter(HANDLE h) {
    Rec_Log("StartPagePrinter", Rec_Ptr(h));
    if (Rec_ShouldFail("StartPagePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecPrinterHandle* record = RecSpool_FindHandleLocked(Spool(), h, "StartPagePrinter");
    RecDocument* d = record ? OpenDocumentLocked(Spool(), *record) : nullptr;
    if (!d) return FALSE;
    // Pages do not nest: a second start before EndPagePrinter is refused with
    // ERROR_INVALID_PRINTER_STATE and leaves pagesStarted unchanged.
    if (d->pageOpen) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_STATE);
        return FALSE;
    }
    d->pageOpen = true;
    ++d->pagesStarted;
    return TRUE;
}

extern "C" BOOL WINAPI WritePrinter(HANDLE h, LPVOID buffer, DWORD count, LPDWORD written) {
    Rec_Log("WritePrinter", Rec_Ptr(h) + ", " + Rec_Ptr(buffer) + ", " + Rec_Num(count) + ", " + Rec_Ptr(written));
    // Zeroed before any check, so every refusal below leaves the caller's count at 0.
    if (written) *written = 0;
    if (Rec_ShouldFail("WritePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecSpoolState& s = Spool();
    RecPrinterHandle* record = RecSpool_FindHandleLocked(s, h, "WritePrinter");
    RecDocument* d = record ? OpenDocumentLocked(s, *record) : nullptr;
    if (!d) return FALSE;
    // A missing document is reported before bad arguments; a null buffer is taken only with a zero
    // count, which records an empty write.
    if (!written || (!buffer && count > 0)) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD take = count;
    // A short write: with a limit of 10, a 25-byte call records and reports 10 bytes and still
    // returns TRUE; a limit of 0 records empty writes.
    if (s.writeLimit >= 0 && take > static_cast<DWORD>(s.writeLimit)) take = static_cast<DWORD>(s.writeLimit);
    d->writes.push_back(std::string(static_cast<const char*>(buffer), take));
    // Writes outside a page are accepted too; this flag shows tests where each write fell.
    d->writesInPage.push_back(d->pageOpen);
    *written = take;
    return TRUE;
}

extern "C" BOOL WINAPI EndPagePrinter(HANDLE h) {
    Rec_Log("EndPagePrinter", Rec_Ptr(h));
    if (Rec_ShouldFail("EndPagePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecPrinterHandle* record = RecSpool_FindHandleLocked(Spool(), h, "EndPagePrinter");
    RecDocument* d = record ? OpenDocumentLocked(Spool(), *record) : nullptr;
    if (!d) return FALSE;
    if (!d->pageOpen) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_STATE);
        return FALSE;
    }
    d->pageOpen = false;
    ++d->pagesEnded;
    return TRUE;
}

extern "C" BOOL WINAPI EndDocPrinter(HANDLE h) {
    Rec_Log("EndDocPrinter", Rec_Ptr(h));
    if (Rec_ShouldFail("EndDocPrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecPrinterHandle* record = RecSpool_FindHandleLocked(Spool(), h, "EndDocPrinter");
    RecDocument* d = record ? OpenDocumentLocked(Spool(), *record) : nullptr;
    if (!d) return FALSE;
    // An open page is closed without counting it in pagesEnded, so an ended document may have
    // pagesStarted above pagesEnded.
    d->pageOpen = false;
    d->ended = true;
    // Clearing the slot lets the handle start another document; a second EndDocPrinter now fails
    // with ERROR_SPL_NO_STARTDOC.
    record->document = -1;
    return TRUE;
}
