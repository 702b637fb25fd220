// The recording platform's print spooler, printer side: the known printers and the default
// printer, printer handles, and the driver's device mode.
#include "platform/recording/rec_internal.h"
#include "platform/recording/rec_spool_internal.h"
#include "platform/recording/recording.h"

#include "platform/model/gdi_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Handle kind under which printer handles are kept in the core's books.
const char kPrinterKind[] = "printer";
// The printer every reset starts with.
const char kStartPrinter[] = "Receipt Printer";
// Size of the device-mode record without the driver's private bytes.
const LONG kDevModeRecordSize = static_cast<LONG>(sizeof(DEVMODEA));

// All calls reach the one shared state record through this, the same one the document side and GDI
// use.
RecSpoolState& Spool() { return RecSpool_State(); }

void AddPrinterLocked(RecSpoolState& s, const char* name, LONG size) {
    // Both maps are keyed by the upper-case name so lookups ignore case; adding a name again
    // replaces its size and the spelling kept for it.
    s.printers[RecInternal_Upper(name)] = size;
    s.printerNames[RecInternal_Upper(name)] = name;
}

void ResetSpool() {
    RecSpoolState& s = Spool();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.printers.clear();
    s.printerNames.clear();
    // The start printer reports the record plus 64 private bytes; with a 156-byte record that is
    // 220.
    AddPrinterLocked(s, kStartPrinter, kDevModeRecordSize + 64);
    s.hasDefault = true;
    s.defaultName = kStartPrinter;
    s.fillByte = 0x5A;
    s.createDCWorks = true;
    s.dpiX = 203;
    s.dpiY = 203;
    s.printableWidth = RecSpool_RollPrintableWidth;
    s.printableLength = RecSpool_RollPrintableLength;
    s.writeLimit = -1;
    s.nextJobId = 1;
    s.lastReportedSize = 0;
    s.handles.clear();
    s.closedHandles.clear();
    s.documents.clear();
    s.dcs.clear();
    s.pens.clear();
    // The GDI model is reset together with the lists of DCs and pens cleared above, so both begin
    // empty after each reset.
    GdiModel_Reset();
}

// Registers the reset hook when the test program starts.
struct RegisterSpoolReset {
    // Runs during static initialisation; the state is a function-local static, so it is built on
    // first use here whatever order globals are made in, and the direct call sets the start world
    // before any test asks for a reset.
    RegisterSpoolReset() {
        Rec_OnReset(ResetSpool);
        ResetSpool();
    }
} registerSpoolReset;

}  // namespace

RecSpoolState& RecSpool_State(void) {
    static RecSpoolState s;
    return s;
}

std::optional<std::string> RecSpool_OptText(const char* s) {
    if (!s) return std::nullopt;
    return std::string(s);
}

std::string RecSpool_Hex(unsigned long v) {
    char buf[24];
    // "%#lx" adds the 0x prefix except for zero: 255 gives "0xff", 0 gives "0"; 24 bytes hold any
    // 64-bit value written this way.
    std::snprintf(buf, sizeof buf, "%#lx", v);
    return buf;
}

RecPrinterHandle* RecSpool_FindHandleLocked(RecSpoolState& s, HANDLE h, const char* call) {
    auto it = s.handles.find(h);
    if (it != s.handles.end()) return &it->second;
    // Only a handle this state has seen closed fails the test; a null or never-made handle is just
    // a failed call.
    if (h && s.closedHandles.count(h))
        ADD_FAILURE() << call << " on printer handle " << Rec_Ptr(h) << ", which was closed";
    // Every miss, closed or not, sets ERROR_INVALID_HANDLE.
    Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
    return nullptr;
}

std::string RecDocument::Bytes() const {
    std::string all;
    // The accepted writes joined in order; a capped write adds only the bytes it took.
    for (const std::string& w : writes) all += w;
    return all;
}

// ---- Scripting ------------------------------------------------------------------------------

void RecPrinter_AddPrinter(const char* name, LONG devModeSize) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    AddPrinterLocked(Spool(), name, devModeSize);
}

void RecPrinter_RemovePrinter(const char* name) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    // Open handles keep their records; DocumentPropertiesA on them then fails with
    // ERROR_INVALID_PRINTER_NAME, since it looks the printer up again by name.
    Spool().printers.erase(RecInternal_Upper(name));
    Spool().printerNames.erase(RecInternal_Upper(name));
}

void RecPrinter_SetDefault(const char* name) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    // Null clears both the flag and the name; any other text is kept, even the name of no known
    // printer.
    Spool().hasDefault = name != nullptr;
    Spool().defaultName = name ? name : "";
}

void RecPrinter_SetDevModeSize(const char* name, LONG size) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    auto it = Spool().printers.find(RecInternal_Upper(name));
    // Only known printers can be resized; an unknown name fails the test and changes nothing.
    if (it == Spool().printers.end()) {
        ADD_FAILURE() << "RecPrinter_SetDevModeSize: no printer named " << name;
        return;
    }
    it->second = size;
}

void RecPrinter_SetDevModeFillByte(BYTE value) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    Spool().fillByte = value;
}

void RecPrinter_SetWriteLimit(int32_t maxBytes) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    Spool().writeLimit = maxBytes;
}

void RecPrinter_SetNextJobId(DWORD id) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    Spool().nextJobId = id;
}

std::vector<RecDocument> RecPrinter_Documents(void) {
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    return Spool().documents;
}
// Counted from the core's handle books under the printer kind, so it matches what Rec_NewHandle
// and Rec_ReleaseHandle recorded.
int RecPrinter_OpenPrinters(void) { return Rec_LiveCount(kPrinterKind); }

// ---- Spooler --------------------------------------------------------------------------------

extern "C" BOOL WINAPI GetDefaultPrinterA(LPSTR buffer, LPDWORD size) {
    Rec_Log("GetDefaultPrinterA", Rec_Ptr(buffer) + ", " + (size ? Rec_Num(*size) : "NULL"));
    if (Rec_ShouldFail("GetDefaultPrinterA")) return FALSE;
    if (!size) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    if (!Spool().hasDefault) {
        Rec_SetLastErrorQuietly(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::string& name = Spool().defaultName;
    // The needed size counts the terminator: "Receipt Printer" has 15 characters, so 16; a null
    // buffer or a *size below 16 gets 16 back with ERROR_INSUFFICIENT_BUFFER.
    DWORD needed = static_cast<DWORD>(name.size() + 1);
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
    if (!handle) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    // A null name and an unknown printer fail alike; defaults is only logged.
    if (!name || !Spool().printers.count(RecInternal_Upper(name))) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_NAME);
        return FALSE;
    }
    HANDLE h = Rec_NewHandle(kPrinterKind);
    RecPrinterHandle record;
    // The spelling passed is kept, not the one added, so opening "receipt printer" puts that
    // spelling into the device mode's name.
    record.printer = name;
    Spool().handles[h] = record;
    *handle = h;
    return TRUE;
}

extern "C" BOOL WINAPI ClosePrinter(HANDLE h) {
    Rec_Log("ClosePrinter", Rec_Ptr(h));
    if (Rec_ShouldFail("ClosePrinter")) return FALSE;
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecSpoolState& s = Spool();
    auto it = s.handles.find(h);
    if (it == s.handles.end()) {
        Rec_ReleaseHandle(kPrinterKind, h);  // fails the test: twice, or never made
        Rec_SetLastErrorQuietly(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Closing with a document open marks it abandoned, not ended, and closes its page; its writes
    // stay in the list.
    if (it->second.document >= 0) {
        RecDocument& d = s.documents[static_cast<size_t>(it->second.document)];
        d.abandoned = true;
        d.pageOpen = false;
    }
    s.handles.erase(it);
    // Remembered so that any later spooler call on this handle fails the test in
    // RecSpool_FindHandleLocked.
    s.closedHandles.insert(h);
    Rec_ReleaseHandle(kPrinterKind, h);
    return TRUE;
}

extern "C" LONG WINAPI DocumentPropertiesA(HWND window, HANDLE h, LPSTR deviceName, PDEVMODEA output, PDEVMODEA input,
                                           DWORD mode) {
    Rec_Log("DocumentPropertiesA", Rec_Ptr(window) + ", " + Rec_Ptr(h) + ", " + Rec_Text(deviceName) + ", " +
                                       Rec_Ptr(output) + ", " + Rec_Ptr(input) + ", " + Rec_Num(mode));
    if (Rec_ShouldFail("DocumentPropertiesA")) return -1;
    std::lock_guard<std::recursive_mutex> g(Spool().lock);
    RecSpoolState& s = Spool();
    RecPrinterHandle* record = RecSpool_FindHandleLocked(s, h, "DocumentPropertiesA");
    if (!record) return -1;
    // Looked up again on each call by the name the handle was opened with.
    auto printer = s.printers.find(RecInternal_Upper(record->printer));
    if (printer == s.printers.end()) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PRINTER_NAME);
        return -1;
    }
    // Mode 0 is the size query: the answer is stored on this handle, for its fill, and as
    // lastReportedSize, the last answer on any handle.
    if (mode == 0) {
        record->reportedSize = printer->second;
        s.lastReportedSize = printer->second;
        return printer->second;
    }
    // The driver fills as much as it told this handle it needs (its current size if not asked).
    LONG size = record->reportedSize > 0 ? record->reportedSize : printer->second;
    // Example: a query answers 220, then RecPrinter_SetDevModeSize makes it 300; a fill on that
    // handle still writes 220 bytes. A mode without DM_OUT_BUFFER writes nothing and still returns
    // 1, and input is never read.
    if ((mode & DM_OUT_BUFFER) && !output) {
        Rec_SetLastErrorQuietly(ERROR_INVALID_PARAMETER);
        return -1;
    }
    if ((mode & DM_OUT_BUFFER) && size > 0) {
        // The driver writes exactly the size it reported: the record, then its private bytes.
        BYTE* out = reinterpret_cast<BYTE*>(output);
        DEVMODEA dm = {};
        // snprintf cuts the name to CCHDEVICENAME - 1 characters and terminates it; the rest of
        // the field stays zero from dm's initialisation.
        std::snprintf(reinterpret_cast<char*>(dm.dmDeviceName), CCHDEVICENAME, "%s", record->printer.c_str());
        dm.dmSpecVersion = DM_SPECVERSION;
        dm.dmSize = static_cast<WORD>(kDevModeRecordSize);
        // With a 156-byte record and a size of 220, dmDriverExtra is 64; a size at or below the
        // record leaves it 0.
        dm.dmDriverExtra = static_cast<WORD>(size > kDevModeRecordSize ? size - kDevModeRecordSize : 0);
        // A size below the record copies only that many of its first bytes, so the bytes written
        // always total the size used.
        std::memcpy(out, &dm, static_cast<size_t>(std::min(size, kDevModeRecordSize)));
        if (size > kDevModeRecordSize)
            std::memset(out + kDevModeRecordSize, s.fillByte, static_cast<size_t>(size - kDevModeRecordSize));
    }
    return 1;  // IDOK
}
