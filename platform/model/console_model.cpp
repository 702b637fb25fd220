// A console screen buffer with the placement rules of the Windows console's output modes.
//
// Without processing every byte, control codes included, lands in the cell under the cursor.
// With processing, BS, TAB, LF, CR and BEL act and every other byte lands in a cell. With wrap,
// a byte written in the last column moves the cursor to the start of the next row (scrolling the
// buffer up from the bottom row); without wrap the cursor stays in the last column, so that cell
// takes every further byte. As on the Windows console, LF on its own also returns the cursor to
// column 0.
#include "platform/model/console_model.h"

#include <algorithm>

namespace {

// Input-mode flags a console accepts: processed, line, echo, window, mouse, insert, quick-edit,
// extended, auto-position and virtual-terminal input.
const uint32_t kInputModeFlags = 0x03FF;

const uint8_t kBlank = ' ';  // the character of a blank cell

// Index of the cell at (x, y); the caller keeps (x, y) inside the buffer.
size_t CellIndex(const ConsoleModel* m, int x, int y) {
    return static_cast<size_t>(y) * static_cast<size_t>(m->width) + static_cast<size_t>(x);
}

// Moves every row up by one and blanks the bottom row with the current attribute.
void ScrollUp(ConsoleModel* m) {
    size_t rowCells = static_cast<size_t>(m->width);
    std::copy(m->cells.begin() + static_cast<std::ptrdiff_t>(rowCells), m->cells.end(), m->cells.begin());
    std::fill(m->cells.end() - static_cast<std::ptrdiff_t>(rowCells), m->cells.end(), ConsoleCell{kBlank, m->attr});
}

// Moves the cursor to column 0 of the next row, scrolling when it is on the bottom row.
void NewLine(ConsoleModel* m) {
    m->cursorX = 0;
    if (m->cursorY + 1 < m->height) {
        ++m->cursorY;
    } else {
        ScrollUp(m);
    }
}

// Places one byte in the cell under the cursor and advances the cursor under the wrap rule.
void PutByte(ConsoleModel* m, uint8_t ch) {
    m->cells[CellIndex(m, m->cursorX, m->cursorY)] = ConsoleCell{ch, m->attr};
    if (m->cursorX + 1 < m->width) {
        ++m->cursorX;
    } else if (m->mode & ConsoleModel_Wrap) {
        NewLine(m);
    }
}

// Acts on one byte under processed output.
void ProcessByte(ConsoleModel* m, uint8_t ch) {
    switch (ch) {
    case '\r':
        m->cursorX = 0;
        break;
    case '\n':
        NewLine(m);
        break;
    case '\b':
        if (m->cursorX > 0) --m->cursorX;
        break;
    case '\a':
        break;
    case '\t': {
        // Blanks up to the next tab stop, never past the end of the row.
        int spaces = std::min(8 - m->cursorX % 8, m->width - m->cursorX);
        for (int k = 0; k < spaces; ++k) PutByte(m, kBlank);
        break;
    }
    default:
        PutByte(m, ch);
        break;
    }
}

// Puts value into count cells from (x, y) through the member chosen by set; returns the cells.
template <typename Set>
uint32_t FillCells(ConsoleModel* m, uint32_t count, int x, int y, Set set) {
    if (!ConsoleModel_Inside(m, x, y)) return 0;
    size_t start = CellIndex(m, x, y);
    size_t room = m->cells.size() - start;
    size_t n = std::min(static_cast<size_t>(count), room);
    for (size_t k = 0; k < n; ++k) set(m->cells[start + k]);
    return static_cast<uint32_t>(n);
}

}  // namespace

void ConsoleModel_Init(ConsoleModel* m, int width, int height, uint16_t attr) {
    m->width = std::max(width, 1);
    m->height = std::max(height, 1);
    m->attr = attr;
    m->cells.assign(static_cast<size_t>(m->width) * static_cast<size_t>(m->height), ConsoleCell{kBlank, attr});
    m->cursorX = 0;
    m->cursorY = 0;
    m->mode = ConsoleModel_Processed | ConsoleModel_Wrap;
}

void ConsoleModel_Resize(ConsoleModel* m, int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    std::vector<ConsoleCell> cells(static_cast<size_t>(width) * static_cast<size_t>(height),
                                   ConsoleCell{kBlank, m->attr});
    int keepW = std::min(width, m->width);
    int keepH = std::min(height, m->height);
    for (int y = 0; y < keepH; ++y)
        for (int x = 0; x < keepW; ++x)
            cells[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
                m->cells[CellIndex(m, x, y)];
    m->cells.swap(cells);
    m->width = width;
    m->height = height;
    m->cursorX = std::min(m->cursorX, width - 1);
    m->cursorY = std::min(m->cursorY, height - 1);
}

bool ConsoleModel_SetCursor(ConsoleModel* m, int x, int y) {
    if (!ConsoleModel_Inside(m, x, y)) return false;
    m->cursorX = x;
    m->cursorY = y;
    return true;
}

uint32_t ConsoleModel_Write(ConsoleModel* m, const char* bytes, uint32_t n) {
    if (!bytes) return 0;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(bytes);
    bool processed = (m->mode & ConsoleModel_Processed) != 0;
    for (uint32_t k = 0; k < n; ++k) {
        if (processed) {
            ProcessByte(m, p[k]);
        } else {
            PutByte(m, p[k]);
        }
    }
    return n;
}

uint32_t ConsoleModel_FillChar(ConsoleModel* m, uint8_t ch, uint32_t count, int x, int y) {
    return FillCells(m, count, x, y, [ch](ConsoleCell& c) { c.ch = ch; });
}

uint32_t ConsoleModel_FillAttr(ConsoleModel* m, uint16_t attr, uint32_t count, int x, int y) {
    return FillCells(m, count, x, y, [attr](ConsoleCell& c) { c.attr = attr; });
}

std::string ConsoleModel_Row(const ConsoleModel* m, int y) {
    if (y < 0 || y >= m->height) return "";
    std::string row;
    row.reserve(static_cast<size_t>(m->width));
    for (int x = 0; x < m->width; ++x) row += static_cast<char>(m->cells[CellIndex(m, x, y)].ch);
    return row;
}

const ConsoleCell& ConsoleModel_Cell(const ConsoleModel* m, int x, int y) { return m->cells[CellIndex(m, x, y)]; }

bool ConsoleModel_Inside(const ConsoleModel* m, int x, int y) {
    return x >= 0 && y >= 0 && x < m->width && y < m->height;
}

uint32_t ConsoleModel_CheckOutputMode(uint32_t mode) {
    return (mode & ~static_cast<uint32_t>(ConsoleModel_Processed | ConsoleModel_Wrap)) ? ERROR_INVALID_PARAMETER : 0;
}

uint32_t ConsoleModel_CheckInputMode(uint32_t mode) {
    if (mode & ~kInputModeFlags) return ERROR_INVALID_PARAMETER;
    if ((mode & ConsoleModel_EchoInput) && !(mode & ConsoleModel_LineInput)) return ERROR_INVALID_PARAMETER;
    return 0;
}

void ConsoleModel_BufferInfo(const ConsoleModel* m, CONSOLE_SCREEN_BUFFER_INFO* info) {
    info->dwSize.X = static_cast<SHORT>(m->width);
    info->dwSize.Y = static_cast<SHORT>(m->height);
    info->dwCursorPosition.X = static_cast<SHORT>(m->cursorX);
    info->dwCursorPosition.Y = static_cast<SHORT>(m->cursorY);
    info->wAttributes = m->attr;
    info->srWindow.Left = 0;
    info->srWindow.Top = 0;
    info->srWindow.Right = static_cast<SHORT>(m->width - 1);
    info->srWindow.Bottom = static_cast<SHORT>(m->height - 1);
    info->dwMaximumWindowSize = info->dwSize;
}
