// The renderer of the terminal console: brings a VT terminal from what it shows to what the
// console's screen buffer holds, with the fewest bytes that do it safely.
//
// Cells hold Windows-1252 bytes; the terminal gets UTF-8. Control bytes appear as the console's
// visible glyphs, never as controls: the only control bytes in the output are the cursor
// placement, colour and erase sequences the renderer makes itself.
#ifndef PRINTERTEST_PLATFORM_POSIX_CONSOLE_RENDER_H
#define PRINTERTEST_PLATFORM_POSIX_CONSOLE_RENDER_H

#include "platform/model/console_model.h"

#include <stdint.h>
#include <string>
#include <vector>

// What the terminal shows, as far as the renderer knows it.
struct ConsoleScreen {
    int width;                    // cells per row the terminal was painted for
    int height;                   // rows the terminal was painted for
    std::vector<uint32_t> cells;  // each cell as character | attribute << 8; ConsoleScreen_Unknown when not known
    int cursorX;                  // the terminal's cursor column, -1 when not known
    int cursorY;                  // the terminal's cursor row, -1 when not known
    int32_t attr;                 // the attribute whose colours are in force, -1 when not known
    bool cleared;                 // false until the whole terminal has been erased once in this state
};

enum : uint32_t {
    ConsoleScreen_Unknown = 0xFFFFFFFFu
};

// Forgets what the terminal shows, so that the next update repaints the whole of a w x h buffer.
void ConsoleScreen_Invalidate(ConsoleScreen* s, int width, int height);
// Appends to out the bytes that make the terminal show m (cells, colours and cursor), and
// records that the terminal now shows it. Only changed cells are sent.
void ConsoleRender_Update(ConsoleScreen* s, const ConsoleModel* m, std::string* out);
// Appends the UTF-8 glyph that shows the Windows-1252 byte ch in a cell.
void ConsoleRender_Glyph(uint8_t ch, std::string* out);
// Appends the SGR sequence that shows the colours (and underscore, reverse) of a console attribute.
void ConsoleRender_Sgr(uint16_t attr, std::string* out);
// Appends a Windows-1252 text as UTF-8 with every control character left out (for a title).
void ConsoleRender_PlainText(const char* text, size_t maxBytes, std::string* out);

#endif
