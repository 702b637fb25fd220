// The console layer: creates the console, switches it to the cursor-addressed screen mode,
// places the cursor, writes text clipped to the buffer width and reads a line from key events.
// One process-wide state record, free functions on it.
#ifndef PRINTERTEST_CONSOLE_CONSOLE_H
#define PRINTERTEST_CONSOLE_CONSOLE_H

#include "platform/winapi.h"

#include <stdint.h>

typedef const char* (*ConsoleReadLineOp)(void);
typedef void (*ConsoleWriteOp)(const char* text);

// The console layer's whole state; exactly one instance, owned by the layer.
struct ConsoleState {
    HANDLE inputHandle;                          // standard input handle taken at open
    HANDLE outputHandle;                         // standard output handle taken at open
    CONSOLE_SCREEN_BUFFER_INFO savedBufferInfo;  // buffer facts read once at open
    int32_t screenMode;                          // value last passed to Console_SetScreenMode
    ConsoleReadLineOp readLineOp;                // what Console_ReadLine runs
    ConsoleWriteOp writeOp;                      // what Console_Write runs
    ConsoleWriteOp writeLineOp;                  // what Console_WriteLine runs
    CRITICAL_SECTION outputLock;                 // serialises the screen-mode writes
};

// The layer's state record, readable by tests; no other layer touches it.
extern ConsoleState consoleState;

// Creates or adopts the console, takes its handles and installs the close handler; returns 1.
int32_t Console_Open(void);
// Sets the console window's title; returns the platform result.
BOOL Console_SetTitle(const char* title);
// Switches between screen mode (non-zero) and stream mode; returns the platform result.
BOOL Console_SetScreenMode(int32_t on);
// In screen mode, blanks the buffer with the attribute saved at open and homes the cursor.
void Console_Clear(void);
// In screen mode, places the cursor at column x, row y (low 16 bits of each).
void Console_MoveCursor(int32_t x, int32_t y);
// Releases the console once; a second call does nothing.
void Console_Close(void);
// Runs the end routine on the close event; returns FALSE for every event.
BOOL WINAPI Console_CtrlHandler(DWORD ctrlType);
// Writes text (may be null) through the current write slot.
void Console_Write(const char* text);
// Writes text (may be null) and a line end through the current write-line slot.
void Console_WriteLine(const char* text);
// Reads one line through the current read slot; returns it without its line end.
const char* Console_ReadLine(void);

// The test driver's end routine, run by the close handler on the close event.
void ReleaseResources(void);

#endif
