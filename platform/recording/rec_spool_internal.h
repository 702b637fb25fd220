// What the recording spooler and GDI share: the scripted printers, the printer handles with
// their documents, and the DCs and pens made, under one lock.
#ifndef PRINTERTEST_TESTS_RECORDING_REC_SPOOL_INTERNAL_H
#define PRINTERTEST_TESTS_RECORDING_REC_SPOOL_INTERNAL_H

#include "platform/recording/rec_printer.h"

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// One open printer handle.
struct RecPrinterHandle {
    std::string printer;    // name it was opened with
    int document = -1;      // index of its open document in the list, -1 when none
    LONG reportedSize = 0;  // size the last size query on this handle reported
};

// Printable area of the 80 mm receipt roll in hundredths of a millimetre (about 73.7 x 297 mm),
// which new DCs report through HORZRES and VERTRES unless a test sets another.
const int RecSpool_RollPrintableWidth = 7374;
const int RecSpool_RollPrintableLength = 29704;

// Everything the spooler and GDI half keeps.
struct RecSpoolState {
    std::recursive_mutex lock;                           // guards every field
    std::map<std::string, LONG> printers;                // upper-case name -> device-mode size
    std::map<std::string, std::string> printerNames;     // upper-case name -> name as added
    bool hasDefault = true;                              // a default printer is set
    std::string defaultName;                             // its name
    BYTE fillByte = 0x5A;                                // driver-extra fill byte
    bool createDCWorks = true;                           // CreateDCA succeeds
    int dpiX = 203;                                      // horizontal resolution of new DCs
    int dpiY = 203;                                      // vertical resolution of new DCs
    int printableWidth = RecSpool_RollPrintableWidth;    // printable width of new DCs, 0.01 mm
    int printableLength = RecSpool_RollPrintableLength;  // printable length of new DCs, 0.01 mm
    int32_t writeLimit = -1;                             // cap on each write, -1 none
    DWORD nextJobId = 1;                                 // id of the next document
    LONG lastReportedSize = 0;                           // size the last size query reported
    std::map<HANDLE, RecPrinterHandle> handles;          // live printer handles
    std::set<HANDLE> closedHandles;                      // printer handles closed since the reset
    std::vector<RecDocument> documents;                  // every document, in order
    std::vector<RecDCCreate> dcs;                        // successful CreateDCA calls
    std::vector<RecPenCreate> pens;                      // successful ExtCreatePen calls
};

// The one state record (made, and its reset registered, on first use).
RecSpoolState& RecSpool_State(void);
// Finds the live handle's record; a handle that was closed earlier fails the test, a null or
// unknown one only fails the call. Sets ERROR_INVALID_HANDLE when there is no record. The lock
// is held by the caller.
RecPrinterHandle* RecSpool_FindHandleLocked(RecSpoolState& s, HANDLE h, const char* call);
// The text as an optional: nullopt for null.
std::optional<std::string> RecSpool_OptText(const char* s);
// Formats a number in hexadecimal for the log.
std::string RecSpool_Hex(unsigned long v);

#endif
