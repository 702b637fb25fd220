// The recording platform's spooler, GDI and system half: every non-console function of the
// Win32 surface, each logging its call (Rec_Log), then asking Rec_ShouldFail, then acting on a
// small scripted world that Rec_Reset puts back to its start:
//
// - one printer, "Receipt Printer", known to the spooler and set as the default; its driver
//   reports a device mode of 220 bytes (the 156-byte record and 64 private bytes);
// - the system is Windows NT 6.2 build 9200, a workstation; GetVersion gives 0x23F00206;
// - "WINSPOOL.DRV" can be loaded and exports "GetDefaultPrinterA";
// - "Win.Ini" holds no entries; CreateDCA works; new DCs report 203 pixels per inch and the
//   printable area of an 80 mm receipt roll (73.74 x 297.04 mm: 589 x 2374 pixels).
//
// The GDI calls keep the rules of the shared GDI model (platform/model/gdi_model.h), the same
// rules the POSIX platform keeps: which pens may be made, what a DC answers, the last-error of
// each refusal.
//
// Bookkeeping that fails the running test (ADD_FAILURE): a GDI object deleted while selected
// into a live DC; a printer handle, DC, GDI object, module or heap released twice or never
// made; a spooler call on a handle already closed; a heap block freed twice, into the wrong
// heap, or after its heap was destroyed; an allocation from a heap that is not live.
// HeapDestroy sweeps the blocks still in the heap, as Windows does, and records how many.
//
// All functions here are thread-safe. No lock of this file is held while before-call actions
// run, so an action may call platform functions from another thread and wait for them.
#ifndef PRINTERTEST_TESTS_RECORDING_REC_PRINTER_H
#define PRINTERTEST_TESTS_RECORDING_REC_PRINTER_H

#include "platform/winapi.h"

#include <stddef.h>
#include <stdint.h>
#include <optional>
#include <string>
#include <vector>

// Thrown by ExitProcess in place of ending the test process; tests catch it.
struct RecExit {
    UINT code;  // the exit code the program asked for
};

// ---- Version queries ---------------------------------------------------------------------

// What GetVersionExA reports.
struct RecVersion {
    DWORD platformId = VER_PLATFORM_WIN32_NT;  // dwPlatformId
    DWORD major = 6;                           // dwMajorVersion
    DWORD minor = 2;                           // dwMinorVersion
    DWORD build = 9200;                        // dwBuildNumber
    BYTE productType = VER_NT_WORKSTATION;     // wProductType of the extended record
    bool plainWorks = true;                    // the query with the 148-byte record succeeds
    bool extendedWorks = true;                 // the query with the 156-byte record succeeds (old systems
                                               // refuse it with ERROR_INSUFFICIENT_BUFFER)
};
// Sets the version answers; GetVersion then gives the value packed from them (major in bits
// 0-7, minor in 8-15, build in 16-30, bit 31 set off the NT platform) unless overridden.
void RecSystem_SetVersion(const RecVersion& version);
// Makes GetVersion return exactly this value from now on.
void RecSystem_SetGetVersionValue(DWORD value);

// ---- Profile ("Win.Ini" and other files) -------------------------------------------------

// Stores an entry; file, section and key match case-insensitively. A null value removes it.
void RecSystem_SetProfileString(const char* file, const char* section, const char* key, const char* value);

// ---- Modules -----------------------------------------------------------------------------

// Makes a module loadable or not (name matched case-insensitively).
void RecSystem_SetModuleAvailable(const char* module, bool available);
// Makes an export of a module findable or not; only exports this platform implements
// ("GetDefaultPrinterA" of "WINSPOOL.DRV") can be made available.
void RecSystem_SetExportAvailable(const char* module, const char* proc, bool available);
// How many LoadLibraryA references are held (loads minus frees) over all modules.
int RecSystem_ModuleRefs(void);

// ---- Heaps -------------------------------------------------------------------------------

// One successful HeapDestroy.
struct RecHeapDestroy {
    HANDLE heap;         // the heap destroyed
    size_t sweptBlocks;  // blocks still in it, freed with it
};
// The successful HeapDestroy calls since the reset, in order.
std::vector<RecHeapDestroy> RecSystem_HeapDestroys(void);
// Live heaps made with HeapCreate.
int RecSystem_LiveHeaps(void);
// Live blocks over all heaps, or of one heap.
int RecSystem_LiveBlocks(void);
int RecSystem_LiveBlocksOf(HANDLE heap);

// ---- Printers and the default printer -----------------------------------------------------

// Adds a printer to those OpenPrinterA and CreateDCA know (names match case-insensitively);
// devModeSize is what its driver reports for DocumentPropertiesA's size query.
void RecPrinter_AddPrinter(const char* name, LONG devModeSize = 220);
// Removes a printer; handles already open on it stay usable.
void RecPrinter_RemovePrinter(const char* name);
// Sets the default printer's name; null means no default printer. The name need not be a
// known printer (a default that vanished).
void RecPrinter_SetDefault(const char* name);
// Changes the size a known printer's driver reports.
void RecPrinter_SetDevModeSize(const char* name, LONG size);
// The byte the fill writes into every private (driver-extra) byte of the device mode; the
// record itself gets the printer's name (cut to 31 characters), dmSpecVersion, dmSize 156,
// dmDriverExtra = size - 156 and dmFields 0. Default 0x5A. The fill writes the size that the
// last size query on the same handle reported.
void RecPrinter_SetDevModeFillByte(BYTE value);
// Makes CreateDCA succeed (default) or fail with ERROR_INVALID_PRINTER_NAME.
void RecPrinter_SetCreateDCWorks(bool works);
// The resolution that DCs created from now on report to GetDeviceCaps (default 203 x 203).
void RecPrinter_SetLogPixels(int x, int y);
// The printable area, in hundredths of a millimetre, from which DCs created from now on
// compute HORZRES and VERTRES (default the 80 mm roll's, 7374 x 29704).
void RecPrinter_SetPrintableArea(int widthHundredthsMm, int lengthHundredthsMm);
// Caps how many bytes each WritePrinter accepts (a short write); negative = no cap (default).
void RecPrinter_SetWriteLimit(int32_t maxBytes);
// The job identifier the next StartDocPrinterA returns (default 1; each job takes the next).
void RecPrinter_SetNextJobId(DWORD id);

// One spooler document, from StartDocPrinterA on.
struct RecDocument {
    std::string printer;                    // name the handle was opened with
    DWORD jobId;                            // identifier StartDocPrinterA returned
    std::optional<std::string> docName;     // DOC_INFO_1 pDocName; nullopt for null
    std::optional<std::string> outputFile;  // pOutputFile; nullopt for null
    std::optional<std::string> datatype;    // pDatatype; nullopt for null
    std::vector<std::string> writes;        // each accepted WritePrinter's bytes, in order
    std::vector<bool> writesInPage;         // for each write, whether a page was open
    int pagesStarted;                       // successful StartPagePrinter calls
    int pagesEnded;                         // successful EndPagePrinter calls
    bool pageOpen;                          // a page is started and not ended
    bool ended;                             // EndDocPrinter succeeded
    bool abandoned;                         // the handle was closed before EndDocPrinter
    // Every accepted byte, in order.
    std::string Bytes() const;
};
// The documents started since the reset, in order.
std::vector<RecDocument> RecPrinter_Documents(void);

// One successful CreateDCA.
struct RecDCCreate {
    HDC dc;                             // the DC made
    std::optional<std::string> driver;  // driver text; nullopt for null
    std::optional<std::string> device;  // device (printer) name; nullopt for null
    bool hasPort;                       // a port text was passed
    const void* devMode;                // the device-mode pointer passed
    std::string devModeName;            // dmDeviceName of that device mode ("" for none)
    std::string devModeBytes;           // its bytes, as many as the last size query reported
};
// The successful CreateDCA calls since the reset, in order.
std::vector<RecDCCreate> RecPrinter_DCsCreated(void);

// One successful ExtCreatePen.
struct RecPenCreate {
    HPEN pen;                   // the pen made
    DWORD style;                // style flags passed
    DWORD width;                // width passed, in pixels
    LOGBRUSH brush;             // brush description passed
    DWORD styleCount;           // dash entries count passed
    const DWORD* styleEntries;  // dash entries pointer passed
};
// The successful ExtCreatePen calls since the reset, in order.
std::vector<RecPenCreate> RecPrinter_PensCreated(void);

// Live counts.
int RecPrinter_OpenPrinters(void);  // printer handles from OpenPrinterA, not yet closed
int RecPrinter_LiveDCs(void);       // DCs from CreateDCA, not yet deleted
int RecPrinter_LivePens(void);      // pens from ExtCreatePen, not yet deleted
int RecPrinter_LiveBrushes(void);   // brushes from CreateSolidBrush, not yet deleted
// The pen and brush currently selected into a live DC (null for its own stock objects or a
// DC that is not live).
HPEN RecPrinter_SelectedPen(HDC dc);
HBRUSH RecPrinter_SelectedBrush(HDC dc);
// A live DC's text alignment and background mode.
UINT RecPrinter_TextAlign(HDC dc);
int RecPrinter_BkMode(HDC dc);

#endif
