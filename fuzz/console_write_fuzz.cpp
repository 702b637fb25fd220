// Fuzz target: the console's write paths, from the console layer's Console_Write and
// Console_WriteLine in either mode, through the screen-buffer model, to the bytes the terminal
// renderer sends.
//
// Input: width, height, then up to 64 operations, each one byte and its arguments: a write or a
// write-line of any bytes (NUL and control bytes included, or a null text), a switch of screen
// mode, a cursor move to any 32-bit position, a clear, a resize, a new attribute, and a render.
// Properties checked:
//   - a screen-mode write hands the console exactly the text up to its NUL, cut to the buffer
//     width, in one write without processing; a write-line adds CR LF under processing and
//     leaves the output mode as it was; a stream write passes the whole text;
//   - no lock is left held and the recording platform sees no misuse;
//   - the renderer's bytes are valid UTF-8 holding no control byte but its own cursor, colour
//     and erase sequences, and a terminal that follows them shows exactly the buffer: every
//     cell's glyph and colours, and the cursor; on the final screen, a second update with
//     nothing changed sends nothing.
#include "fuzz/recording_fuzz.h"
#include "platform/posix/console_render.h"

#include <string.h>

#include <string>
#include <vector>

void ReleaseResources(void) {}

namespace {

// A glyph as up to four UTF-8 bytes packed into one number, the first byte lowest; a cell
// holds one, so that the terminal and the comparison need no string per cell.
uint32_t PackGlyph(const char* bytes, size_t len) {
    uint32_t packed = 0;
    for (size_t k = 0; k < len; ++k) packed |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])) << (8 * k);
    return packed;
}

// Marks a cell the renderer never painted.
const uint32_t kUnpainted = 0xFFFFFFFFu;

// A VT terminal as far as the renderer uses one: UTF-8 text with pending wrap at the right
// edge, cursor placement, colours and erase. Anything else in the bytes fails the check.
struct Terminal {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> glyphs;      // each cell's character, packed; kUnpainted at first
    std::vector<uint32_t> colours;     // each cell's colour sequence, as its index in palette
    std::vector<std::string> palette;  // the colour sequences seen, each once; 0 is "none yet"
    int x = 0, y = 0;                  // cursor
    bool wrapPending = false;          // the last column was written: the next character wraps
    uint32_t colour = 0;               // the colour sequence in force, as its index in palette

    Terminal() : palette(1) {}

    // The index of a colour sequence in the palette, added when new.
    uint32_t colourIndex(const std::string& sequence) {
        for (size_t k = 1; k < palette.size(); ++k)
            if (palette[k] == sequence) return static_cast<uint32_t>(k);
        palette.push_back(sequence);
        return static_cast<uint32_t>(palette.size() - 1);
    }
    void resize(int w, int h) {
        width = w;
        height = h;
        glyphs.assign(static_cast<size_t>(w) * static_cast<size_t>(h), kUnpainted);
        colours.assign(glyphs.size(), 0);
        x = y = 0;
        wrapPending = false;
    }
    void put(uint32_t glyph) {
        if (wrapPending) {
            x = 0;
            wrapPending = false;
            if (y + 1 < height) {
                ++y;
            } else {
                glyphs.erase(glyphs.begin(), glyphs.begin() + width);
                colours.erase(colours.begin(), colours.begin() + width);
                glyphs.resize(glyphs.size() + static_cast<size_t>(width), ' ');
                colours.resize(colours.size() + static_cast<size_t>(width), colour);
            }
        }
        size_t at = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
        glyphs[at] = glyph;
        colours[at] = colour;
        if (x + 1 < width) {
            ++x;
        } else {
            wrapPending = true;
        }
    }
    void feed(const std::string& bytes) {
        size_t k = 0;
        while (k < bytes.size()) {
            uint8_t b = static_cast<uint8_t>(bytes[k]);
            if (b == 0x1B) {
                FUZZ_CHECK(k + 1 < bytes.size() && bytes[k + 1] == '[', "ESC not followed by [ at %zu", k);
                size_t end = k + 2;
                while (end < bytes.size() && ((bytes[end] >= '0' && bytes[end] <= '9') || bytes[end] == ';')) ++end;
                FUZZ_CHECK(end < bytes.size(), "a sequence cut short at %zu", k);
                std::string params = bytes.substr(k + 2, end - k - 2);
                char final = bytes[end];
                if (final == 'H') {
                    int row = 0, col = 0;
                    FUZZ_CHECK(sscanf(params.c_str(), "%d;%d", &row, &col) == 2, "cursor sequence '%s'",
                               params.c_str());
                    FUZZ_CHECK(row >= 1 && row <= height && col >= 1 && col <= width,
                               "cursor placed at row %d, column %d of %dx%d", row, col, width, height);
                    y = row - 1;
                    x = col - 1;
                    wrapPending = false;
                } else if (final == 'm') {
                    colour = colourIndex(bytes.substr(k, end + 1 - k));
                } else if (final == 'J') {
                    FUZZ_CHECK(params == "2", "erase sequence '%s'", params.c_str());
                    glyphs.assign(glyphs.size(), ' ');
                    colours.assign(colours.size(), colour);
                } else {
                    FUZZ_CHECK(false, "unexpected sequence ending in 0x%02X", static_cast<uint8_t>(final));
                }
                k = end + 1;
                continue;
            }
            FUZZ_CHECK(b >= 0x20 && b != 0x7F, "control byte 0x%02X sent to the terminal at %zu", b, k);
            size_t len = b < 0x80                   ? 1
                         : (b >= 0xC2 && b <= 0xDF) ? 2
                         : (b >= 0xE0 && b <= 0xEF) ? 3
                         : (b >= 0xF0 && b <= 0xF4) ? 4
                                                    : 0;
            FUZZ_CHECK(len > 0 && k + len <= bytes.size(), "invalid UTF-8 lead byte 0x%02X at %zu", b, k);
            uint32_t cp = len == 1 ? b : (b & (0x7F >> len));
            for (size_t j = 1; j < len; ++j) {
                uint8_t c = static_cast<uint8_t>(bytes[k + j]);
                FUZZ_CHECK((c & 0xC0) == 0x80, "invalid UTF-8 continuation at %zu", k + j);
                cp = (cp << 6) | (c & 0x3F);
            }
            FUZZ_CHECK(!(cp >= 0x80 && cp < 0xA0), "C1 control U+%04X sent to the terminal", cp);
            put(PackGlyph(bytes.data() + k, len));
            k += len;
        }
    }
};

// Renders the model, follows the bytes on the terminal and compares it with the model; with
// idleCheck, then checks that an update with nothing changed sends nothing.
void RenderAndCompare(ConsoleScreen* shown, Terminal* term, const ConsoleModel& m, bool idleCheck) {
    if (term->width != m.width || term->height != m.height) term->resize(m.width, m.height);
    std::string out;
    ConsoleRender_Update(shown, &m, &out);
    term->feed(out);
    // The expected glyph of each byte and colours of each attribute, worked out once per compare:
    // rows of equal cells are the rule, and a string per cell made this the dearest step.
    uint32_t glyphOf[256];
    bool glyphKnown[256] = {};
    int lastAttr = -1;
    uint32_t lastColour = 0;
    std::string text;
    for (int row = 0; row < m.height; ++row) {
        for (int col = 0; col < m.width; ++col) {
            size_t at = static_cast<size_t>(row) * static_cast<size_t>(m.width) + static_cast<size_t>(col);
            const ConsoleCell& cell = m.cells[at];
            if (!glyphKnown[cell.ch]) {
                text.clear();
                ConsoleRender_Glyph(cell.ch, &text);
                glyphOf[cell.ch] = PackGlyph(text.data(), text.size());
                glyphKnown[cell.ch] = true;
            }
            if (cell.attr != lastAttr) {
                text.clear();
                ConsoleRender_Sgr(cell.attr, &text);
                lastColour = term->colourIndex(text);
                lastAttr = cell.attr;
            }
            FUZZ_CHECK(term->glyphs[at] == glyphOf[cell.ch], "the terminal shows 0x%08X at (%d,%d) for the byte 0x%02X",
                       term->glyphs[at], col, row, cell.ch);
            FUZZ_CHECK(term->colours[at] == lastColour, "wrong colours at (%d,%d) for attribute 0x%04X", col, row,
                       cell.attr);
        }
    }
    FUZZ_CHECK(term->x == m.cursorX && term->y == m.cursorY && !term->wrapPending,
               "the terminal's cursor is at (%d,%d), the buffer's at (%d,%d)", term->x, term->y, m.cursorX, m.cursorY);
    if (!idleCheck) return;
    std::string again;
    ConsoleRender_Update(shown, &m, &again);
    FUZZ_CHECK(again.empty(), "an update with nothing changed sent %zu bytes", again.size());
}

// Takes a text from the input: its length, then its bytes (NUL bytes included).
std::string TakeText(FuzzInput* in) {
    size_t n = in->byte();
    if (n >= 0xF0) n = (n - 0xF0 + 1) * 100;  // now and then a text longer than any row
    std::string text;
    for (size_t k = 0; k < n && in->more(); ++k) text += static_cast<char>(in->byte());
    if (!in->more()) text.append(n - text.size(), 'x');
    return text;
}

// Operations per input: enough to build any screen and mode from any other, and a bound on
// what one input costs (each render passes over every cell twice) however long inputs grow.
const int kMaxOps = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in = {data, size, 0};
    int width = kFuzzWidths[in.byte() % (sizeof kFuzzWidths / sizeof kFuzzWidths[0])];
    int height = kFuzzHeights[in.byte() % (sizeof kFuzzHeights / sizeof kFuzzHeights[0])];
    bool screenMode = (in.byte() & 1) == 0;
    FuzzOpenConsole(width, height, screenMode);

    ConsoleScreen shown;
    ConsoleScreen_Invalidate(&shown, 0, 0);
    Terminal term;
    int ops = 0;
    bool rendered = false;  // the last operation was a render, so a render now would be idle
    while (in.more() && ops++ < kMaxOps) {
        unsigned op = in.byte() % 9;
        if (op == 8 && rendered) continue;  // an idle update: checked once, on the final screen
        rendered = op == 8;
        size_t writesBefore = op <= 2 ? RecConsole_Writes().size() : 0;
        COORD sizeBefore = RecConsole_Size();
        switch (op) {
        case 0:
        case 1: {
            std::string text = TakeText(&in);
            size_t n = strlen(text.c_str());
            if (op == 0) {
                Console_Write(text.c_str());
            } else {
                Console_WriteLine(text.c_str());
            }
            std::vector<RecConsoleWrite> writes = RecConsole_Writes();
            std::string sent;
            for (size_t k = writesBefore; k < writes.size(); ++k) sent += writes[k].bytes;
            if (screenMode) {
                size_t cut = n < static_cast<size_t>(sizeBefore.X) ? n : static_cast<size_t>(sizeBefore.X);
                std::string expected = text.substr(0, cut) + (op == 1 ? "\r\n" : "");
                FUZZ_CHECK(sent == expected, "a screen-mode write of %zu bytes sent %zu, expected %zu", n, sent.size(),
                           expected.size());
                FUZZ_CHECK(writes.size() == writesBefore + (op == 1 ? 2 : 1), "%zu console writes for one text",
                           writes.size() - writesBefore);
                FUZZ_CHECK(writes[writesBefore].mode == 0, "the text was written with output mode %u",
                           static_cast<unsigned>(writes[writesBefore].mode));
                if (op == 1) FUZZ_CHECK(writes.back().mode == 3, "the line end was written without processing");
                FUZZ_CHECK(RecConsole_OutputMode() == 0, "output mode %u after a screen-mode write",
                           static_cast<unsigned>(RecConsole_OutputMode()));
            } else {
                std::string expected = text.substr(0, n) + (op == 1 ? "\r\n" : "");
                FUZZ_CHECK(sent == expected, "a stream write of %zu bytes sent %zu", n, sent.size());
            }
            break;
        }
        case 2:
            if (in.byte() & 1) {
                Console_Write(nullptr);
                FUZZ_CHECK(RecConsole_Writes().size() == writesBefore, "a null text was written");
            } else {
                Console_WriteLine(nullptr);
                std::vector<RecConsoleWrite> writes = RecConsole_Writes();
                FUZZ_CHECK(writes.size() == writesBefore + 1 && writes.back().bytes == "\r\n",
                           "a null line did not write just the line end");
            }
            break;
        case 3:
            screenMode = (in.byte() & 1) != 0;
            Console_SetScreenMode(screenMode ? 1 : 0);
            break;
        case 4:
            Console_MoveCursor(static_cast<int32_t>(in.u32()), static_cast<int32_t>(in.u32()));
            break;
        case 5:
            Console_Clear();
            break;
        case 6:
            RecConsole_Resize(static_cast<int>(in.byte() % 150), static_cast<int>(in.byte() % 40));
            break;
        case 7:
            RecConsole_SetAttribute(static_cast<uint16_t>(in.u16()));
            break;
        default:
            RenderAndCompare(&shown, &term, RecConsole_Model(), false);
            break;
        }
        FuzzCheckNoMisuse();
        FUZZ_CHECK(RecConsole_LocksHeldByCaller() == 0, "a lock is still held after operation %u", op);
    }
    // The idle update is checked on the final screen only: each check is a full pass over the
    // buffer, and a cell the renderer wrongly believes shown surfaces in the next comparison.
    RenderAndCompare(&shown, &term, RecConsole_Model(), true);
    FuzzEndInput();
    return 0;
}
