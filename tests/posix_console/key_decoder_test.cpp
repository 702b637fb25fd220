// The key decoder: bytes from a terminal or a pipe to key-down/key-up records.
#include "platform/posix/console_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// One decoded key, as the key-down record tells it.
struct Key {
    // Virtual-key code, or 0 for a character that has no key of its own, such as '~' or a decoded
    // UTF-8 character.
    WORD vk;
    // The down record's AsciiChar as a Windows-1252 byte; 0 when the input has no such character
    // (an invalid or unmappable UTF-8 sequence).
    uint8_t ch;
    DWORD state;  // modifier bits checked with mask below
};

// Only these three bits take part in comparisons, so any other bits in dwControlKeyState never
// make two keys differ.
const DWORD kModifiers = KeyState_Shift | KeyState_LeftCtrl | KeyState_LeftAlt;

// vk and ch must match exactly, state only under kModifiers; this is what lets EXPECT_EQ compare
// whole vectors of keys.
bool operator==(const Key& a, const Key& b) {
    return a.vk == b.vk && a.ch == b.ch && (a.state & kModifiers) == (b.state & kModifiers);
}

// Lets gtest print a mismatching key; it switches back to decimal at the end so later output on
// the same stream is not left in hex.
std::ostream& operator<<(std::ostream& os, const Key& k) {
    return os << "{vk=0x" << std::hex << k.vk << " ch=0x" << int(k.ch) << " mods=0x" << (k.state & kModifiers)
              << std::dec << "}";
}

// Turns records into keys, checking that each key is a down record followed by its up twin.
std::vector<Key> KeysOf(const std::vector<INPUT_RECORD>& records) {
    std::vector<Key> keys;
    // EXPECT rather than ASSERT, since an ASSERT cannot return from a function that yields a
    // value; with an odd count the loop bound drops the unpaired last record.
    EXPECT_EQ(records.size() % 2, 0u) << "records come in down/up pairs";
    for (size_t k = 0; k + 1 < records.size(); k += 2) {
        const INPUT_RECORD& down = records[k];
        const INPUT_RECORD& up = records[k + 1];
        EXPECT_EQ(down.EventType, KEY_EVENT);
        EXPECT_EQ(up.EventType, KEY_EVENT);
        EXPECT_TRUE(down.Event.KeyEvent.bKeyDown);
        EXPECT_FALSE(up.Event.KeyEvent.bKeyDown);
        // Each key is one press: a repeat count of 1 on the down record.
        EXPECT_EQ(down.Event.KeyEvent.wRepeatCount, 1);
        EXPECT_EQ(up.Event.KeyEvent.wVirtualKeyCode, down.Event.KeyEvent.wVirtualKeyCode);
        EXPECT_EQ(up.Event.KeyEvent.uChar.AsciiChar, down.Event.KeyEvent.uChar.AsciiChar);
        // The key is taken from the down record; the up record is only checked against it.
        keys.push_back(Key{down.Event.KeyEvent.wVirtualKeyCode,
                           static_cast<uint8_t>(down.Event.KeyEvent.uChar.AsciiChar),
                           down.Event.KeyEvent.dwControlKeyState});
    }
    return keys;
}

// A fresh decoder per call, so nothing is held over from another case; without flush, bytes still
// held at the end (a lone Escape) give no key.
std::vector<Key> Decode(const std::string& bytes, bool lineFeedIsEnter = false, bool flush = false) {
    KeyDecoder d;
    // lineFeedIsEnter decides LF: false gives Ctrl+Enter with character 10, true gives Enter with
    // 13 and lets CR LF count as one Enter.
    KeyDecoder_Init(&d, lineFeedIsEnter);
    std::vector<INPUT_RECORD> records;
    KeyDecoder_Feed(&d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &records);
    if (flush) KeyDecoder_Flush(&d, &records);
    return KeysOf(records);
}

// Short names for the modifier bits in the tables below.
const DWORD S = KeyState_Shift;
const DWORD C = KeyState_LeftCtrl;
// Function key n as a virtual key: F(12) is VK_F1 + 11.
WORD F(int n) { return static_cast<WORD>(VK_F1 + n - 1); }

struct DecodeCase {
    const char* name;
    std::string bytes;
    bool lineFeedIsEnter;
    std::vector<Key> keys;
};

// Every case ends on a complete sequence or a plain byte, since Decode does not flush; for example
// "\x1b[1;5C" carries modifier parameter 5 and gives VK_RIGHT with Ctrl, "\x1b[1;2P" gives F1 with
// Shift.
std::vector<DecodeCase> DecodeCases() {
    return {
        {"printable", "aZ5 ~", false, {{'A', 'a', 0}, {'Z', 'Z', S}, {'5', '5', 0}, {VK_SPACE, ' ', 0}, {0, '~', 0}}},
        {"enter_is_cr", "\r", false, {{VK_RETURN, 13, 0}}},
        {"lf_on_terminal_is_ctrl_enter", "\n", false, {{VK_RETURN, 10, C}}},
        {"lf_on_pipe_is_enter",
         "a\nb\n\n",
         true,
         {{'A', 'a', 0}, {VK_RETURN, 13, 0}, {'B', 'b', 0}, {VK_RETURN, 13, 0}, {VK_RETURN, 13, 0}}},
        {"crlf_on_pipe_is_one_enter", "\r\n\r\n", true, {{VK_RETURN, 13, 0}, {VK_RETURN, 13, 0}}},
        {"backspace_del_and_bs", std::string("\x7f\b"), false, {{VK_BACK, 8, 0}, {VK_BACK, 8, 0}}},
        {"tab", "\t", false, {{VK_TAB, 9, 0}}},
        {"ctrl_letters", std::string("\x01\x1a\x00", 3), false, {{'A', 1, C}, {'Z', 26, C}, {VK_SPACE, 0, C}}},
        {"arrows_csi",
         "\x1b[A\x1b[B\x1b[C\x1b[D",
         false,
         {{VK_UP, 0, 0}, {VK_DOWN, 0, 0}, {VK_RIGHT, 0, 0}, {VK_LEFT, 0, 0}}},
        {"arrows_ss3", "\x1bOA\x1bOD", false, {{VK_UP, 0, 0}, {VK_LEFT, 0, 0}}},
        {"home_end_forms",
         "\x1b[H\x1b[F\x1bOH\x1bOF\x1b[1~\x1b[4~\x1b[7~\x1b[8~",
         false,
         {{VK_HOME, 0, 0},
          {VK_END, 0, 0},
          {VK_HOME, 0, 0},
          {VK_END, 0, 0},
          {VK_HOME, 0, 0},
          {VK_END, 0, 0},
          {VK_HOME, 0, 0},
          {VK_END, 0, 0}}},
        {"editing_keys",
         "\x1b[2~\x1b[3~\x1b[5~\x1b[6~",
         false,
         {{VK_INSERT, 0, 0}, {VK_DELETE, 0, 0}, {VK_PRIOR, 0, 0}, {VK_NEXT, 0, 0}}},
        {"function_keys",
         "\x1bOP\x1bOS\x1b[15~\x1b[17~\x1b[21~\x1b[23~\x1b[24~\x1b[11~\x1b[34~",
         false,
         {{F(1), 0, 0},
          {F(4), 0, 0},
          {F(5), 0, 0},
          {F(6), 0, 0},
          {F(10), 0, 0},
          {F(11), 0, 0},
          {F(12), 0, 0},
          {F(1), 0, 0},
          {F(20), 0, 0}}},
        {"linux_console_function_keys", "\x1b[[A\x1b[[E", false, {{F(1), 0, 0}, {F(5), 0, 0}}},
        {"modified_keys",
         "\x1b[1;5C\x1b[1;2P\x1b[3;5~\x1b[Z",
         false,
         {{VK_RIGHT, 0, C}, {F(1), 0, S}, {VK_DELETE, 0, C}, {VK_TAB, 9, S}}},
        {"unknown_sequences_vanish", "\x1b[200~\x1b[?1;2c\x1b[99X\x1bOz", false, {}},
        {"sequence_then_text", "\x1b[Ax", false, {{VK_UP, 0, 0}, {'X', 'x', 0}}},
        {"escape_then_other_byte", "\x1bx", false, {{VK_ESCAPE, 27, 0}, {'X', 'x', 0}}},
        {"control_byte_cuts_a_sequence", "\x1b[1\r", false, {{VK_RETURN, 13, 0}}},
        {"overlong_sequence_is_skipped", "\x1b[" + std::string(40, '1') + "Ab", false, {{'B', 'b', 0}}},
        {"utf8_to_cp1252",
         "\xc3\xa9\xe2\x82\xac\xc2\xa3\xc3\xbf\xe2\x80\x94",
         false,
         {{0, 0xE9, 0}, {0, 0x80, 0}, {0, 0xA3, 0}, {0, 0xFF, 0}, {0, 0x97, 0}}},
        {"utf8_without_cp1252_has_no_character",
         "\xe6\x97\xa5\xf0\x9f\x98\x80\xc2\x85",
         false,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"invalid_utf8_has_no_character",
         "\xff\xc0\x80\xed\xa0\x80\xe0\x80\x80",
         false,
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"cut_utf8_then_byte",
         "\xc3"
         "a",
         false,
         {{0, 0, 0}, {'A', 'a', 0}}},
    };
}

// Makes gtest show the case name instead of its bytes.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, GivesTheKeys) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(Decode(c.bytes, c.lineFeedIsEnter), c.keys);
}

// Test names come from the case names, so each name must be unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(Bytes, DecodeTable, ::testing::ValuesIn(DecodeCases()),
                         [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

struct FlushCase {
    const char* name;
    std::string bytes;
    std::vector<Key> keys;
};

void PrintTo(const FlushCase& c, std::ostream* os) { *os << c.name; }

class FlushTable : public ::testing::TestWithParam<FlushCase> {};

// Bytes held back until the caller's timeout resolve as what was typed.
TEST_P(FlushTable, ResolvesHeldBytes) {
    const FlushCase& c = GetParam();
    KeyDecoder d;
    KeyDecoder_Init(&d, false);
    std::vector<INPUT_RECORD> records;
    KeyDecoder_Feed(&d, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), &records);
    // Each case must end with bytes the decoder still holds; the flush then turns them into the
    // keys as typed, e.g. "\x1b[" into Escape and '['.
    EXPECT_TRUE(KeyDecoder_Pending(&d));
    KeyDecoder_Flush(&d, &records);
    // After a flush nothing is held, so a later feed starts on a clean state.
    EXPECT_FALSE(KeyDecoder_Pending(&d));
    EXPECT_EQ(KeysOf(records), c.keys);
}

INSTANTIATE_TEST_SUITE_P(
    Held, FlushTable,
    ::testing::Values(
        FlushCase{"lone_escape", "\x1b", {{VK_ESCAPE, 27, 0}}},
        FlushCase{"two_escapes", "\x1b\x1b", {{VK_ESCAPE, 27, 0}, {VK_ESCAPE, 27, 0}}},
        FlushCase{"escape_bracket", "\x1b[", {{VK_ESCAPE, 27, 0}, {0, '[', 0}}},
        FlushCase{"escape_o", "\x1bO", {{VK_ESCAPE, 27, 0}, {'O', 'O', S}}},
        FlushCase{"partial_parameters", "\x1b[1;", {{VK_ESCAPE, 27, 0}, {0, '[', 0}, {'1', '1', 0}, {0, ';', 0}}},
        FlushCase{"partial_utf8", "\xe2\x82", {{0, 0, 0}}}),
    [](const ::testing::TestParamInfo<FlushCase>& info) { return std::string(info.param.name); });

// Random bytes, long sequences among them, always give well-formed down/up pairs, and no key
// but Escape itself carries the Escape character: no part of a sequence reaches the program.
TEST(KeyDecoder, RandomBytesGiveWellFormedKeys) {
    // A fixed seed, so a failing round comes out the same on every run.
    std::mt19937 rng(12345);
    // Escape, sequence bytes, CR, LF, DEL, tab and pieces of UTF-8 sequences are mixed in, so
    // sequences are often cut or interleaved.
    const std::string alphabet("\x1b[O;~0123456789ABCDHPZaz\r\n\x7f\t\xc3\xa9\xe2\x82\xac\xff");
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        int length = 1 + static_cast<int>(rng() % 64);
        for (int k = 0; k < length; ++k) bytes += alphabet[rng() % alphabet.size()];
        KeyDecoder d;
        // Even rounds read LF as Enter, odd rounds as Ctrl+Enter.
        KeyDecoder_Init(&d, round % 2 == 0);
        std::vector<INPUT_RECORD> records;
        KeyDecoder_Feed(&d, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &records);
        // Flushing puts held bytes through the same checks as the rest.
        KeyDecoder_Flush(&d, &records);
        for (const Key& k : KeysOf(records)) {
            // Character 27 may only come with the Escape key itself; on any other key it would
            // mean part of a sequence leaked through as text.
            if (k.ch == 27) {
                EXPECT_EQ(k.vk, VK_ESCAPE) << "round " << round;
            }
        }
    }
}

}  // namespace
