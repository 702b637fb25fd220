// The recording console's screen buffer: the console model under the model's rules (the same
// rules the POSIX console keeps), every successful write recorded with the lock and mode it
// was made under.
#include "platform/recording/rec_console_internal.h"
#include "platform/recording/recording.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

// A count above this is no console write a sound caller makes; it signals a negative or
// garbage length and fails the running test rather than reading far past the caller's text.
const DWORD kMaxPlausibleWrite = 65536;

ConsoleRec& Rec() { return RecConsole_State(); }

// Formats a coordinate as "(X,Y)", so column 3, row 4 logs as (3,4).
std::string CoordText(COORD c) { return "(" + std::to_string(c.X) + "," + std::to_string(c.Y) + ")"; }

// Formats the first n bytes as the core formats texts, never reading past them.
std::string BytesText(const void* p, DWORD n) {
    // A null pointer logs as NULL. A count above kMaxPlausibleWrite logs only the count, so a
    // garbage length never makes the log read the caller's memory.
    if (!p) return "NULL";
    if (n > kMaxPlausibleWrite) return "<" + Rec_Num(n) + " bytes>";
    const unsigned char* b = static_cast<const unsigned char*>(p);
    std::string out = "\"";
    for (DWORD k = 0; k < n; ++k) {
        // Control bytes, bytes from 0x7F up, quotes and backslashes become \xNN in upper-case hex.
        // For example, "a\n" logs as "a\x0A" in quotes.
        if (b[k] < 0x20 || b[k] >= 0x7F || b[k] == '"' || b[k] == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", b[k]);
            out += buf;
        } else {
            out += static_cast<char>(b[k]);
        }
    }
    return out + "\"";
}

}  // namespace

// ---- Scripting ---------------------------------------------------------------------------

std::vector<RecConsoleModeSet> RecConsole_ModeHistory(void) {
    // Each query here returns a copy taken under the lock, so a test can inspect it while other
    // threads keep calling the console functions.
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().modes;
}

DWORD RecConsole_OutputMode(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().model.mode;
}

ConsoleModel RecConsole_Model(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().model;
}

std::string RecConsole_Row(int y) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return ConsoleModel_Row(&Rec().model, y);
}

ConsoleCell RecConsole_Cell(int x, int y) {
    std::lock_guard<std::mutex> g(Rec().lock);
    const ConsoleModel& m = Rec().model;
    // Outside the buffer this answers a blank cell with attribute 0 instead of asking the model
    // for a cell it does not have.
    if (!ConsoleModel_Inside(&m, x, y)) return ConsoleCell{' ', 0};
    return ConsoleModel_Cell(&m, x, y);
}

COORD RecConsole_Cursor(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    COORD c;
    // The model's int fields are narrowed to SHORT, as COORD holds them.
    c.X = static_cast<SHORT>(Rec().model.cursorX);
    c.Y = static_cast<SHORT>(Rec().model.cursorY);
    return c;
}

COORD RecConsole_Size(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    COORD c;
    c.X = static_cast<SHORT>(Rec().model.width);
    c.Y = static_cast<SHORT>(Rec().model.height);
    return c;
}

void RecConsole_Resize(int width, int height) {
    std::lock_guard<std::mutex> g(Rec().lock);
    ConsoleModel_Resize(&Rec().model, width, height);
}

void RecConsole_SetAttribute(uint16_t attr) {
    std::lock_guard<std::mutex> g(Rec().lock);
    Rec().model.attr = attr;
}

// Writes through the model only, so setup text appears on screen but not in RecConsole_Writes or
// the log.
void RecConsole_Put(const std::string& bytes) {
    std::lock_guard<std::mutex> g(Rec().lock);
    ConsoleModel_Write(&Rec().model, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// A null info clears only the flag. The old overrideInfo stays stored but is no longer reported.
void RecConsole_OverrideBufferInfo(const CONSOLE_SCREEN_BUFFER_INFO* info) {
    std::lock_guard<std::mutex> g(Rec().lock);
    Rec().infoOverridden = info != nullptr;
    if (info) Rec().overrideInfo = *info;
}

std::vector<RecConsoleWrite> RecConsole_Writes(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return Rec().writes;
}

// ---- The platform functions --------------------------------------------------------------

extern "C" BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, PCONSOLE_SCREEN_BUFFER_INFO lpInfo) {
    Rec_Log("GetConsoleScreenBufferInfo", Rec_Ptr(hConsoleOutput));
    if (Rec_ShouldFail("GetConsoleScreenBufferInfo")) return FALSE;
    ConsoleRec& r = Rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        // The override applies only after the handle and pointer checks pass, so a dead handle
        // still fails while an override is set.
        if (RecConsole_IsOutput(r, hConsoleOutput) && lpInfo && r.infoOverridden) {
            *lpInfo = r.overrideInfo;
            return TRUE;
        }
        if (RecConsole_IsOutput(r, hConsoleOutput) && lpInfo) {
            ConsoleModel_BufferInfo(&r.model, lpInfo);
            return TRUE;
        }
    }
    // A null lpInfo gives ERROR_INVALID_PARAMETER even when the handle is also bad. Otherwise the
    // handle is at fault.
    return RecConsole_Fail(lpInfo ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
}

extern "C" BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    Rec_Log("SetConsoleMode", Rec_Ptr(hConsoleHandle) + "," + Rec_Num(dwMode));
    if (Rec_ShouldFail("SetConsoleMode")) return FALSE;
    ConsoleRec& r = Rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        // An output mode is checked, then stored in the model, where it governs later writes. An
        // input mode is only checked and recorded in the history, since the model keeps no input
        // mode.
        if (RecConsole_IsOutput(r, hConsoleHandle)) {
            DWORD error = ConsoleModel_CheckOutputMode(dwMode);
            // A rejected mode leaves both the model and the history unchanged.
            if (error) return RecConsole_Fail(error);
            r.model.mode = dwMode;
            r.modes.push_back(RecConsoleModeSet{false, dwMode});
            return TRUE;
        }
        if (RecConsole_IsInput(r, hConsoleHandle)) {
            DWORD error = ConsoleModel_CheckInputMode(dwMode);
            if (error) return RecConsole_Fail(error);
            r.modes.push_back(RecConsoleModeSet{true, dwMode});
            return TRUE;
        }
    }
    return RecConsole_Fail(ERROR_INVALID_HANDLE);
}

extern "C" BOOL WINAPI SetConsoleCursorPosition(HANDLE hConsoleOutput, COORD dwCursorPosition) {
    Rec_Log("SetConsoleCursorPosition", Rec_Ptr(hConsoleOutput) + "," + CoordText(dwCursorPosition));
    if (Rec_ShouldFail("SetConsoleCursorPosition")) return FALSE;
    ConsoleRec& r = Rec();
    DWORD err;
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (!RecConsole_IsOutput(r, hConsoleOutput)) {
            err = ERROR_INVALID_HANDLE;
        } else if (ConsoleModel_SetCursor(&r.model, dwCursorPosition.X, dwCursorPosition.Y)) {
            return TRUE;
        } else {
            err = ConsoleModel_OutsideError;
        }
    }
    return RecConsole_Fail(err);
}

// The shared body of the two fills: validates, then runs fill on the model.
template <typename Fill>
static BOOL FillOutput(const char* name, HANDLE h, DWORD nLength, COORD at, LPDWORD written, Fill fill) {
    ConsoleRec& r = Rec();
    DWORD err;
    {
        // The checks run in order: count pointer, handle, start cell. So a missing count pointer
        // gives ERROR_INVALID_PARAMETER even with a dead handle, and every failure after that
        // reports 0 cells written.
        std::lock_guard<std::mutex> g(r.lock);
        if (!written) {
            ADD_FAILURE() << name << " called without a place for the count of cells written";
            err = ERROR_INVALID_PARAMETER;
        } else if (!RecConsole_IsOutput(r, h)) {
            *written = 0;
            err = ERROR_INVALID_HANDLE;
        } else if (!ConsoleModel_Inside(&r.model, at.X, at.Y)) {
            *written = 0;
            err = ConsoleModel_OutsideError;
        } else {
            *written = fill(&r.model, nLength, at.X, at.Y);
            return TRUE;
        }
    }
    return RecConsole_Fail(err);
}

extern "C" BOOL WINAPI FillConsoleOutputAttribute(HANDLE hConsoleOutput, WORD wAttribute, DWORD nLength,
                                                  COORD dwWriteCoord, LPDWORD lpNumberOfAttrsWritten) {
    // The attribute is logged as four hex digits, so 7 logs as 0x0007.
    char attr[16];
    std::snprintf(attr, sizeof attr, "0x%04x", static_cast<unsigned>(wAttribute));
    Rec_Log("FillConsoleOutputAttribute",
            Rec_Ptr(hConsoleOutput) + "," + attr + "," + Rec_Num(nLength) + "," + CoordText(dwWriteCoord));
    if (Rec_ShouldFail("FillConsoleOutputAttribute")) return FALSE;
    return FillOutput("FillConsoleOutputAttribute", hConsoleOutput, nLength, dwWriteCoord, lpNumberOfAttrsWritten,
                      [wAttribute](ConsoleModel* m, DWORD n, int x, int y) {
                          return ConsoleModel_FillAttr(m, wAttribute, n, x, y);
                      });
}

extern "C" BOOL WINAPI FillConsoleOutputCharacterA(HANDLE hConsoleOutput, CHAR cCharacter, DWORD nLength,
                                                   COORD dwWriteCoord, LPDWORD lpNumberOfCharsWritten) {
    Rec_Log("FillConsoleOutputCharacterA", Rec_Ptr(hConsoleOutput) + "," + BytesText(&cCharacter, 1) + "," +
                                               Rec_Num(nLength) + "," + CoordText(dwWriteCoord));
    if (Rec_ShouldFail("FillConsoleOutputCharacterA")) return FALSE;
    // The character reaches the model as its unsigned byte, so 0xDB stays 0xDB instead of becoming
    // a negative char.
    uint8_t ch = static_cast<uint8_t>(cCharacter);
    return FillOutput("FillConsoleOutputCharacterA", hConsoleOutput, nLength, dwWriteCoord, lpNumberOfCharsWritten,
                      [ch](ConsoleModel* m, DWORD n, int x, int y) { return ConsoleModel_FillChar(m, ch, n, x, y); });
}

extern "C" BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                                     LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved) {
    Rec_Log("WriteConsoleA", Rec_Ptr(hConsoleOutput) + "," + BytesText(lpBuffer, nNumberOfCharsToWrite) + "," +
                                 Rec_Num(nNumberOfCharsToWrite));
    if (Rec_ShouldFail("WriteConsoleA")) return FALSE;
    // A count this large, such as a negative length passed as DWORD, is refused before any byte of
    // the buffer is read.
    if (nNumberOfCharsToWrite > kMaxPlausibleWrite) {
        ADD_FAILURE() << "WriteConsoleA asked to write " << nNumberOfCharsToWrite
                      << " characters: a negative or garbage count";
        return RecConsole_Fail(ERROR_INVALID_PARAMETER);
    }
    // A non-null reserved argument only fails the running test; the write still goes on.
    if (lpReserved) ADD_FAILURE() << "WriteConsoleA's reserved argument must be NULL";
    ConsoleRec& r = Rec();
    DWORD err;
    {
        std::lock_guard<std::mutex> g(r.lock);
        // The count is zeroed first, so every failure below reports 0 characters written.
        if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
        if (!RecConsole_IsOutput(r, hConsoleOutput)) {
            err = ERROR_INVALID_HANDLE;
        } else if (!lpBuffer && nNumberOfCharsToWrite > 0) {
            err = ERROR_INVALID_PARAMETER;
        } else {
            const char* text = static_cast<const char*>(lpBuffer);
            // The history entry is made before the model write. It holds exactly the bytes passed,
            // including any NULs, whether the caller held any critical section, and the mode in
            // force before the write.
            r.writes.push_back(RecConsoleWrite{std::string(text ? text : "", nNumberOfCharsToWrite),
                                               RecConsole_LocksHeldByCaller() > 0, r.model.mode});
            // The count reported to the caller is what ConsoleModel_Write returns.
            DWORD n = ConsoleModel_Write(&r.model, text, nNumberOfCharsToWrite);
            if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = n;
            return TRUE;
        }
    }
    // The last-error is set after the lock is released, as in the other calls.
    return RecConsole_Fail(err);
}
