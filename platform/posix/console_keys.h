// The key decoder of the terminal console: turns the bytes a terminal (or a pipe) delivers into
// console key events, each key as a key-down record followed by its key-up record.
//
// It is a pure function over a byte buffer and a small state record: no I/O, no clock. The
// caller waits a short time when KeyDecoder_Pending says bytes are held back (a lone Escape
// cannot be told from the start of a key sequence otherwise) and then calls KeyDecoder_Flush.
#ifndef PRINTERTEST_PLATFORM_POSIX_CONSOLE_KEYS_H
#define PRINTERTEST_PLATFORM_POSIX_CONSOLE_KEYS_H

#include "platform/winapi.h"

#include <stddef.h>
#include <stdint.h>
#include <vector>

// Modifier bits of KEY_EVENT_RECORD.dwControlKeyState, as the console reports them.
enum {
    KeyState_RightAlt = 0x0001,
    KeyState_LeftAlt = 0x0002,
    KeyState_RightCtrl = 0x0004,
    KeyState_LeftCtrl = 0x0008,
    KeyState_Shift = 0x0010,
    KeyState_Enhanced = 0x0100
};

// Longest key sequence kept; longer ones are skipped up to their final byte.
enum {
    KeyDecoder_MaxSequence = 16
};

// Decoder state between two calls.
struct KeyDecoder {
    int state;                                 // where the decoder stands: plain bytes, Escape, sequence, UTF-8
    uint8_t held[KeyDecoder_MaxSequence + 4];  // bytes of the unfinished sequence, Escape included
    int heldCount;                             // how many bytes held holds
    int utf8Needed;                            // continuation bytes still missing from a UTF-8 character
    uint32_t codePoint;                        // the UTF-8 character gathered so far
    uint32_t utf8Min;                          // smallest code point the UTF-8 lead byte may encode
    bool lineFeedIsEnter;                      // LF is the Enter key (input from a pipe, where lines end in LF)
    bool lastWasCarriageReturn;                // the previous byte was CR, so an LF right after it is the same Enter
};

// Sets up a decoder; lineFeedIsEnter makes LF (and CR LF) the Enter key, for input that is not a terminal.
void KeyDecoder_Init(KeyDecoder* d, bool lineFeedIsEnter);
// Decodes n bytes, appending a key-down and a key-up record for each complete key to out.
void KeyDecoder_Feed(KeyDecoder* d, const uint8_t* bytes, size_t n, std::vector<INPUT_RECORD>* out);
// True while bytes are held back waiting for the rest of a sequence or character.
bool KeyDecoder_Pending(const KeyDecoder* d);
// Resolves held bytes as typed (a lone Escape, then the held bytes as keys; a cut UTF-8
// character as a key without a character) and appends their records to out.
void KeyDecoder_Flush(KeyDecoder* d, std::vector<INPUT_RECORD>* out);
// The Windows-1252 byte of a Unicode code point, or 0 when the code page has none (or it is a
// control character above 0x7F).
uint8_t KeyDecoder_Cp1252FromUnicode(uint32_t codePoint);

#endif
