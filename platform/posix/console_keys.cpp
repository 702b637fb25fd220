// The key decoder: terminal bytes to console key events.
//
// Understood: printable ASCII; UTF-8 characters (mapped to their Windows-1252 byte, or to a key
// without a character); Enter (CR, and LF on pipe input), Backspace (DEL or BS), Tab, Escape;
// Ctrl+letter bytes; CSI and SS3 sequences for the arrows, Home, End, Insert, Delete, Page Up,
// Page Down and F1-F20, with xterm's modifier parameter; the Linux console's F1-F5. Any other
// sequence is swallowed whole: no part of it becomes a character.
#include "platform/posix/console_keys.h"

#include <string.h>

namespace {

// Decoder states.
enum {
    kGround,   // between keys
    kEscape,   // an Escape came; a sequence may follow
    kCsi,      // inside ESC [ ...
    kCsiSkip,  // inside a sequence too long to keep, skipping to its final byte
    kSs3,      // inside ESC O ...
    kLinuxFn,  // after ESC [ [, the Linux console's function-key prefix
    kUtf8      // inside a UTF-8 character
};

const uint8_t kEsc = 0x1B;
const WORD kVkClear = 0x0C;
const WORD kVkOem5 = 0xDC;      // the backslash key
const WORD kVkOem6 = 0xDD;      // the closing-bracket key
const WORD kVkOemMinus = 0xBD;  // the minus key

// Windows-1252 characters 0x80 to 0x9F; 0 where the code page leaves the byte undefined.
const uint16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                  0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Appends the key-down and key-up records of one key.
void EmitKey(std::vector<INPUT_RECORD>* out, WORD vk, uint8_t ch, DWORD keyState) {
    INPUT_RECORD r;
    memset(&r, 0, sizeof r);
    r.EventType = KEY_EVENT;
    r.Event.KeyEvent.bKeyDown = TRUE;
    r.Event.KeyEvent.wRepeatCount = 1;
    r.Event.KeyEvent.wVirtualKeyCode = vk;
    r.Event.KeyEvent.uChar.UnicodeChar = 0;
    r.Event.KeyEvent.uChar.AsciiChar = static_cast<CHAR>(ch);
    r.Event.KeyEvent.dwControlKeyState = keyState;
    out->push_back(r);
    r.Event.KeyEvent.bKeyDown = FALSE;
    out->push_back(r);
}

// Emits a printable or Windows-1252 character with the virtual key a US keyboard gives it.
void EmitChar(std::vector<INPUT_RECORD>* out, uint8_t ch) {
    WORD vk = 0;
    DWORD keyState = 0;
    if (ch >= 'a' && ch <= 'z') {
        vk = static_cast<WORD>(ch - 'a' + 'A');
    } else if (ch >= 'A' && ch <= 'Z') {
        vk = ch;
        keyState = KeyState_Shift;
    } else if (ch >= '0' && ch <= '9') {
        vk = ch;
    } else if (ch == ' ') {
        vk = VK_SPACE;
    }
    EmitKey(out, vk, ch, keyState);
}

// Emits a key without a character.
void EmitBareKey(std::vector<INPUT_RECORD>* out, WORD vk, DWORD keyState) { EmitKey(out, vk, 0, keyState); }

// The modifier bits of xterm's modifier parameter (1 = none, then 1 + shift, alt, ctrl bits).
DWORD ModifierState(int param) {
    if (param < 2) return 0;
    int bits = param - 1;
    DWORD state = 0;
    if (bits & 1) state |= KeyState_Shift;
    if (bits & 2) state |= KeyState_LeftAlt;
    if (bits & 4) state |= KeyState_LeftCtrl;
    return state;
}

// Reads up to two numeric parameters ("n;m") from the held bytes between from and the final byte.
void ParseParams(const KeyDecoder* d, int from, int* first, int* second) {
    int values[2] = {-1, -1};
    int index = 0;
    for (int k = from; k < d->heldCount - 1; ++k) {
        uint8_t b = d->held[k];
        if (b >= '0' && b <= '9') {
            if (index < 2) {
                int v = values[index] < 0 ? 0 : values[index];
                if (v < 100000) values[index] = v * 10 + (b - '0');
            }
        } else if (b == ';') {
            ++index;
        }
    }
    *first = values[0];
    *second = values[1];
}

// The virtual key of the function key F<n>, 1 to 20.
WORD FunctionKey(int n) { return static_cast<WORD>(VK_F1 + n - 1); }

// Emits the key of a final byte shared by CSI and SS3 (arrows, Home, End, F1-F4); false when
// the final byte names none of them.
bool EmitCursorOrFunctionKey(std::vector<INPUT_RECORD>* out, uint8_t final, DWORD mods) {
    switch (final) {
    case 'A':
        EmitBareKey(out, VK_UP, mods | KeyState_Enhanced);
        return true;
    case 'B':
        EmitBareKey(out, VK_DOWN, mods | KeyState_Enhanced);
        return true;
    case 'C':
        EmitBareKey(out, VK_RIGHT, mods | KeyState_Enhanced);
        return true;
    case 'D':
        EmitBareKey(out, VK_LEFT, mods | KeyState_Enhanced);
        return true;
    case 'H':
        EmitBareKey(out, VK_HOME, mods | KeyState_Enhanced);
        return true;
    case 'F':
        EmitBareKey(out, VK_END, mods | KeyState_Enhanced);
        return true;
    case 'E':
        EmitBareKey(out, kVkClear, mods);
        return true;
    case 'P':
        EmitBareKey(out, FunctionKey(1), mods);
        return true;
    case 'Q':
        EmitBareKey(out, FunctionKey(2), mods);
        return true;
    case 'R':
        EmitBareKey(out, FunctionKey(3), mods);
        return true;
    case 'S':
        EmitBareKey(out, FunctionKey(4), mods);
        return true;
    default:
        return false;
    }
}

// Emits the key of a finished CSI sequence held in d (ESC [ params final); unknown ones vanish.
void FinishCsi(KeyDecoder* d, std::vector<INPUT_RECORD>* out) {
    uint8_t final = d->held[d->heldCount - 1];
    int first = -1;
    int second = -1;
    ParseParams(d, 2, &first, &second);
    if (final == '~') {
        DWORD mods = ModifierState(second);
        switch (first) {
        case 1:
        case 7:
            EmitBareKey(out, VK_HOME, mods | KeyState_Enhanced);
            break;
        case 2:
            EmitBareKey(out, VK_INSERT, mods | KeyState_Enhanced);
            break;
        case 3:
            EmitBareKey(out, VK_DELETE, mods | KeyState_Enhanced);
            break;
        case 4:
        case 8:
            EmitBareKey(out, VK_END, mods | KeyState_Enhanced);
            break;
        case 5:
            EmitBareKey(out, VK_PRIOR, mods | KeyState_Enhanced);
            break;
        case 6:
            EmitBareKey(out, VK_NEXT, mods | KeyState_Enhanced);
            break;
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            EmitBareKey(out, FunctionKey(first - 10), mods);
            break;
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            EmitBareKey(out, FunctionKey(first - 11), mods);
            break;
        case 23:
        case 24:
        case 25:
        case 26:
            EmitBareKey(out, FunctionKey(first - 12), mods);
            break;
        case 28:
        case 29:
            EmitBareKey(out, FunctionKey(first - 13), mods);
            break;
        case 31:
        case 32:
        case 33:
        case 34:
            EmitBareKey(out, FunctionKey(first - 14), mods);
            break;
        default:
            break;
        }
    } else if (final == 'Z') {
        EmitKey(out, VK_TAB, '\t', KeyState_Shift);
    } else {
        EmitCursorOrFunctionKey(out, final, ModifierState(second >= 0 ? second : (first > 1 ? first : -1)));
    }
}

// Emits the key of a finished SS3 sequence held in d (ESC O [params] final).
void FinishSs3(KeyDecoder* d, std::vector<INPUT_RECORD>* out) {
    uint8_t final = d->held[d->heldCount - 1];
    int first = -1;
    int second = -1;
    ParseParams(d, 2, &first, &second);
    DWORD mods = ModifierState(second >= 0 ? second : first);
    if (EmitCursorOrFunctionKey(out, final, mods)) return;
    if (final == 'M') {
        EmitKey(out, VK_RETURN, '\r', mods);
    } else if (final >= 'p' && final <= 'y') {
        EmitChar(out, static_cast<uint8_t>('0' + (final - 'p')));
    } else if (final >= 'j' && final <= 'o') {
        static const char keypad[] = "*+,-./";
        EmitChar(out, static_cast<uint8_t>(keypad[final - 'j']));
    }
}

void PlainByte(KeyDecoder* d, uint8_t b, std::vector<INPUT_RECORD>* out);

// Starts holding a sequence that begins with Escape.
void StartEscape(KeyDecoder* d) {
    d->state = kEscape;
    d->held[0] = kEsc;
    d->heldCount = 1;
}

// Handles a control byte (below 0x20, or DEL) between keys.
void ControlByte(KeyDecoder* d, uint8_t b, std::vector<INPUT_RECORD>* out) {
    switch (b) {
    case '\r':
        EmitKey(out, VK_RETURN, '\r', 0);
        break;
    case '\n':
        if (d->lineFeedIsEnter) {
            if (!d->lastWasCarriageReturn) EmitKey(out, VK_RETURN, '\r', 0);
        } else {
            EmitKey(out, VK_RETURN, '\n', KeyState_LeftCtrl);
        }
        break;
    case '\b':
    case 0x7F:
        EmitKey(out, VK_BACK, '\b', 0);
        break;
    case '\t':
        EmitKey(out, VK_TAB, '\t', 0);
        break;
    case 0x00:
        EmitKey(out, VK_SPACE, 0, KeyState_LeftCtrl);
        break;
    case 0x1C:
        EmitKey(out, kVkOem5, b, KeyState_LeftCtrl);
        break;
    case 0x1D:
        EmitKey(out, kVkOem6, b, KeyState_LeftCtrl);
        break;
    case 0x1E:
        EmitKey(out, '6', b, KeyState_LeftCtrl | KeyState_Shift);
        break;
    case 0x1F:
        EmitKey(out, kVkOemMinus, b, KeyState_LeftCtrl | KeyState_Shift);
        break;
    default:
        // Ctrl+A .. Ctrl+Z.
        EmitKey(out, static_cast<WORD>('A' + b - 1), b, KeyState_LeftCtrl);
        break;
    }
}

// Handles one byte between keys.
void PlainByte(KeyDecoder* d, uint8_t b, std::vector<INPUT_RECORD>* out) {
    bool carriageReturn = false;
    if (b == kEsc) {
        StartEscape(d);
    } else if (b < 0x20 || b == 0x7F) {
        ControlByte(d, b, out);
        carriageReturn = (b == '\r');
    } else if (b < 0x80) {
        EmitChar(out, b);
    } else if (b >= 0xC2 && b <= 0xDF) {
        d->state = kUtf8;
        d->utf8Needed = 1;
        d->codePoint = b & 0x1Fu;
        d->utf8Min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        d->state = kUtf8;
        d->utf8Needed = 2;
        d->codePoint = b & 0x0Fu;
        d->utf8Min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        d->state = kUtf8;
        d->utf8Needed = 3;
        d->codePoint = b & 0x07u;
        d->utf8Min = 0x10000;
    } else {
        // Not a UTF-8 lead byte: a key, but no character.
        EmitBareKey(out, 0, 0);
    }
    d->lastWasCarriageReturn = carriageReturn;
}

// Drops a held sequence and goes back to plain bytes.
void DropHeld(KeyDecoder* d) {
    d->state = kGround;
    d->heldCount = 0;
}

// Handles one byte inside a CSI or SS3 sequence; finish decodes the sequence once complete.
void sequenceByte(KeyDecoder* d, uint8_t b, std::vector<INPUT_RECORD>* out,
                  void (*finish)(KeyDecoder*, std::vector<INPUT_RECORD>*)) {
    if (b < 0x20 || b >= 0x7F) {
        // A control byte cuts the sequence off: it is dropped and the byte counts on its own.
        DropHeld(d);
        PlainByte(d, b, out);
        return;
    }
    if (d->heldCount >= KeyDecoder_MaxSequence) {
        d->state = kCsiSkip;
        d->heldCount = 0;
        if (b >= 0x40) d->state = kGround;
        return;
    }
    d->held[d->heldCount++] = b;
    if (b >= 0x40) {
        finish(d, out);
        DropHeld(d);
    }
}

// Handles one byte in whatever state the decoder is in.
void DecodeByte(KeyDecoder* d, uint8_t b, std::vector<INPUT_RECORD>* out) {
    switch (d->state) {
    case kGround:
        PlainByte(d, b, out);
        break;
    case kEscape:
        if (b == '[') {
            d->state = kCsi;
            d->held[d->heldCount++] = b;
        } else if (b == 'O') {
            d->state = kSs3;
            d->held[d->heldCount++] = b;
        } else {
            EmitKey(out, VK_ESCAPE, kEsc, 0);
            DropHeld(d);
            PlainByte(d, b, out);
        }
        break;
    case kCsi:
        if (d->heldCount == 2 && b == '[') {
            d->state = kLinuxFn;
            d->held[d->heldCount++] = b;
        } else {
            sequenceByte(d, b, out, FinishCsi);
        }
        break;
    case kSs3:
        sequenceByte(d, b, out, FinishSs3);
        break;
    case kCsiSkip:
        if (b < 0x20 || b >= 0x7F) {
            DropHeld(d);
            PlainByte(d, b, out);
        } else if (b >= 0x40) {
            DropHeld(d);
        }
        break;
    case kLinuxFn:
        DropHeld(d);
        if (b >= 'A' && b <= 'E') {
            EmitBareKey(out, FunctionKey(b - 'A' + 1), 0);
        } else if (b < 0x20 || b >= 0x7F) {
            PlainByte(d, b, out);
        }
        break;
    case kUtf8:
        if ((b & 0xC0) != 0x80) {
            // The character was cut short: a key without a character, then this byte afresh.
            EmitBareKey(out, 0, 0);
            d->state = kGround;
            PlainByte(d, b, out);
            break;
        }
        d->codePoint = (d->codePoint << 6) | (b & 0x3Fu);
        if (--d->utf8Needed > 0) break;
        d->state = kGround;
        {
            uint32_t cp = d->codePoint;
            bool valid = cp >= d->utf8Min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
            uint8_t ch = valid ? KeyDecoder_Cp1252FromUnicode(cp) : 0;
            if (ch != 0) {
                EmitChar(out, ch);
            } else {
                EmitBareKey(out, 0, 0);
            }
        }
        d->lastWasCarriageReturn = false;
        break;
    default:
        DropHeld(d);
        break;
    }
}

}  // namespace

uint8_t KeyDecoder_Cp1252FromUnicode(uint32_t codePoint) {
    if (codePoint < 0x80) return static_cast<uint8_t>(codePoint);
    if (codePoint >= 0xA0 && codePoint <= 0xFF) return static_cast<uint8_t>(codePoint);
    for (int k = 0; k < 32; ++k) {
        if (kCp1252High[k] != 0 && kCp1252High[k] == codePoint) return static_cast<uint8_t>(0x80 + k);
    }
    return 0;
}

void KeyDecoder_Init(KeyDecoder* d, bool lineFeedIsEnter) {
    memset(d, 0, sizeof *d);
    d->state = kGround;
    d->lineFeedIsEnter = lineFeedIsEnter;
}

void KeyDecoder_Feed(KeyDecoder* d, const uint8_t* bytes, size_t n, std::vector<INPUT_RECORD>* out) {
    for (size_t k = 0; k < n; ++k) DecodeByte(d, bytes[k], out);
}

bool KeyDecoder_Pending(const KeyDecoder* d) { return d->state != kGround; }

void KeyDecoder_Flush(KeyDecoder* d, std::vector<INPUT_RECORD>* out) {
    switch (d->state) {
    case kEscape:
    case kCsi:
    case kSs3:
    case kLinuxFn: {
        // What came was typed by hand: Escape, then the rest as keys of their own.
        uint8_t rest[sizeof d->held];
        int restCount = d->heldCount - 1;
        memcpy(rest, d->held + 1, static_cast<size_t>(restCount));
        DropHeld(d);
        EmitKey(out, VK_ESCAPE, kEsc, 0);
        for (int k = 0; k < restCount; ++k) PlainByte(d, rest[k], out);
        break;
    }
    case kUtf8:
        EmitBareKey(out, 0, 0);
        DropHeld(d);
        break;
    default:
        DropHeld(d);
        break;
    }
}
