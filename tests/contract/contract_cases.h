// The contract of the platform calls: one table of cases, each a short run of calls through the
// Win32 surface and the transcript of what they must answer (results, counts, last-errors,
// cells). The same table runs against the recording platform and the POSIX platform, so a unit
// test that passes against the recording platform says something true of the real one.
#ifndef PRINTERTEST_TESTS_CONTRACT_CONTRACT_CASES_H
#define PRINTERTEST_TESTS_CONTRACT_CONTRACT_CASES_H

#include "platform/winapi.h"

#include <stdint.h>
#include <ostream>
#include <string>
#include <vector>

// What a case needs of the world around the calls.
enum ContractArea {
    ContractArea_Console,  // a console of 80 x 25 cells, attribute 0x07, that the process started with
    ContractArea_Gdi,      // a known printer at 203 dpi with an 80 mm roll (Contract_PrinterName)
    ContractArea_Heap      // nothing but the process
};

// What the calls of a case answered, one line per observation.
class Transcript {
public:
    // Notes a value: "what value".
    void Note(const std::string& what, long long value);
    // Notes a call's result and the last-error it left: "what value error"; then clears the
    // last-error so that the next note sees only its own call's.
    void NoteError(const std::string& what, long long value);
    // Notes whether a call succeeded: "what 1" on success, "what 0 error" (as NoteError) on
    // failure, so that only a refusal's last-error is part of the transcript.
    void NoteOutcome(const std::string& what, bool ok);
    // Notes a text: "what [text]".
    void NoteText(const std::string& what, const std::string& text);
    const std::string& Text() const { return text_; }

private:
    std::string text_;  // the lines so far
};

// One contract case.
struct ContractCase {
    const char* name;            // what the case shows, as a test name
    ContractArea area;           // the world it needs
    bool misuse;                 // the calls are a caller's fault that the recording platform
                                 // also reports by failing the running test
    void (*run)(Transcript* t);  // makes the calls and notes what they answer
    const char* expected;        // the transcript every platform must give
};

// Names a case in test output.
void PrintTo(const ContractCase& c, std::ostream* os);

// The whole table.
const std::vector<ContractCase>& ContractCases(void);
// The cases of one area.
std::vector<ContractCase> ContractCasesOf(ContractArea area);

// What each platform's runner provides to the cases.
// The name of the printer a GDI case makes its DCs for.
const char* Contract_PrinterName(void);
// Row y of the console's screen buffer (80 characters).
std::string Contract_Row(int y);
// The attribute of the cell at (x, y).
uint16_t Contract_Attr(int x, int y);

#endif
