// The console's screen-buffer calls on the terminal: each one reads the terminal's size afresh,
// acts on the screen-buffer model and sends what changed in one write.
#include "platform/posix/console_internal.h"

namespace {

// Output-mode flags the console supports: processed output and wrap at the end of a row.
const DWORD kOutputModeFlags = ConsoleModel_Processed | ConsoleModel_Wrap;
// Input-mode flags a console accepts: processed, line, echo, window, mouse, insert, quick-edit,
// extended, auto-position and virtual-terminal input.
const DWORD kInputModeFlags = 0x03FF;
const DWORD kEchoInput = 0x0004;
const DWORD kLineInput = 0x0002;

// Enters the console for a call on its screen buffer; false, with last-error set, for any
// other handle or when the console is gone.
bool enterOutput(HANDLE h) {
    if (!PosixConsole_Enter()) return false;
    if (h != PosixConsole_OutputHandle()) {
        PosixConsole_Leave();
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    PosixConsole_SyncSizeLocked();
    return true;
}

// Sends the changes and leaves the console.
void finishOutput(void) {
    PosixConsole_FlushLocked();
    PosixConsole_Leave();
}

// True when the coordinate lies inside the buffer.
bool insideBuffer(COORD c) {
    return c.X >= 0 && c.Y >= 0 && c.X < posixConsole.model.width && c.Y < posixConsole.model.height;
}

}  // namespace

BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, PCONSOLE_SCREEN_BUFFER_INFO lpInfo) {
    if (!lpInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!enterOutput(hConsoleOutput)) return FALSE;
    const ConsoleModel& m = posixConsole.model;
    lpInfo->dwSize.X = static_cast<SHORT>(m.width);
    lpInfo->dwSize.Y = static_cast<SHORT>(m.height);
    lpInfo->dwCursorPosition.X = static_cast<SHORT>(m.cursorX);
    lpInfo->dwCursorPosition.Y = static_cast<SHORT>(m.cursorY);
    lpInfo->wAttributes = m.attr;
    lpInfo->srWindow.Left = 0;
    lpInfo->srWindow.Top = 0;
    lpInfo->srWindow.Right = static_cast<SHORT>(m.width - 1);
    lpInfo->srWindow.Bottom = static_cast<SHORT>(m.height - 1);
    lpInfo->dwMaximumWindowSize = lpInfo->dwSize;
    // A size change shows at once, so the terminal never keeps a half-drawn screen.
    finishOutput();
    return TRUE;
}

BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    if (!PosixConsole_Enter()) return FALSE;
    BOOL result = FALSE;
    if (hConsoleHandle == PosixConsole_OutputHandle()) {
        if ((dwMode & ~kOutputModeFlags) == 0) {
            posixConsole.model.mode = dwMode;
            result = TRUE;
        } else {
            // Only processed output and wrap are provided; the terminal never interprets the
            // program's bytes, so no flag may ask for that.
            SetLastError(ERROR_INVALID_PARAMETER);
        }
    } else if (hConsoleHandle == PosixConsole_InputHandle()) {
        if ((dwMode & ~kInputModeFlags) != 0 || ((dwMode & kEchoInput) && !(dwMode & kLineInput))) {
            SetLastError(ERROR_INVALID_PARAMETER);
        } else {
            posixConsole.inputMode = dwMode;
            PosixConsole_ApplyInputModeLocked();
            result = TRUE;
        }
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    PosixConsole_Leave();
    return result;
}

BOOL WINAPI SetConsoleCursorPosition(HANDLE hConsoleOutput, COORD dwCursorPosition) {
    if (!enterOutput(hConsoleOutput)) return FALSE;
    BOOL result = ConsoleModel_SetCursor(&posixConsole.model, dwCursorPosition.X, dwCursorPosition.Y) ? TRUE : FALSE;
    if (!result) SetLastError(ERROR_INVALID_PARAMETER);
    finishOutput();
    return result;
}

BOOL WINAPI FillConsoleOutputAttribute(HANDLE hConsoleOutput, WORD wAttribute, DWORD nLength,
                                       COORD dwWriteCoord, LPDWORD lpNumberOfAttrsWritten) {
    if (lpNumberOfAttrsWritten) *lpNumberOfAttrsWritten = 0;
    if (!enterOutput(hConsoleOutput)) return FALSE;
    BOOL result = TRUE;
    if (!insideBuffer(dwWriteCoord)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        result = FALSE;
    } else {
        uint32_t n = ConsoleModel_FillAttr(&posixConsole.model, wAttribute, nLength, dwWriteCoord.X, dwWriteCoord.Y);
        if (lpNumberOfAttrsWritten) *lpNumberOfAttrsWritten = n;
    }
    finishOutput();
    return result;
}

BOOL WINAPI FillConsoleOutputCharacterA(HANDLE hConsoleOutput, CHAR cCharacter, DWORD nLength,
                                        COORD dwWriteCoord, LPDWORD lpNumberOfCharsWritten) {
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
    if (!enterOutput(hConsoleOutput)) return FALSE;
    BOOL result = TRUE;
    if (!insideBuffer(dwWriteCoord)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        result = FALSE;
    } else {
        uint32_t n = ConsoleModel_FillChar(&posixConsole.model, static_cast<uint8_t>(cCharacter), nLength,
                                           dwWriteCoord.X, dwWriteCoord.Y);
        if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = n;
    }
    finishOutput();
    return result;
}

BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved) {
    (void)lpReserved;
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
    if (!lpBuffer && nNumberOfCharsToWrite > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!enterOutput(hConsoleOutput)) return FALSE;
    uint32_t n = ConsoleModel_Write(&posixConsole.model, static_cast<const char*>(lpBuffer), nNumberOfCharsToWrite);
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = n;
    finishOutput();
    return TRUE;
}
