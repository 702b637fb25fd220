// The console's screen-buffer calls on the terminal: each one reads the terminal's size afresh,
// acts on the screen-buffer model under the model's rules and sends what changed in one write.
#include "platform/posix/console_internal.h"
#include "platform/posix/trace.h"

namespace {

// Enters the console for a call on its screen buffer; false, with last-error set, for any
// other handle or when the console is gone.
bool EnterOutput(HANDLE h) {
    // Enter takes the console lock and may attach or take back the terminal; when it fails it has
    // already released the lock and set ERROR_INVALID_HANDLE, so nothing more is needed here.
    if (!PosixConsole_Enter()) return false;
    // The input handle and every other handle are refused here; the lock is held at this point, so
    // it must be released before returning.
    if (h != PosixConsole_OutputHandle()) {
        PosixConsole_Leave();
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    // The terminal's size is read before the model is touched; a changed size resizes the model,
    // forgets what the terminal shows and sets resizePending, so the call acts on the current
    // size.
    PosixConsole_SyncSizeLocked();
    return true;
}

// Sends the changes and leaves the console.
void FinishOutput(void) {
    // Renders only the cells that differ from what the terminal is known to show, writing them
    // only once the screen has been taken; it runs before the lock is released because it reads
    // the shared model.
    PosixConsole_FlushLocked();
    PosixConsole_Leave();
}

// True when the coordinate lies inside the buffer.
bool InsideBuffer(COORD c) { return ConsoleModel_Inside(&posixConsole.model, c.X, c.Y); }

}  // namespace

BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, PCONSOLE_SCREEN_BUFFER_INFO lpInfo) {
    const char* name = PosixConsole_HandleName(hConsoleOutput);
    // Checked before entering, so a null pointer neither takes the lock nor attaches the console.
    if (!lpInfo) {
        SetLastError(ERROR_INVALID_PARAMETER);
        Trace_Call("GetConsoleScreenBufferInfo", "(%s, NULL) = FALSE", name);
        return FALSE;
    }
    if (!EnterOutput(hConsoleOutput)) {
        Trace_Call("GetConsoleScreenBufferInfo", "(%s) = FALSE", name);
        return FALSE;
    }
    ConsoleModel_BufferInfo(&posixConsole.model, lpInfo);
    // A size change shows at once, so the terminal never keeps a half-drawn screen.
    FinishOutput();
    // The trace runs after the lock is released and reads only the caller's structure.
    Trace_Call("GetConsoleScreenBufferInfo", "(%s) = TRUE size=%dx%d cursor=%d,%d attr=0x%02x", name, lpInfo->dwSize.X,
               lpInfo->dwSize.Y, lpInfo->dwCursorPosition.X, lpInfo->dwCursorPosition.Y,
               static_cast<unsigned>(lpInfo->wAttributes));
    return TRUE;
}

BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode) {
    const char* name = PosixConsole_HandleName(hConsoleHandle);
    // Enter is used directly rather than EnterOutput because the input handle is accepted too; a
    // mode change paints nothing, so there is no size sync or flush.
    if (!PosixConsole_Enter()) {
        Trace_Call("SetConsoleMode", "(%s, 0x%lx) = FALSE", name, static_cast<unsigned long>(dwMode));
        return FALSE;
    }
    BOOL result = FALSE;
    if (hConsoleHandle == PosixConsole_OutputHandle()) {
        DWORD error = ConsoleModel_CheckOutputMode(dwMode);
        if (error) {
            SetLastError(error);
        } else {
            // The output mode is only stored in the model; nothing is sent to the terminal here.
            posixConsole.model.mode = dwMode;
            result = TRUE;
        }
    } else if (hConsoleHandle == PosixConsole_InputHandle()) {
        DWORD error = ConsoleModel_CheckInputMode(dwMode);
        if (error) {
            SetLastError(error);
        } else {
            posixConsole.inputMode = dwMode;
            // Sets the terminal's line settings from the raw ones, with ISIG only while the
            // processed-input bit is set: a mode of 0 clears ISIG, so Ctrl+C reaches the input as
            // a byte. It changes nothing until the line settings have been taken.
            PosixConsole_ApplyInputModeLocked();
            result = TRUE;
        }
    } else {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    PosixConsole_Leave();
    Trace_Call("SetConsoleMode", "(%s, 0x%lx) = %s", name, static_cast<unsigned long>(dwMode), BoolText(result));
    return result;
}

BOOL WINAPI SetConsoleCursorPosition(HANDLE hConsoleOutput, COORD dwCursorPosition) {
    const char* name = PosixConsole_HandleName(hConsoleOutput);
    BOOL result = FALSE;
    if (EnterOutput(hConsoleOutput)) {
        result = ConsoleModel_SetCursor(&posixConsole.model, dwCursorPosition.X, dwCursorPosition.Y) ? TRUE : FALSE;
        // The model refuses a position outside the buffer, and the call then fails with the
        // model's outside error.
        if (!result) SetLastError(ConsoleModel_OutsideError);
        // Flushes on failure too, so a size change found on entry is still painted.
        FinishOutput();
    }
    Trace_Call("SetConsoleCursorPosition", "(%s, %d,%d) = %s", name, dwCursorPosition.X, dwCursorPosition.Y,
               BoolText(result));
    return result;
}

BOOL WINAPI FillConsoleOutputAttribute(HANDLE hConsoleOutput, WORD wAttribute, DWORD nLength, COORD dwWriteCoord,
                                       LPDWORD lpNumberOfAttrsWritten) {
    const char* name = PosixConsole_HandleName(hConsoleOutput);
    // The count is zeroed first, so each failing path, a wrong handle included, reports 0 written.
    if (lpNumberOfAttrsWritten) *lpNumberOfAttrsWritten = 0;
    BOOL result = FALSE;
    uint32_t n = 0;
    if (EnterOutput(hConsoleOutput)) {
        // Only the start has to lie inside the buffer; how far the fill reaches from there is the
        // model's to decide, and its return is the count given back.
        if (!InsideBuffer(dwWriteCoord)) {
            SetLastError(ConsoleModel_OutsideError);
        } else {
            n = ConsoleModel_FillAttr(&posixConsole.model, wAttribute, nLength, dwWriteCoord.X, dwWriteCoord.Y);
            if (lpNumberOfAttrsWritten) *lpNumberOfAttrsWritten = n;
            result = TRUE;
        }
        FinishOutput();
    }
    Trace_Call("FillConsoleOutputAttribute", "(%s, 0x%02x, %lu, %d,%d) = %s written=%lu", name,
               static_cast<unsigned>(wAttribute), static_cast<unsigned long>(nLength), dwWriteCoord.X, dwWriteCoord.Y,
               BoolText(result), static_cast<unsigned long>(n));
    return result;
}

BOOL WINAPI FillConsoleOutputCharacterA(HANDLE hConsoleOutput, CHAR cCharacter, DWORD nLength, COORD dwWriteCoord,
                                        LPDWORD lpNumberOfCharsWritten) {
    const char* name = PosixConsole_HandleName(hConsoleOutput);
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
    BOOL result = FALSE;
    uint32_t n = 0;
    if (EnterOutput(hConsoleOutput)) {
        if (!InsideBuffer(dwWriteCoord)) {
            SetLastError(ConsoleModel_OutsideError);
        } else {
            // The cast to uint8_t keeps a byte above 0x7F from becoming a negative value on its
            // way into the cell.
            n = ConsoleModel_FillChar(&posixConsole.model, static_cast<uint8_t>(cCharacter), nLength, dwWriteCoord.X,
                                      dwWriteCoord.Y);
            if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = n;
            result = TRUE;
        }
        FinishOutput();
    }
    Trace_Call("FillConsoleOutputCharacterA", "(%s, 0x%02x, %lu, %d,%d) = %s written=%lu", name,
               static_cast<unsigned>(static_cast<unsigned char>(cCharacter)), static_cast<unsigned long>(nLength),
               dwWriteCoord.X, dwWriteCoord.Y, BoolText(result), static_cast<unsigned long>(n));
    return result;
}

BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved) {
    (void)lpReserved;
    const char* name = PosixConsole_HandleName(hConsoleOutput);
    if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = 0;
    BOOL result = FALSE;
    uint32_t n = 0;
    // A null buffer is refused only with a nonzero length; a null buffer of length 0 still enters,
    // writes nothing and succeeds with 0 written.
    if (!lpBuffer && nNumberOfCharsToWrite > 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (EnterOutput(hConsoleOutput)) {
        // The model's return is the count reported to the caller; FinishOutput then sends every
        // cell the write changed in a single write.
        n = ConsoleModel_Write(&posixConsole.model, static_cast<const char*>(lpBuffer), nNumberOfCharsToWrite);
        if (lpNumberOfCharsWritten) *lpNumberOfCharsWritten = n;
        FinishOutput();
        result = TRUE;
    }
    // The length only: the text is on the screen, and the trace is no copy of it.
    Trace_Call("WriteConsoleA", "(%s, %lu) = %s written=%lu", name, static_cast<unsigned long>(nNumberOfCharsToWrite),
               BoolText(result), static_cast<unsigned long>(n));
    return result;
}
