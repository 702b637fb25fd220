// Fuzz target: the terminal key decoder, over any bytes a terminal or a pipe can deliver.
//
// Input: one byte of settings (bit 0: LF is Enter, as on pipe input; the rest seeds where the
// bytes are cut), then the bytes typed. Properties checked:
//   - the records come in pairs, a key-down and its key-up with the same key and character;
//   - bytes cut into pieces anywhere decode to exactly the records of the bytes fed whole (a key
//     sequence or UTF-8 character split between two reads is still one key);
//   - the decoder's held bytes and UTF-8 count stay in their bounds, and after a flush nothing
//     is pending, wherever the flush falls;
//   - without Escape and bytes from 0x80, every byte is exactly one key, and a printable byte
//     types itself.
#include "fuzz/fuzz_check.h"
#include "platform/posix/console_keys.h"

#include <string.h>

#include <vector>

namespace {

void CheckState(const KeyDecoder* d) {
    FUZZ_CHECK(d->heldCount >= 0 && d->heldCount <= static_cast<int>(sizeof d->held), "heldCount %d", d->heldCount);
    FUZZ_CHECK(d->utf8Needed >= 0 && d->utf8Needed <= 3, "utf8Needed %d", d->utf8Needed);
}

void CheckPairs(const std::vector<INPUT_RECORD>& records) {
    FUZZ_CHECK(records.size() % 2 == 0, "%zu records, not pairs", records.size());
    for (size_t k = 0; k < records.size(); k += 2) {
        const KEY_EVENT_RECORD& down = records[k].Event.KeyEvent;
        const KEY_EVENT_RECORD& up = records[k + 1].Event.KeyEvent;
        FUZZ_CHECK(records[k].EventType == KEY_EVENT && records[k + 1].EventType == KEY_EVENT, "not key events");
        FUZZ_CHECK(down.bKeyDown && !up.bKeyDown, "record %zu is not a press followed by its release", k);
        FUZZ_CHECK(down.wVirtualKeyCode == up.wVirtualKeyCode && down.uChar.AsciiChar == up.uChar.AsciiChar &&
                       down.dwControlKeyState == up.dwControlKeyState,
                   "release %zu differs from its press", k + 1);
        FUZZ_CHECK(down.wRepeatCount == 1, "repeat count %u", down.wRepeatCount);
    }
}

bool SameRecords(const std::vector<INPUT_RECORD>& a, const std::vector<INPUT_RECORD>& b) {
    return a.size() == b.size() && (a.empty() || memcmp(a.data(), b.data(), a.size() * sizeof a[0]) == 0);
}

// Feeds the bytes whole, then flushes what is held.
std::vector<INPUT_RECORD> DecodeWhole(const uint8_t* bytes, size_t n, bool lineFeedIsEnter) {
    KeyDecoder d;
    KeyDecoder_Init(&d, lineFeedIsEnter);
    std::vector<INPUT_RECORD> out;
    KeyDecoder_Feed(&d, bytes, n, &out);
    CheckState(&d);
    KeyDecoder_Flush(&d, &out);
    FUZZ_CHECK(!KeyDecoder_Pending(&d), "pending after a flush");
    return out;
}

// Feeds the bytes in pieces whose lengths come from seed (1 to 8 bytes, some empty), then flushes.
std::vector<INPUT_RECORD> DecodeInPieces(const uint8_t* bytes, size_t n, bool lineFeedIsEnter, uint32_t seed) {
    KeyDecoder d;
    KeyDecoder_Init(&d, lineFeedIsEnter);
    std::vector<INPUT_RECORD> out;
    size_t at = 0;
    while (at < n) {
        seed = seed * 1103515245u + 12345u;
        size_t piece = (seed >> 16) % 9;
        if (piece > n - at) piece = n - at;
        KeyDecoder_Feed(&d, bytes + at, piece, &out);
        CheckState(&d);
        at += piece;
    }
    KeyDecoder_Flush(&d, &out);
    FUZZ_CHECK(!KeyDecoder_Pending(&d), "pending after a flush");
    return out;
}

// Feeds byte by byte and flushes wherever seed says (as when the Escape wait runs out), checking
// the state after every step.
void DecodeWithFlushes(const uint8_t* bytes, size_t n, bool lineFeedIsEnter, uint32_t seed) {
    KeyDecoder d;
    KeyDecoder_Init(&d, lineFeedIsEnter);
    std::vector<INPUT_RECORD> out;
    for (size_t k = 0; k < n; ++k) {
        KeyDecoder_Feed(&d, bytes + k, 1, &out);
        CheckState(&d);
        seed = seed * 1103515245u + 12345u;
        if (((seed >> 16) & 7) == 0) {
            KeyDecoder_Flush(&d, &out);
            FUZZ_CHECK(!KeyDecoder_Pending(&d), "pending after a flush");
        }
    }
    KeyDecoder_Flush(&d, &out);
    CheckPairs(out);
}

// Without Escape and bytes from 0x80 up, each byte is one key: checks count and characters.
void CheckPlainBytes(const uint8_t* bytes, size_t n, bool lineFeedIsEnter, const std::vector<INPUT_RECORD>& out) {
    for (size_t k = 0; k < n; ++k)
        if (bytes[k] == 0x1B || bytes[k] >= 0x80) return;
    size_t key = 0;
    for (size_t k = 0; k < n; ++k) {
        uint8_t b = bytes[k];
        if (lineFeedIsEnter && b == '\n' && k > 0 && bytes[k - 1] == '\r') continue;  // CR LF is one Enter
        FUZZ_CHECK(key + 1 < out.size(), "byte %zu (0x%02X) gave no key", k, b);
        char c = out[key].Event.KeyEvent.uChar.AsciiChar;
        if (b >= 0x20 && b < 0x7F) {
            FUZZ_CHECK(c == static_cast<char>(b), "byte 0x%02X typed 0x%02X", b, static_cast<uint8_t>(c));
        } else if (b == '\r' || (b == '\n' && lineFeedIsEnter)) {
            FUZZ_CHECK(c == '\r', "byte 0x%02X is not Enter", b);
        }
        key += 2;
    }
    FUZZ_CHECK(key == out.size(), "%zu records for %zu keys", out.size(), key / 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    bool lineFeedIsEnter = (data[0] & 1) != 0;
    uint32_t seed = data[0] >> 1;
    const uint8_t* bytes = data + 1;
    size_t n = size - 1;

    std::vector<INPUT_RECORD> whole = DecodeWhole(bytes, n, lineFeedIsEnter);
    CheckPairs(whole);
    std::vector<INPUT_RECORD> pieces = DecodeInPieces(bytes, n, lineFeedIsEnter, seed);
    FUZZ_CHECK(SameRecords(whole, pieces), "bytes cut into pieces decode to %zu records, whole to %zu", pieces.size(),
               whole.size());
    CheckPlainBytes(bytes, n, lineFeedIsEnter, whole);
    DecodeWithFlushes(bytes, n, lineFeedIsEnter, seed);
    return 0;
}
