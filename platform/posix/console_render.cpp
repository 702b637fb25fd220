// The renderer: screen-buffer cells to VT bytes.
//
// Escape sequences this file sends:
//   ESC [ row ; col H     cursor to a cell (1-based)
//   ESC [ 0 ; fg ; bg m   colours of an attribute (30-37/90-97 on 40-47/100-107), with ;4
//                         for underscore and ;7 for reverse video
//   ESC [ 2 J             erase the whole terminal in the current colours
#include "platform/posix/console_render.h"

#include <stdio.h>

namespace {

// Attribute bits beyond the colours, as the console defines them.
const uint16_t kAttrReverse = 0x4000;
const uint16_t kAttrUnderscore = 0x8000;

// The console's glyphs for the control bytes 0x00 to 0x1F (0x00 is shown blank).
const uint16_t kControlGlyphs[32] = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                     0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                     0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                     0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
const uint16_t kDeleteGlyph = 0x2302;
// Shown for the five bytes Windows-1252 leaves undefined.
const uint16_t kUndefinedGlyph = 0xFFFD;

// Windows-1252 characters 0x80 to 0x9F; 0 where the code page leaves the byte undefined.
const uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Appends one code point (below 0x10000) as UTF-8.
void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The code point shown for a cell's byte.
uint32_t GlyphOf(uint8_t ch) {
    if (ch < 0x20) return kControlGlyphs[ch];
    if (ch < 0x7F) return ch;
    if (ch == 0x7F) return kDeleteGlyph;
    if (ch < 0xA0) return kCp1252High[ch - 0x80] ? kCp1252High[ch - 0x80] : kUndefinedGlyph;
    return ch;
}

// ANSI colour number (red 1, green 2, blue 4) of the console's colour bits (blue 1, green 2, red 4).
int AnsiColour(unsigned bits) { return ((bits & 4) ? 1 : 0) | (bits & 2) | ((bits & 1) ? 4 : 0); }

void AppendCursor(int x, int y, std::string* out) {
    char seq[32];
    int n = snprintf(seq, sizeof seq, "\x1b[%d;%dH", y + 1, x + 1);
    out->append(seq, static_cast<size_t>(n));
}

uint32_t PackCell(const ConsoleCell& c) { return static_cast<uint32_t>(c.ch) | (static_cast<uint32_t>(c.attr) << 8); }

// Cells a short gap may span to be sent again rather than placing the cursor past them.
const int kMaxGap = 6;

// Moves the terminal's cursor to (x, y) by sending again the few unchanged cells between it and
// there (such as the spaces between words); false when that cannot be done safely and cheaply.
bool BridgeGap(ConsoleScreen* s, const ConsoleModel* m, int x, int y, std::string* out) {
    if (s->cursorY != y || s->cursorX < 0 || s->cursorX > x || x - s->cursorX > kMaxGap) return false;
    size_t row = static_cast<size_t>(y) * static_cast<size_t>(m->width);
    for (int k = s->cursorX; k < x; ++k) {
        const ConsoleCell& cell = m->cells[row + static_cast<size_t>(k)];
        if (cell.ch < 0x20 || cell.ch >= 0x7F || cell.attr != s->attr) return false;
        if (s->cells[row + static_cast<size_t>(k)] != PackCell(cell)) return false;
    }
    for (int k = s->cursorX; k < x; ++k) out->push_back(static_cast<char>(m->cells[row + static_cast<size_t>(k)].ch));
    s->cursorX = x;
    return true;
}

}  // namespace

void ConsoleRender_Glyph(uint8_t ch, std::string* out) { AppendUtf8(GlyphOf(ch), out); }

void ConsoleRender_Sgr(uint16_t attr, std::string* out) {
    unsigned fg = attr & 0x0F;
    unsigned bg = (attr >> 4) & 0x0F;
    char seq[40];
    int n = snprintf(seq, sizeof seq, "\x1b[0;%d;%d%s%sm", (fg & 8 ? 90 : 30) + AnsiColour(fg & 7),
                     (bg & 8 ? 100 : 40) + AnsiColour(bg & 7), (attr & kAttrUnderscore) ? ";4" : "",
                     (attr & kAttrReverse) ? ";7" : "");
    out->append(seq, static_cast<size_t>(n));
}

void ConsoleRender_PlainText(const char* text, size_t maxBytes, std::string* out) {
    if (!text) return;
    for (size_t k = 0; k < maxBytes && text[k] != '\0'; ++k) {
        uint8_t ch = static_cast<uint8_t>(text[k]);
        if (ch < 0x20 || ch == 0x7F) continue;
        if (ch >= 0x80 && ch < 0xA0 && kCp1252High[ch - 0x80] == 0) continue;
        AppendUtf8(GlyphOf(ch), out);
    }
}

void ConsoleScreen_Invalidate(ConsoleScreen* s, int width, int height) {
    s->width = width;
    s->height = height;
    s->cells.assign(static_cast<size_t>(width) * static_cast<size_t>(height), ConsoleScreen_Unknown);
    s->cursorX = -1;
    s->cursorY = -1;
    s->attr = -1;
    s->cleared = false;
}

void ConsoleRender_Update(ConsoleScreen* s, const ConsoleModel* m, std::string* out) {
    if (s->width != m->width || s->height != m->height) ConsoleScreen_Invalidate(s, m->width, m->height);
    if (!s->cleared) {
        // Erase first, so that no part of the terminal outside the buffer keeps old text.
        ConsoleRender_Sgr(m->attr, out);
        s->attr = m->attr;
        out->append("\x1b[2J");
        s->cleared = true;
    }
    for (int y = 0; y < m->height; ++y) {
        for (int x = 0; x < m->width; ++x) {
            size_t index = static_cast<size_t>(y) * static_cast<size_t>(m->width) + static_cast<size_t>(x);
            const ConsoleCell& cell = m->cells[index];
            uint32_t packed = PackCell(cell);
            if (s->cells[index] == packed) continue;
            if (s->cursorX != x || s->cursorY != y) {
                if (!BridgeGap(s, m, x, y, out)) AppendCursor(x, y, out);
            }
            if (s->attr != cell.attr) {
                ConsoleRender_Sgr(cell.attr, out);
                s->attr = cell.attr;
            }
            uint32_t glyph = GlyphOf(cell.ch);
            AppendUtf8(glyph, out);
            s->cells[index] = packed;
            // A terminal may give a non-ASCII glyph another width, and it holds the cursor in the
            // last column: in both cases the next cell is reached by placing the cursor again.
            if (glyph >= 0x80 || x + 1 >= m->width) {
                s->cursorX = -1;
                s->cursorY = -1;
            } else {
                s->cursorX = x + 1;
                s->cursorY = y;
            }
        }
    }
    if (s->cursorX != m->cursorX || s->cursorY != m->cursorY) {
        AppendCursor(m->cursorX, m->cursorY, out);
        s->cursorX = m->cursorX;
        s->cursorY = m->cursorY;
    }
}
