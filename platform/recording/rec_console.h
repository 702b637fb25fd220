// The recording console: the console and critical-section functions of the Win32 surface over
// one console model (a screen buffer of 80 x 25 cells, attribute 0x07, at each reset), with a
// scriptable queue of input records and the control handlers the program installs.
//
// After Rec_Reset the process has no console (as a GUI process starts): AllocConsole makes one
// and hands out fresh standard handles; FreeConsole ends it, and calls on its handles then fail
// with ERROR_INVALID_HANDLE. Every function logs first (Rec_Log), then asks Rec_ShouldFail, then
// acts under the rules of the shared console model (platform/model/console_model.h), the same
// rules the POSIX console keeps. All functions here are thread-safe.
#ifndef PRINTERTEST_TESTS_RECORDING_REC_CONSOLE_H
#define PRINTERTEST_TESTS_RECORDING_REC_CONSOLE_H

#include "platform/model/console_model.h"
#include "platform/winapi.h"

#include <stdint.h>
#include <string>
#include <vector>

// ---- The console itself ------------------------------------------------------------------

// True while the process has a console (made by AllocConsole or declared present).
bool RecConsole_Allocated(void);
// Declares that the process starts with a console already (AllocConsole then fails, as it does
// on Windows); with false, removes the console without a FreeConsole call.
void RecConsole_SetHasConsole(bool present);
// How many AllocConsole and FreeConsole calls succeeded since the reset.
int RecConsole_AllocCount(void);
int RecConsole_FreeCount(void);
// The standard handles of the current (or last) console; null before the first console.
HANDLE RecConsole_InputHandle(void);
HANDLE RecConsole_OutputHandle(void);
// The title last set with SetConsoleTitleA, and whether one was set at all.
std::string RecConsole_Title(void);
bool RecConsole_TitleSet(void);

// One successful SetConsoleMode call.
struct RecConsoleModeSet {
    bool input;  // set on the input handle (else on the output handle)
    DWORD mode;  // the mode set
};
// The successful SetConsoleMode calls since the reset, in order.
std::vector<RecConsoleModeSet> RecConsole_ModeHistory(void);
// The output mode in force (3 on a new console).
DWORD RecConsole_OutputMode(void);

// ---- The screen buffer -------------------------------------------------------------------

// A copy of the whole model.
ConsoleModel RecConsole_Model(void);
// Row y's characters (width of them), "" outside the buffer.
std::string RecConsole_Row(int y);
// The cell at (x, y); a blank cell with attribute 0 outside the buffer.
ConsoleCell RecConsole_Cell(int x, int y);
// The cursor position.
COORD RecConsole_Cursor(void);
// The buffer size in cells.
COORD RecConsole_Size(void);
// Changes the buffer size as the operator would (cells that still fit are kept).
void RecConsole_Resize(int width, int height);
// Changes the attribute that writes give the cells (as another program sharing the console would).
void RecConsole_SetAttribute(uint16_t attr);
// Writes bytes straight into the model under its current mode, without logging; for setting
// up a screen.
void RecConsole_Put(const std::string& bytes);

// Makes GetConsoleScreenBufferInfo report this record (and succeed) instead of the model's, as
// a broken or foreign screen buffer might; null goes back to the model.
void RecConsole_OverrideBufferInfo(const CONSOLE_SCREEN_BUFFER_INFO* info);

// One successful WriteConsoleA call.
struct RecConsoleWrite {
    std::string bytes;  // exactly the bytes passed, count of them
    bool lockHeld;      // the writing thread held a critical section at the time
    DWORD mode;         // the output mode in force for the write
};
// The successful WriteConsoleA calls since the reset, in order.
std::vector<RecConsoleWrite> RecConsole_Writes(void);

// ---- Input records -----------------------------------------------------------------------

// Queues one record as given.
void RecConsole_PushRecord(const INPUT_RECORD& record);
// Queues a key press and its release carrying the character ch and the virtual key vk (0 picks
// the key that types ch: VK_RETURN for '\r', VK_BACK for '\b', VK_TAB, VK_ESCAPE, the letter or
// digit key, else 0).
void RecConsole_PushKey(char ch, WORD vk = 0);
// Queues only a key press, or only a release, with the character ch.
void RecConsole_PushKeyDown(char ch, WORD vk = 0, WORD repeatCount = 1);
void RecConsole_PushKeyUp(char ch, WORD vk = 0);
// Queues the press and release of a key that types no character (arrow, function key, Shift).
void RecConsole_PushKeyWithoutChar(WORD vk);
// Queues a mouse event, a focus event, a menu event and a buffer-size event.
void RecConsole_PushMouse(int x, int y, DWORD buttons);
void RecConsole_PushFocus(bool gained);
void RecConsole_PushMenu(UINT commandId);
void RecConsole_PushBufferSize(int width, int height);
// Types a whole text, each byte as a press and release ('\r' is Enter, '\b' Backspace).
void RecConsole_Type(const std::string& text);
// Queues a failure: the read that reaches it fails with lastError and takes nothing else.
void RecConsole_PushReadFailure(DWORD lastError = ERROR_INVALID_HANDLE);
// Records and failures still queued.
size_t RecConsole_PendingInput(void);

// By default a read from an empty queue fails at once (ERROR_NOT_READY), so no test hangs.
// With blocking on, such a read waits for a push from another thread, up to timeoutMs, and then
// fails with ERROR_TIMEOUT.
void RecConsole_SetBlockingReads(bool on, int timeoutMs = 10000);
// Waits up to timeoutMs until some thread waits in ReadConsoleInputA on an empty queue; tells
// whether one does.
bool RecConsole_WaitForBlockedReader(int timeoutMs);
// How many reads succeeded since the reset.
int RecConsole_ReadCount(void);

// ---- Control events ----------------------------------------------------------------------

// The installed handlers, newest first.
std::vector<PHANDLER_ROUTINE> RecConsole_Handlers(void);
// Delivers a control event as Windows does: runs the handlers newest first on a new thread,
// stopping at the first that returns TRUE, and waits for that thread. Tells whether a handler
// returned TRUE; when none did, the system's default handling would end the process, which is
// left to the test.
bool RecConsole_RaiseCtrlEvent(DWORD ctrlType);

// ---- Critical sections -------------------------------------------------------------------

// True when the calling thread holds the critical section.
bool RecConsole_HeldByCaller(const CRITICAL_SECTION* cs);
// How many critical sections (counting recursion) the calling thread holds.
int RecConsole_LocksHeldByCaller(void);

#endif
