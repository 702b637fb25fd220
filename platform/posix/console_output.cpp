// The console's screen-buffer calls on the terminal: each one reads the terminal's size afresh,
// acts on the screen-buffer model under the model's rules and sends what changed in one write.
#include "platform/posix/console_internal.h"

namespace {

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
    return ConsoleModel_Inside(&posixConsole.model, c.X, c.Y);
}

}  // namespace

BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, PCONSOLE_SCREEN_BUFFER_INFO lpInfo) {
    if (!lpInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!enterOutput(hConsoleOutput)) return FALSE;
    ConsoleModel_BufferInfo(&posixConsole.model, lpInfo);
    // A size change shows at once, so the terminal never keeps a half-drawn screen.
    finishOutput();
    return TRUE;
}

BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    if (!PosixConsole_Enter()) return FALSE;
    BOOL result = FALSE;
    if (hConsoleHandle == PosixConsole_OutputHandle()) {
        DWORD error = ConsoleModel_CheckOutputMode(dwMode);
        if (error) {
            SetLastError(error);
        } else {
            posixConsole.model.mode = dwMode;
            result = TRUE;
        }
    } else if (hConsoleHandle == PosixConsole_InputHandle()) {
        DWORD error = ConsoleModel_CheckInputMode(dwMode);
        if (error) {
            SetLastError(error);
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
    if (!result) SetLastError(ConsoleModel_OutsideError);
    finishOutput();
    return result;
}

BOOL WINAPI FillConsoleOutputAttribute(HANDLE hConsoleOutput, WORD wAttribute, DWORD nLength,
                                       COORD dwWriteCoord, LPDWORD lpNumberOfAttrsWritten) {
    if (lpNumberOfAttrsWritten) *lpNumberOfAttrsWritten = 0;
    if (!enterOutput(hConsoleOutput)) return FALSE;
    BOOL result = TRUE;
    if (!insideBuffer(dwWriteCoord)) {
        SetLastError(ConsoleModel_OutsideError);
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
        SetLastError(ConsoleModel_OutsideError);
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
