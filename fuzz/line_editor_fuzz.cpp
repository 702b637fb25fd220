// Fuzz target: the console layer's line editor (Console_ReadLine) over the recording console,
// with any stream of input records, any buffer width (0 and 1 included, and widths a broken
// buffer query reports), a prompt or none, and resizes in the middle of a line.
//
// Input: width, height, settings and the start column and row, then operations, each one byte
// and its arguments: a key press, release or both with any character, a key without a
// character, a record that is no key, a failed read, Enter, or a resize before the next read.
// Lines are read until the queued input is used up. Properties checked for every line:
//   - it never holds more than w - 1 characters (w the width when reading began), and never CR;
//   - no lock is left held and the recording platform sees no misuse;
//   - in screen mode on a buffer that keeps its size, the line and the screen are exactly what
//     the editor's rules give: each character echoed while the cursor is left of the last
//     column, backspace erasing the last one, Enter moving to the start of the next row.
#include "fuzz/recording_fuzz.h"

#include <string.h>

#include <string>
#include <vector>

// The console's close handler runs the end routine; nothing here closes the console.
void ReleaseResources(void) {}

namespace {

// One queued item as the reference editor sees it.
struct Item {
    bool failure;  // a failed read
    bool keyDown;  // a key press (else a release or another record)
    char ch;       // the character of a key record
};

// The line the editor's rules give for the queued items from *at on; advances *at past the
// items the line takes. startX is the cursor column, w the width; *enter tells whether the line
// ended with Enter.
std::string ReferenceLine(const std::vector<Item>& items, size_t* at, int startX, int w, bool* enter) {
    std::string text;
    int col = startX;
    *enter = false;
    while (*at < items.size()) {
        const Item& item = items[(*at)++];
        if (item.failure) return text;
        if (!item.keyDown || item.ch == 0) continue;
        if (item.ch == '\r') {
            *enter = true;
            return text;
        }
        if (item.ch == '\b') {
            if (!text.empty()) {
                text.pop_back();
                if (col > 0) --col;
            }
        } else if (col < w - 1) {
            text += item.ch;
            ++col;
        }
    }
    return text;  // the empty queue fails the next read
}

INPUT_RECORD KeyRecord(bool down, char ch, WORD vk) {
    INPUT_RECORD r;
    memset(&r, 0, sizeof r);
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.AsciiChar = ch;
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in = {data, size, 0};
    int width = kFuzzWidths[in.byte() % (sizeof kFuzzWidths / sizeof kFuzzWidths[0])];
    int height = kFuzzHeights[in.byte() % (sizeof kFuzzHeights / sizeof kFuzzHeights[0])];
    unsigned settings = in.byte();
    bool screenMode = (settings & 1) == 0;
    bool prompt = (settings & 2) != 0;
    bool brokenQuery = (settings & 4) != 0;                  // the buffer query reports a width of its own
    int startX = static_cast<int>(in.byte()) % (width + 2);  // sometimes outside the buffer
    int startY = static_cast<int>(in.byte()) % height;

    FuzzOpenConsole(width, height, screenMode);
    CONSOLE_SCREEN_BUFFER_INFO broken = {};
    if (brokenQuery) {
        // A width of 0, negative or larger than the buffer, and a cursor anywhere.
        static const SHORT kWidths[] = {0, -1, -32768, 1, 2, 32767};
        broken.dwSize.X = kWidths[in.byte() % (sizeof kWidths / sizeof kWidths[0])];
        broken.dwSize.Y = static_cast<SHORT>(in.u16());
        broken.dwCursorPosition.X = static_cast<SHORT>(in.u16());
        broken.dwCursorPosition.Y = static_cast<SHORT>(in.u16());
        RecConsole_OverrideBufferInfo(&broken);
    }
    Console_MoveCursor(startX, startY);
    if (prompt) Console_Write("Test1: Press Enter to test Windows default printer.");

    // Queue the input.
    std::vector<Item> items;
    bool resized = false;  // each queued item is taken by one read of one record
    while (in.more() && items.size() < 4096) {
        unsigned op = in.byte() % 8;
        switch (op) {
        case 0:
        case 1: {  // a key press and its release, or a press alone
            char ch = static_cast<char>(in.byte());
            RecConsole_PushRecord(KeyRecord(true, ch, 0));
            items.push_back(Item{false, true, ch});
            if (op == 0) {
                RecConsole_PushRecord(KeyRecord(false, ch, 0));
                items.push_back(Item{false, false, ch});
            }
            break;
        }
        case 2: {  // a release alone
            char ch = static_cast<char>(in.byte());
            RecConsole_PushRecord(KeyRecord(false, ch, 0));
            items.push_back(Item{false, false, ch});
            break;
        }
        case 3: {  // a record that is not a key with a character
            unsigned kind = in.byte() % 5;
            switch (kind) {
            case 0:
                RecConsole_PushKeyWithoutChar(static_cast<WORD>(in.byte()));
                break;
            case 1:
                RecConsole_PushMouse(static_cast<int>(in.byte()), static_cast<int>(in.byte()), in.byte());
                break;
            case 2:
                RecConsole_PushFocus((in.byte() & 1) != 0);
                break;
            case 3:
                RecConsole_PushMenu(in.byte());
                break;
            default:
                RecConsole_PushBufferSize(static_cast<int>(in.byte()), static_cast<int>(in.byte()));
                break;
            }
            items.push_back(Item{false, false, 0});
            if (kind == 0) items.push_back(Item{false, false, 0});  // the key's press and release
            break;
        }
        case 4:  // a failed read
            RecConsole_PushReadFailure(ERROR_INVALID_HANDLE);
            items.push_back(Item{true, false, 0});
            break;
        case 5: {  // the buffer changes size before the next read, as the operator drags the window
            int w = static_cast<int>(in.byte() % 90);
            int h = static_cast<int>(in.byte() % 30);
            Rec_BeforeCall("ReadConsoleInputA", static_cast<int>(items.size()) + 1,
                           [w, h] { RecConsole_Resize(w, h); });
            resized = true;
            break;
        }
        default:  // Enter, or Backspace
            if (in.byte() & 1) {
                RecConsole_PushKey('\r');
                items.push_back(Item{false, true, '\r'});
            } else {
                RecConsole_PushKey('\b');
                items.push_back(Item{false, true, '\b'});
            }
            items.push_back(Item{false, false, 0});
            break;
        }
    }

    // Read lines until the input is used up (the read of an empty queue fails and ends the line).
    size_t at = 0;
    for (int line = 0; line < 256; ++line) {
        CONSOLE_SCREEN_BUFFER_INFO info = {};
        GetConsoleScreenBufferInfo(RecConsole_OutputHandle(), &info);
        int w = info.dwSize.X;
        COORD cursor = info.dwCursorPosition;
        bool exact = screenMode && !resized && !brokenQuery;
        bool enter = false;
        std::string expected = exact ? ReferenceLine(items, &at, cursor.X, w, &enter) : std::string();
        bool inputLeft = RecConsole_PendingInput() > 0;

        const char* text = Console_ReadLine();
        FUZZ_CHECK(text != nullptr, "Console_ReadLine returned null");
        size_t n = strlen(text);
        FuzzCheckNoMisuse();
        FUZZ_CHECK(RecConsole_LocksHeldByCaller() == 0, "a lock is still held after the read");
        if (screenMode) {
            size_t limit = w > 1 ? static_cast<size_t>(w - 1) : 0;
            FUZZ_CHECK(n <= limit, "a line of %zu characters in a buffer %d wide", n, w);
            FUZZ_CHECK(strchr(text, '\r') == nullptr, "the line holds CR");
        }
        if (exact) {
            FUZZ_CHECK(expected == text, "line '%s', expected '%s'", text, expected.c_str());
            COORD after = RecConsole_Cursor();
            COORD size = RecConsole_Size();
            if (enter) {
                int nextRow = cursor.Y + 1 < size.Y ? cursor.Y + 1 : cursor.Y;
                FUZZ_CHECK(after.X == 0 && after.Y == nextRow, "cursor at (%d,%d) after Enter, expected (0,%d)",
                           after.X, after.Y, nextRow);
                // The echo stays on the row it was typed on, or the row above once the buffer scrolled.
                int row = cursor.Y + 1 < size.Y ? cursor.Y : cursor.Y - 1;
                if (row >= 0) {
                    std::string shown = RecConsole_Row(row).substr(static_cast<size_t>(cursor.X), n);
                    FUZZ_CHECK(shown == text, "the screen shows '%s' for the line '%s'", shown.c_str(), text);
                }
            } else {
                FUZZ_CHECK(after.X == cursor.X + static_cast<int>(n) && after.Y == cursor.Y,
                           "cursor at (%d,%d) after a line of %zu ended by a failed read", after.X, after.Y, n);
            }
        }
        if (!inputLeft) break;
    }
    FuzzEndInput();
    return 0;
}
