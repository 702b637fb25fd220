// The recording platform's print spooler and GDI: known printers and the default printer,
// printer handles with their documents captured write by write, and DCs, pens and brushes on
// the GDI model.
#include "tests/recording/rec_printer.h"

#include "platform/model/gdi_model.h"
#include "tests/recording/rec_printer_internal.h"
#include "tests/recording/recording.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

namespace {

// Handle kind under which printer handles are kept in the core's books.
const char kPrinterKind[] = "printer";
// The printer every reset starts with.
const char kStartPrinter[] = "Receipt Printer";
// Size of the device-mode record without the driver's private bytes.
const LONG kDevModeRecordSize = static_cast<LONG>(sizeof(DEVMODEA));
// ERROR_INVALID_LEVEL: StartDocPrinterA with a level it does not take.
const DWORD kErrorInvalidLevel = 124;

// One open printer handle.
struct RecPrinterHandle {
    std::string printer;  // name it was opened with
    int document = -1;    // index of its open document in the list, -1 when none
    // DocumentPropertiesA sets this when asked for a size (mode 0). Later fill calls on the same
    // handle write this many bytes, so a buffer sized from that answer still fits if the printer's
    // size is changed afterwards.
    LONG reportedSize = 0;  // size the last size query on this handle reported
};

// Everything the spooler and GDI half keeps.
struct RecSpoolState {
    std::recursive_mutex lock;                      // guards every field
    // Keys are upper-cased, so OpenPrinterA, CreateDCA and DocumentPropertiesA find a printer
    // whatever case the caller uses.
    std::map<std::string, LONG> printers;           // upper-case name -> device-mode size
    std::map<std::string, std::string> printerNames;  // upper-case name -> name as added
    // Kept apart from defaultName so that RecPrinter_SetDefault(nullptr) can mean "no default".
    // GetDefaultPrinterA then fails with ERROR_FILE_NOT_FOUND.
    bool hasDefault = true;                         // a default printer is set
    std::string defaultName = kStartPrinter;        // its name
    BYTE fillByte = 0x5A;                           // driver-extra fill byte
    bool createDCWorks = true;                      // CreateDCA succeeds
    int dpiX = 203;                                 // resolution of new DCs
    int dpiY = 203;
    // WritePrinter stores min(count, writeLimit) bytes and reports that count. For example, with a
    // limit of 10, a 25-byte write records 10 bytes and sets *written to 10. Any negative value
    // disables the cap.
    int32_t writeLimit = -1;                        // cap on each write, -1 none
    DWORD nextJobId = 1;                            // id of the next document
    // Spool-wide, unlike the per-handle reportedSize. CreateDCA uses it to bound how many
    // device-mode bytes it copies from the caller's buffer.
    LONG lastReportedSize = 0;                      // size the last size query reported
    std::map<HANDLE, RecPrinterHandle> handles;     // live printer handles
    // Lets findHandleLocked tell use after close, which fails the test, apart from a handle that
    // was never made.
    std::set<HANDLE> closedHandles;                 // printer handles closed since the reset
    // Handles refer to entries by index, not pointer, because push_back may move the elements.
    // Entries stay until the next reset, so a closed handle's document is still inspectable.
    std::vector<RecDocument> documents;             // every document, in order
    std::vector<RecDCCreate> dcs;                   // successful CreateDCA calls
    std::vector<RecPenCreate> pens;                 // successful ExtCreatePen calls
    // Holds the pen a DC had when CreateDCA made it. RecPrinter_SelectedPen treats that pen as
    // "nothing selected".
    std::map<uintptr_t, uintptr_t> stockOf;         // DC id -> its stock pen id
    std::map<uintptr_t, uintptr_t> stockBrushOf;    // DC id -> its stock brush id
};

// A function-local static is built on first use. The state therefore exists before
// registerSpoolReset's constructor calls resetSpool, whatever the static-initialisation order
// across files.
RecSpoolState& spool() {
    static RecSpoolState s;
    return s;
}

// Adding a name that exists in any case overwrites both its size and the stored spelling.
void addPrinterLocked(RecSpoolState& s, const char* name, LONG size) {
    s.printers[RecInternal_Upper(name)] = size;
    s.printerNames[RecInternal_Upper(name)] = name;
}

// Returns every field to its declared starting value and clears the GDI model, all under the lock
// so a reset cannot interleave with an API call.
void resetSpool() {
    RecSpoolState& s = spool();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.printers.clear();
    s.printerNames.clear();
    // The start printer reports sizeof(DEVMODEA) + 64, so DocumentPropertiesA gives it 64
    // driver-extra bytes.
    addPrinterLocked(s, kStartPrinter, kDevModeRecordSize + 64);
    s.hasDefault = true;
    s.defaultName = kStartPrinter;
    s.fillByte = 0x5A;
    s.createDCWorks = true;
    s.dpiX = 203;
    s.dpiY = 203;
    s.writeLimit = -1;
    s.nextJobId = 1;
    s.lastReportedSize = 0;
    s.handles.clear();
    s.closedHandles.clear();
    s.documents.clear();
    s.dcs.clear();
    s.pens.clear();
    s.stockOf.clear();
    s.stockBrushOf.clear();
    GdiModel_Reset();
}

// Registers the reset hook when the test program starts.
struct RegisterSpoolReset {
    // Registers for every later reset and also runs one now. Without that run the printers map
    // would stay empty until the first reset.
    RegisterSpoolReset() {
        Rec_OnReset(resetSpool);
        resetSpool();
    }
} registerSpoolReset;

// Keeps a null pointer distinct from an empty string, so recordings show whether the caller passed
// a string at all.
std::optional<std::string> optText(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

// Finds the live handle's record; a handle that was closed earlier fails the test, a null or
// unknown one only fails the call. Sets ERROR_INVALID_HANDLE when there is no record. The lock
// is held by the caller.
RecPrinterHandle* findHandleLocked(RecSpoolState& s, HANDLE h, const char* call) {
    auto it = s.handles.find(h);
    if (it != s.handles.end()) return &it->second;
    // The null check means a null handle only fails the call, even though it can never be in
    // closedHandles.
    if (h && s.closedHandles.count(h))
        ADD_FAILURE() << call << " on printer handle " << Rec_Ptr(h) << ", which was closed";
    Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
    return nullptr;
}

// The open document of a handle, or null with ERROR_SPL_NO_STARTDOC. Lock held by the caller.
RecDocument* openDocumentLocked(RecSpoolState& s, RecPrinterHandle& h) {
    // The index is -1 whenever no document is open. StartDocPrinterA sets it and EndDocPrinter
    // clears it.
    if (h.document < 0) {
        Rec_SetLastErrorQuietly(ERROR_SPL_NO_STARTDOC);
        return nullptr;
    }
    return &s.documents[static_cast<size_t>(h.document)];
}

// The HDC and HGDIOBJ values handed out are model ids cast to pointers. This reverses that cast
// for model lookups.
uintptr_t gdiId(const void* h) { return reinterpret_cast<uintptr_t>(h); }

// True when the id is a DC of the model.
bool isDC(uintptr_t id) {
    GdiObjectInfo* info = GdiModel_Find(id);
    return info && info->kind == GdiKind_DC;
}

// "%#lx" adds a 0x prefix: 24 prints as 0x18, but zero prints as plain 0.
std::string hex(unsigned long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%#lx", v);
    return buf;
}

}  // namespace

// Concatenates the writes in order, so a stream split across several WritePrinter calls compares
// as one. The per-write boundaries remain in writes.
std::string RecDocument::Bytes() const {
    std::string all;
    for (const std::string& w : writes) all += w;
    return all;
}

// ---- Scripting ------------------------------------------------------------------------------

void RecPrinter_AddPrinter(const char* name, LONG devModeSize) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    addPrinterLocked(spool(), name, devModeSize);
}

// Handles already opened on the name stay open. DocumentPropertiesA on them then fails with
// ERROR_INVALID_PRINTER_NAME.
void RecPrinter_RemovePrinter(const char* name) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    spool().printers.erase(RecInternal_Upper(name));
    spool().printerNames.erase(RecInternal_Upper(name));
}

// The name is not checked against the known printers, so the default may name a printer that
// OpenPrinterA rejects.
void RecPrinter_SetDefault(const char* name) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    spool().hasDefault = name != nullptr;
    spool().defaultName = name ? name : "";
}

// Handles that have already asked for a size keep filling with their earlier answer; only new size
// queries see the change.
void RecPrinter_SetDevModeSize(const char* name, LONG size) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    auto it = spool().printers.find(RecInternal_Upper(name));
    if (it == spool().printers.end()) {
        ADD_FAILURE() << "RecPrinter_SetDevModeSize: no printer named " << name;
        return;
    }
    it->second = size;
}

void RecPrinter_SetDevModeFillByte(BYTE value) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    spool().fillByte = value;
}

void RecPrinter_SetCreateDCWorks(bool works) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    spool().createDCWorks = works;
}

void RecPrinter_SetLogPixels(int x, int y) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    spool().dpiX = x;
    spool().dpiY = y;
}

void RecPrinter_SetWriteLimit(int32_t maxBytes) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    spool().writeLimit = maxBytes;
}

// The next StartDocPrinterA returns this id, and each later document counts up from it.
void RecPrinter_SetNextJobId(DWORD id) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    spool().nextJobId = id;
}

// Returns a copy under the lock, so later calls do not change what the test holds.
std::vector<RecDocument> RecPrinter_Documents(void) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    return spool().documents;
}

std::vector<RecDCCreate> RecPrinter_DCsCreated(void) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    return spool().dcs;
}

std::vector<RecPenCreate> RecPrinter_PensCreated(void) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    return spool().pens;
}

// Counted in the core's books under the printer kind, not from the handles map.
int RecPrinter_OpenPrinters(void) { return Rec_LiveCount(kPrinterKind); }
int RecPrinter_LiveDCs(void) { return GdiModel_Count(GdiKind_DC); }
int RecPrinter_LivePens(void) { return GdiModel_Count(GdiKind_Pen); }
int RecPrinter_LiveBrushes(void) { return GdiModel_Count(GdiKind_Brush); }

HPEN RecPrinter_SelectedPen(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    GdiObjectInfo* info = GdiModel_Find(gdiId(dc));
    // Returns null both for a non-DC and for a DC still holding the stock pen it was created with.
    if (!info || info->kind != GdiKind_DC || spool().stockOf[gdiId(dc)] == info->pen) return nullptr;
    return reinterpret_cast<HPEN>(info->pen);
}

HBRUSH RecPrinter_SelectedBrush(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    GdiObjectInfo* info = GdiModel_Find(gdiId(dc));
    if (!info || info->kind != GdiKind_DC || spool().stockBrushOf[gdiId(dc)] == info->brush)
        return nullptr;
    return reinterpret_cast<HBRUSH>(info->brush);
}

UINT RecPrinter_TextAlign(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    GdiObjectInfo* info = GdiModel_Find(gdiId(dc));
    // An unknown DC also yields 0, which cannot be told apart from an alignment of 0.
    return info && info->kind == GdiKind_DC ? info->textAlign : 0;
}

int RecPrinter_BkMode(HDC dc) {
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    GdiObjectInfo* info = GdiModel_Find(gdiId(dc));
    return info && info->kind == GdiKind_DC ? info->bkMode : 0;
}

// ---- Spooler --------------------------------------------------------------------------------

extern "C" BOOL WINAPI GetDefaultPrinterA(LPSTR buffer, LPDWORD size) {
    // The call is logged before the failure check, so calls made to fail still appear in the log.
    Rec_Log("GetDefaultPrinterA", Rec_Ptr(buffer) + ", " + (size ? Rec_Num(*size) : "NULL"));
    if (Rec_ShouldFail("GetDefaultPrinterA")) return FALSE;
    if (!size) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    if (!spool().hasDefault) {
        Rec_SetLastErrorQuietly(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::string& name = spool().defaultName;
    // The count includes the terminator: "Receipt Printer" has 15 characters, so needed is 16. A
    // *size of 15 gets ERROR_INSUFFICIENT_BUFFER and *size becomes 16.
    DWORD needed = static_cast<DWORD>(name.size() + 1);
    // A null buffer is the size-query form; it takes the same path as a too-small buffer.
    if (!buffer || *size < needed) {
        *size = needed;
        Rec_SetLastErrorQuietly(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), needed);
    *size = needed;
    return TRUE;
}

extern "C" BOOL WINAPI OpenPrinterA(LPSTR name, LPHANDLE handle, LPPRINTER_DEFAULTSA defaults) {
    Rec_Log("OpenPrinterA", Rec_Text(name) + ", " + Rec_Ptr(handle) + ", " + Rec_Ptr(defaults));
    if (Rec_ShouldFail("OpenPrinterA")) return FALSE;
    // The out-pointer is checked before the lock; a null or unknown name fails after it with
    // ERROR_INVALID_PRINTER_NAME.
    if (!handle) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    if (!name || !spool().printers.count(RecInternal_Upper(name))) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    HANDLE h = Rec_NewHandle(kPrinterKind);
    RecPrinterHandle record;
    // Stores the name as the caller spelled it. Later lookups upper-case it again.
    record.printer = name;
    spool().handles[h] = record;
    *handle = h;
    return TRUE;
}

// Closing a handle that still has an open document marks that document abandoned and not ended.
// The document stays in the list.
extern "C" BOOL WINAPI ClosePrinter(HANDLE h) {
    Rec_Log("ClosePrinter", Rec_Ptr(h));
    if (Rec_ShouldFail("ClosePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecSpoolState& s = spool();
    auto it = s.handles.find(h);
    if (it == s.handles.end()) {
        // The core is told about the bad release before the call reports ERROR_INVALID_HANDLE.
        Rec_ReleaseHandle(kPrinterKind, h);  // fails the test: twice, or never made
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (it->second.document >= 0) {
        RecDocument& d = s.documents[static_cast<size_t>(it->second.document)];
        d.abandoned = true;
        d.pageOpen = false;
    }
    s.handles.erase(it);
    // Remembered so that later calls on this handle fail the test instead of only failing the
    // call.
    s.closedHandles.insert(h);
    Rec_ReleaseHandle(kPrinterKind, h);
    return TRUE;
}

// Mode 0 is the size query: it returns the printer's current size and records it both on the
// handle and spool-wide. Any other mode returns 1 and writes output only when DM_OUT_BUFFER is
// set; the input record is not read.
extern "C" LONG WINAPI DocumentPropertiesA(HWND window, HANDLE h, LPSTR deviceName,
                                           PDEVMODEA output, PDEVMODEA input, DWORD mode) {
    Rec_Log("DocumentPropertiesA", Rec_Ptr(window) + ", " + Rec_Ptr(h) + ", " +
                                       Rec_Text(deviceName) + ", " + Rec_Ptr(output) + ", " +
                                       Rec_Ptr(input) + ", " + Rec_Num(mode));
    if (Rec_ShouldFail("DocumentPropertiesA")) return -1;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecSpoolState& s = spool();
    RecPrinterHandle* record = findHandleLocked(s, h, "DocumentPropertiesA");
    if (!record) return -1;
    auto printer = s.printers.find(RecInternal_Upper(record->printer));
    if (printer == s.printers.end()) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_NAME);
        return -1;
    }
    if (mode == 0) {
        record->reportedSize = printer->second;
        s.lastReportedSize = printer->second;
        return printer->second;
    }
    // The driver fills as much as it told this handle it needs (its current size if not asked).
    LONG size = record->reportedSize > 0 ? record->reportedSize : printer->second;
    if ((mode & DM_OUT_BUFFER) && !output) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if ((mode & DM_OUT_BUFFER) && size > 0) {
        // The driver writes exactly the size it reported: the record, then its private bytes.
        BYTE* out = reinterpret_cast<BYTE*>(output);
        DEVMODEA dm = {};
        // snprintf truncates the name to CCHDEVICENAME - 1 characters and always terminates it.
        std::snprintf(reinterpret_cast<char*>(dm.dmDeviceName), CCHDEVICENAME, "%s",
                      record->printer.c_str());
        dm.dmSpecVersion = DM_SPECVERSION;
        dm.dmSize = static_cast<WORD>(kDevModeRecordSize);
        // For the start printer, size is the record size plus 64, so dmDriverExtra is 64. Sizes at
        // or below the record size give 0 and copy only size bytes of the record.
        dm.dmDriverExtra = static_cast<WORD>(size > kDevModeRecordSize ? size - kDevModeRecordSize : 0);
        std::memcpy(out, &dm, static_cast<size_t>(std::min(size, kDevModeRecordSize)));
        if (size > kDevModeRecordSize)
            std::memset(out + kDevModeRecordSize, s.fillByte,
                        static_cast<size_t>(size - kDevModeRecordSize));
    }
    return 1;  // IDOK
}

extern "C" DWORD WINAPI StartDocPrinterA(HANDLE h, DWORD level, LPBYTE info) {
    // The argument is read as DOC_INFO_1A only when level is 1, so other levels are logged as a
    // bare pointer.
    const DOC_INFO_1A* di = reinterpret_cast<const DOC_INFO_1A*>(info);
    std::string args = Rec_Ptr(h) + ", " + Rec_Num(level) + ", ";
    if (di && level == 1)
        args += "{" + Rec_Text(di->pDocName) + ", " + Rec_Text(di->pOutputFile) + ", " +
                Rec_Text(di->pDatatype) + "}";
    else
        args += Rec_Ptr(info);
    Rec_Log("StartDocPrinterA", args);
    if (Rec_ShouldFail("StartDocPrinterA")) return 0;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecSpoolState& s = spool();
    RecPrinterHandle* record = findHandleLocked(s, h, "StartDocPrinterA");
    if (!record) return 0;
    // Checks run in order: handle, level, info pointer, an already-open document, then datatype.
    // Each failure sets its own error.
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
    // A null datatype is accepted. Any named datatype must match RAW under RecInternal_SameName.
    if (di->pDatatype && !RecInternal_SameName(di->pDatatype, "RAW")) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_DATATYPE);
        return 0;
    }
    RecDocument d;
    d.printer = record->printer;
    // Post-increment: the document gets the current id and the counter moves on for the next one.
    d.jobId = s.nextJobId++;
    d.docName = optText(di->pDocName);
    d.outputFile = optText(di->pOutputFile);
    d.datatype = optText(di->pDatatype);
    d.pagesStarted = 0;
    d.pagesEnded = 0;
    d.pageOpen = false;
    d.ended = false;
    d.abandoned = false;
    s.documents.push_back(d);
    // The index, not a pointer, is stored because later push_backs may move the vector's elements.
    record->document = static_cast<int>(s.documents.size() - 1);
    return d.jobId;
}

extern "C" BOOL WINAPI StartPagePrinter(HANDLE h) {
    Rec_Log("StartPagePrinter", Rec_Ptr(h));
    if (Rec_ShouldFail("StartPagePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecPrinterHandle* record = findHandleLocked(spool(), h, "StartPagePrinter");
    RecDocument* d = record ? openDocumentLocked(spool(), *record) : nullptr;
    if (!d) return FALSE;
    // Pages cannot nest: a second StartPagePrinter before EndPagePrinter fails with
    // ERROR_INVALID_PRINTER_STATE.
    if (d->pageOpen) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_STATE);
        return FALSE;
    }
    d->pageOpen = true;
    ++d->pagesStarted;
    return TRUE;
}

extern "C" BOOL WINAPI WritePrinter(HANDLE h, LPVOID buffer, DWORD count, LPDWORD written) {
    Rec_Log("WritePrinter", Rec_Ptr(h) + ", " + Rec_Ptr(buffer) + ", " + Rec_Num(count) + ", " +
                                Rec_Ptr(written));
    // Cleared before any check, so a failed call leaves 0 in a non-null written.
    if (written) *written = 0;
    if (Rec_ShouldFail("WritePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecSpoolState& s = spool();
    RecPrinterHandle* record = findHandleLocked(s, h, "WritePrinter");
    RecDocument* d = record ? openDocumentLocked(s, *record) : nullptr;
    if (!d) return FALSE;
    // A null buffer is accepted only with a count of 0, which records an empty write.
    if (!written || (!buffer && count > 0)) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD take = count;
    if (s.writeLimit >= 0 && take > static_cast<DWORD>(s.writeLimit))
        take = static_cast<DWORD>(s.writeLimit);
    d->writes.push_back(std::string(static_cast<const char*>(buffer), take));
    // Writes outside a page are recorded, not rejected; this flag lets tests check where each
    // write fell.
    d->writesInPage.push_back(d->pageOpen);
    *written = take;
    return TRUE;
}

extern "C" BOOL WINAPI EndPagePrinter(HANDLE h) {
    Rec_Log("EndPagePrinter", Rec_Ptr(h));
    if (Rec_ShouldFail("EndPagePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecPrinterHandle* record = findHandleLocked(spool(), h, "EndPagePrinter");
    RecDocument* d = record ? openDocumentLocked(spool(), *record) : nullptr;
    if (!d) return FALSE;
    // Ending a page that was never started fails without changing pagesEnded.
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
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecPrinterHandle* record = findHandleLocked(spool(), h, "EndDocPrinter");
    RecDocument* d = record ? openDocumentLocked(spool(), *record) : nullptr;
    if (!d) return FALSE;
    // An open page is closed without counting it in pagesEnded, so pagesStarted and pagesEnded
    // differ.
    d->pageOpen = false;
    d->ended = true;
    // Clearing the index lets the same handle start a new document.
    record->document = -1;
    return TRUE;
}

// ---- GDI ------------------------------------------------------------------------------------

extern "C" HDC WINAPI CreateDCA(LPCSTR driver, LPCSTR device, LPCSTR port, const DEVMODEA* dm) {
    Rec_Log("CreateDCA", Rec_Text(driver) + ", " + Rec_Text(device) + ", " + Rec_Text(port) +
                             ", " + Rec_Ptr(dm));
    if (Rec_ShouldFail("CreateDCA")) return nullptr;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    RecSpoolState& s = spool();
    // Only the device name decides success; the driver and port are recorded but not checked.
    if (!s.createDCWorks || !device || !s.printers.count(RecInternal_Upper(device))) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_NAME);
        return nullptr;
    }
    uintptr_t id = GdiModel_CreateDC(s.dpiX, s.dpiY);
    GdiObjectInfo* info = GdiModel_Find(id);
    // Remembers the DC's initial pen and brush so RecPrinter_SelectedPen and
    // RecPrinter_SelectedBrush can ignore them.
    s.stockOf[id] = info->pen;
    s.stockBrushOf[id] = info->brush;
    RecDCCreate c;
    c.dc = reinterpret_cast<HDC>(id);
    c.driver = optText(driver);
    c.device = optText(device);
    c.hasPort = port != nullptr;
    // Only the pointer is kept here. The bytes behind it are copied below, and only when a size
    // query has happened.
    c.devMode = dm;
    if (dm && s.lastReportedSize > 0) {
        // Read no further than the buffer the last size query asked for.
        size_t limit = static_cast<size_t>(s.lastReportedSize);
        const char* bytes = reinterpret_cast<const char*>(dm);
        // The name is cut at the first NUL, at CCHDEVICENAME bytes, or at the queried size,
        // whichever comes first.
        c.devModeName.assign(bytes, strnlen(bytes, std::min<size_t>(limit, CCHDEVICENAME)));
        // The size comes from the most recent query on any handle, not necessarily the one whose
        // buffer was passed.
        c.devModeBytes.assign(bytes, limit);
    }
    s.dcs.push_back(c);
    return c.dc;
}

extern "C" BOOL WINAPI DeleteDC(HDC dc) {
    Rec_Log("DeleteDC", Rec_Ptr(dc));
    if (Rec_ShouldFail("DeleteDC")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    // Any result other than GdiDelete_Ok fails the test. The stock records are dropped only after
    // a successful delete.
    if (GdiModel_DeleteDC(gdiId(dc)) != GdiDelete_Ok) {
        ADD_FAILURE() << "DeleteDC of a DC that is not live (deleted twice, or never made): "
                      << Rec_Ptr(dc);
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    spool().stockOf.erase(gdiId(dc));
    spool().stockBrushOf.erase(gdiId(dc));
    return TRUE;
}

extern "C" BOOL WINAPI DeleteObject(HGDIOBJ object) {
    Rec_Log("DeleteObject", Rec_Ptr(object));
    if (Rec_ShouldFail("DeleteObject")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    // DCs are not deleted here: the model reports them as not deletable, which lands in the second
    // failure branch.
    GdiDeleteResult r = GdiModel_DeleteObject(gdiId(object));
    // Deleting an object while a live DC has it selected fails the test, with
    // ERROR_INVALID_PARAMETER on the call.
    if (r == GdiDelete_Selected) {
        ADD_FAILURE() << "DeleteObject of GDI object " << Rec_Ptr(object)
                      << " while it is selected into a live DC";
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (r != GdiDelete_Ok) {
        ADD_FAILURE() << "DeleteObject of a GDI object that is not live (deleted twice, never "
                         "made, or a DC): "
                      << Rec_Ptr(object);
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

extern "C" UINT WINAPI SetTextAlign(HDC dc, UINT align) {
    Rec_Log("SetTextAlign", Rec_Ptr(dc) + ", " + hex(align));
    if (Rec_ShouldFail("SetTextAlign")) return GDI_ERROR;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    GdiObjectInfo* info = GdiModel_Find(gdiId(dc));
    if (!info || info->kind != GdiKind_DC) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return GDI_ERROR;
    }
    // Returns the previous alignment. GDI_ERROR is kept for a handle that is not a DC.
    UINT previous = info->textAlign;
    info->textAlign = align;
    return previous;
}

extern "C" int WINAPI SetBkMode(HDC dc, int mode) {
    Rec_Log("SetBkMode", Rec_Ptr(dc) + ", " + std::to_string(mode));
    if (Rec_ShouldFail("SetBkMode")) return 0;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    GdiObjectInfo* info = GdiModel_Find(gdiId(dc));
    if (!info || info->kind != GdiKind_DC) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return 0;
    }
    // Only TRANSPARENT and OPAQUE are taken. Any other mode returns 0 without changing the DC.
    if (mode != TRANSPARENT && mode != OPAQUE) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return 0;
    }
    int previous = info->bkMode;
    info->bkMode = mode;
    return previous;
}

extern "C" HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    Rec_Log("CreateSolidBrush", hex(color));
    if (Rec_ShouldFail("CreateSolidBrush")) return nullptr;
    // Only the model records the brush; no creation list is kept for brushes, unlike pens.
    return reinterpret_cast<HBRUSH>(GdiModel_CreateBrush(color));
}

extern "C" HPEN WINAPI ExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush,
                                    DWORD styleCount, const DWORD* styleEntries) {
    std::string lb = brush ? "{" + Rec_Num(brush->lbStyle) + ", " + hex(brush->lbColor) + ", " +
                                 Rec_Num(brush->lbHatch) + "}"
                           : "NULL";
    Rec_Log("ExtCreatePen", hex(style) + ", " + Rec_Num(width) + ", " + lb + ", " +
                                Rec_Num(styleCount) + ", " + Rec_Ptr(styleEntries));
    if (Rec_ShouldFail("ExtCreatePen")) return nullptr;
    const DWORD kUserStyle = 7;  // PS_USERSTYLE: dash lengths come from styleEntries
    // Validation: cosmetic pens need width 1 and a solid brush. User-style pens need a count and
    // entries, and other styles need neither. For example, PS_COSMETIC | PS_SOLID with width 2 is
    // rejected with ERROR_INVALID_PARAMETER.
    bool cosmetic = (style & PS_TYPE_MASK) == PS_COSMETIC;
    bool userStyle = (style & PS_STYLE_MASK) == kUserStyle;
    bool valid = brush != nullptr && (!cosmetic || (width == 1 && brush->lbStyle == BS_SOLID)) &&
                 (userStyle ? (styleCount > 0 && styleEntries) : (styleCount == 0 && !styleEntries));
    if (!valid) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The pen is made in the model before the spool lock is taken. Only the record below is
    // written under the lock.
    HPEN pen = reinterpret_cast<HPEN>(GdiModel_CreatePen(style, width, brush->lbColor));
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    // The LOGBRUSH is copied by value, but styleEntries is kept as the caller's pointer.
    spool().pens.push_back(RecPenCreate{pen, style, width, *brush, styleCount, styleEntries});
    return pen;
}

extern "C" HGDIOBJ WINAPI SelectObject(HDC dc, HGDIOBJ object) {
    Rec_Log("SelectObject", Rec_Ptr(dc) + ", " + Rec_Ptr(object));
    if (Rec_ShouldFail("SelectObject")) return nullptr;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    if (!isDC(gdiId(dc))) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    uintptr_t previous = GdiModel_Select(gdiId(dc), gdiId(object));
    // A zero result from the model means the select was refused, so the call reports
    // ERROR_INVALID_HANDLE.
    if (!previous) Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
    return reinterpret_cast<HGDIOBJ>(previous);
}

extern "C" int WINAPI GetDeviceCaps(HDC dc, int index) {
    Rec_Log("GetDeviceCaps", Rec_Ptr(dc) + ", " + std::to_string(index));
    if (Rec_ShouldFail("GetDeviceCaps")) return 0;
    std::lock_guard<std::recursive_mutex> g(spool().lock);
    GdiObjectInfo* info = GdiModel_Find(gdiId(dc));
    // An unknown handle and an unknown index both return 0.
    if (!info || info->kind != GdiKind_DC) return 0;
    switch (index) {
    case LOGPIXELSX: return info->dpiX;
    case LOGPIXELSY: return info->dpiY;
    // Multiplying before dividing keeps precision under integer division: at 203 dpi, 203 * 720 /
    // 254 = 575 pixels.
    case HORZRES: return info->dpiX * 72 * 10 / 254;  // a 72 mm print width
    // At 203 dpi this is 203 * 2970 / 254 = 2373 pixels, truncated.
    case VERTRES: return info->dpiY * 297 * 10 / 254; // an A4-long page
    default: return 0;
    }
}
