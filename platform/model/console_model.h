// A console screen buffer as Windows keeps it: cells of one 8-bit character and a 16-bit
// attribute, a cursor, and the output mode that decides how written bytes land; and the rules
// the console calls keep on it (which modes are taken, where cells may be filled, what the
// buffer query reports). Shared by the POSIX console (which renders it to the terminal) and the
// recording test platform, so both answer every console call alike.
#ifndef PRINTERTEST_PLATFORM_MODEL_CONSOLE_MODEL_H
#define PRINTERTEST_PLATFORM_MODEL_CONSOLE_MODEL_H

#include <stdint.h>
#include <string>
#include <vector>

#include "platform/winapi.h"

// Output-mode flags, the values of the console's processed-output and wrap flags.
enum {
    ConsoleModel_Processed = 0x1,
    ConsoleModel_Wrap = 0x2
};

// Input-mode flags: processed input (Ctrl+C a control event), line input and echo input.
enum {
    ConsoleModel_ProcessedInput = 0x0001,
    ConsoleModel_LineInput = 0x0002,
    ConsoleModel_EchoInput = 0x0004
};

// Size and colours of a new console when nothing else decides them.
const int ConsoleModel_DefaultWidth = 80;
const int ConsoleModel_DefaultHeight = 25;
const uint16_t ConsoleModel_DefaultAttribute = 0x07;

// One character cell.
struct ConsoleCell {
    uint8_t ch;     // the byte shown, in the ANSI code page
    uint16_t attr;  // colours, as a console text attribute
};

// The whole screen buffer.
struct ConsoleModel {
    int width;                       // cells per row, at least 1
    int height;                      // rows, at least 1
    std::vector<ConsoleCell> cells;  // width * height cells, row by row
    int cursorX;                     // cursor column, 0 .. width - 1
    int cursorY;                     // cursor row, 0 .. height - 1
    uint16_t attr;                   // attribute that writes give the cells they fill
    uint32_t mode;                   // output mode: ConsoleModel_Processed | ConsoleModel_Wrap
};

// Makes a blank buffer of width x height (each clamped to at least 1), cursor at (0,0).
void ConsoleModel_Init(ConsoleModel* m, int width, int height, uint16_t attr);
// Changes the size, keeping the cells that still fit at their positions and clamping the cursor.
void ConsoleModel_Resize(ConsoleModel* m, int width, int height);
// Places the cursor; false, with the cursor unchanged, when (x, y) lies outside the buffer.
bool ConsoleModel_SetCursor(ConsoleModel* m, int x, int y);
// Writes n bytes at the cursor under the current mode and returns n. Mode without processing:
// each byte goes into the cell under the cursor; without wrap the last cell of a row takes
// every further byte. Processed: CR, LF, BS, TAB and BEL act; with wrap, text continues on
// the next row, and the buffer scrolls up at the bottom.
uint32_t ConsoleModel_Write(ConsoleModel* m, const char* bytes, uint32_t n);
// Puts ch into count cells from (x, y) along the rows; stops at the buffer's end; returns the
// cells written, 0 when (x, y) lies outside the buffer.
uint32_t ConsoleModel_FillChar(ConsoleModel* m, uint8_t ch, uint32_t count, int x, int y);
// As ConsoleModel_FillChar, for the attribute.
uint32_t ConsoleModel_FillAttr(ConsoleModel* m, uint16_t attr, uint32_t count, int x, int y);
// Returns the characters of row y (all width of them), or "" outside the buffer.
std::string ConsoleModel_Row(const ConsoleModel* m, int y);
// Returns the cell at (x, y); the caller keeps (x, y) inside the buffer.
const ConsoleCell& ConsoleModel_Cell(const ConsoleModel* m, int x, int y);
// True when (x, y) lies inside the buffer.
bool ConsoleModel_Inside(const ConsoleModel* m, int x, int y);

// Checks an output mode for SetConsoleMode: 0 when it is taken, ERROR_INVALID_PARAMETER for any
// flag but processed output and wrap (the console never hands the program's bytes to a terminal
// to interpret, so no flag may ask for that).
uint32_t ConsoleModel_CheckOutputMode(uint32_t mode);
// Checks an input mode for SetConsoleMode: 0 when it is taken, ERROR_INVALID_PARAMETER for an
// unknown flag or for echo without line input.
uint32_t ConsoleModel_CheckInputMode(uint32_t mode);
// The last-error of a cursor placement or fill outside the buffer.
const uint32_t ConsoleModel_OutsideError = ERROR_INVALID_PARAMETER;
// Fills what GetConsoleScreenBufferInfo reports of the buffer: its size, the cursor, the
// attribute, a window over the whole buffer and that size as the largest window.
void ConsoleModel_BufferInfo(const ConsoleModel* m, CONSOLE_SCREEN_BUFFER_INFO* info);

#endif
