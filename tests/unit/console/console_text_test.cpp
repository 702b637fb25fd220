// The console's text operations: the screen set (clipped write, write-line, line editor) and the
// stream set, over the recording console.
#include "tests/unit/console/console_fixture.h"

#include <functional>

namespace {

// The bytes of each successful console write since the reset.
std::vector<std::string> WrittenBytes() {
    std::vector<std::string> out;
    for (const RecConsoleWrite& w : RecConsole_Writes()) out.push_back(w.bytes);
    return out;
}

// ---- Screen-mode write ---------------------------------------------------------------------

TEST_F(ConsoleTest, ScreenWriteOfNullDoesNothingAtAll) {
    OpenInScreenMode();
    Mark();
    Console_Write(nullptr);
    EXPECT_TRUE(CallsSince().empty());
}

TEST_F(ConsoleTest, ScreenWriteQueriesAndWritesUnderTheLock) {
    OpenInScreenMode();
    Mark();
    Console_Write("");
    Console_Write("Test 1: Press Enter to test Windows default printer.");
    const std::vector<std::string> one = {"EnterCriticalSection", "GetConsoleScreenBufferInfo", "WriteConsoleA",
                                          "LeaveCriticalSection"};
    std::vector<std::string> both = one;
    both.insert(both.end(), one.begin(), one.end());
    EXPECT_EQ(NamesSince(), both);
    std::vector<RecConsoleWrite> writes = RecConsole_Writes();
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].bytes, "");  // the empty text is a write of 0 characters
    EXPECT_TRUE(writes[0].lockHeld);
    EXPECT_TRUE(writes[1].lockHeld);
    EXPECT_EQ(writes[1].mode, 0u);
    EXPECT_FALSE(RecConsole_HeldByCaller(&consoleState.outputLock));
}

// A screen-mode write into a buffer of the given width, from the given column of row 5.
struct ClipCase {
    const char* name;    // what the case shows
    int width;           // buffer width
    int startX;          // cursor column when writing
    std::string text;    // the text
    std::string passed;  // the bytes handed to the console
    std::string row;     // row 5 afterwards
};

void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

const std::string kEighty(80, 'q');

const ClipCase kClipCases[] = {
    {"ShortText", 80, 0, "hello", "hello", "hello" + std::string(75, ' ')},
    {"ExactlyTheWidth", 80, 0, kEighty, kEighty, kEighty},
    {"LongerThanTheWidth", 80, 0, kEighty + "XYZ", kEighty, kEighty},
    {"NarrowBuffer", 10, 0, "abcdefghijklmnop", "abcdefghij", "abcdefghij"},
    // The cut takes no account of the column; the row's last cell takes the overflow.
    {"CutIgnoresTheColumn", 10, 7, "abcdef", "abcdef", "       abf"},
    // Control codes are shown as characters.
    {"ControlCodesAreCharacters", 10, 0, "a\r\nb\tc\a", "a\r\nb\tc\a", "a\r\nb\tc\a   "},
};

class ScreenWriteClip : public ConsoleTest, public ::testing::WithParamInterface<ClipCase> {};

TEST_P(ScreenWriteClip, IsCutAtTheBufferWidthCountedFromTheTextsStart) {
    const ClipCase& c = GetParam();
    RecConsole_Resize(c.width, 25);
    OpenInScreenMode();
    Console_MoveCursor(c.startX, 5);
    Console_Write(c.text.c_str());
    EXPECT_EQ(WrittenBytes(), std::vector<std::string>{c.passed});
    EXPECT_EQ(RecConsole_Row(5), c.row);
    EXPECT_EQ(RecConsole_Row(6), std::string(static_cast<size_t>(c.width), ' ')) << "no wrap";
}

INSTANTIATE_TEST_SUITE_P(Texts, ScreenWriteClip, ::testing::ValuesIn(kClipCases),
                         [](const ::testing::TestParamInfo<ClipCase>& i) { return std::string(i.param.name); });

TEST_F(ConsoleTest, ScreenWriteTakesTheWidthFreshAtEachCall) {
    OpenInScreenMode();
    RecConsole_Resize(6, 25);
    Console_Write("abcdefgh");
    RecConsole_Resize(3, 25);
    Console_MoveCursor(0, 1);
    Console_Write("abcdefgh");
    EXPECT_EQ(WrittenBytes(), (std::vector<std::string>{"abcdef", "abc"}));
}

// ---- Screen-mode write-line ----------------------------------------------------------------

// A screen-mode write-line of a text that may be null, and the bytes of each console write.
struct WriteLineCase {
    const char* name;                 // what the case shows
    const char* text;                 // the text, may be null
    std::vector<std::string> passed;  // bytes of each console write
};

void PrintTo(const WriteLineCase& c, std::ostream* os) { *os << c.name; }

const WriteLineCase kWriteLineCases[] = {
    {"NullText", nullptr, {"\r\n"}},
    {"EmptyText", "", {"", "\r\n"}},
    {"SomeText", "done", {"done", "\r\n"}},
};

class ScreenWriteLine : public ConsoleTest, public ::testing::WithParamInterface<WriteLineCase> {};

TEST_P(ScreenWriteLine, EndsTheLineWithProcessedOutputUnderTheLock) {
    const WriteLineCase& c = GetParam();
    RecConsole_Resize(10, 25);
    OpenInScreenMode();
    Console_MoveCursor(4, 7);
    Mark();
    Console_WriteLine(c.text);
    EXPECT_EQ(WrittenBytes(), c.passed);
    std::vector<std::string> names = NamesSince();
    ASSERT_GE(names.size(), 5u);
    EXPECT_EQ(names.front(), "EnterCriticalSection");
    EXPECT_EQ(names.back(), "LeaveCriticalSection");
    const std::vector<std::string> tail = {"SetConsoleMode", "WriteConsoleA", "SetConsoleMode", "LeaveCriticalSection"};
    EXPECT_EQ(std::vector<std::string>(names.end() - 4, names.end()), tail);
    for (const RecConsoleWrite& w : RecConsole_Writes()) {
        EXPECT_TRUE(w.lockHeld);
        EXPECT_EQ(w.mode, w.bytes == "\r\n" ? 3u : 0u);
    }
    EXPECT_EQ(RecConsole_OutputMode(), 0u);
    EXPECT_EQ(RecConsole_Cursor().X, 0);
    EXPECT_EQ(RecConsole_Cursor().Y, 8);
}

INSTANTIATE_TEST_SUITE_P(Texts, ScreenWriteLine, ::testing::ValuesIn(kWriteLineCases),
                         [](const ::testing::TestParamInfo<WriteLineCase>& i) { return std::string(i.param.name); });

TEST_F(ConsoleTest, ScreenWriteLineOnTheLastRowScrollsAndClipsItsText) {
    RecConsole_Resize(5, 3);
    OpenInScreenMode();
    Console_MoveCursor(0, 0);
    Console_Write("top");
    Console_MoveCursor(0, 2);
    Console_WriteLine("abcdefg");
    EXPECT_EQ(RecConsole_Row(0), "     ");
    EXPECT_EQ(RecConsole_Row(1), "abcde");
    EXPECT_EQ(RecConsole_Row(2), "     ");
    EXPECT_EQ(RecConsole_Cursor().X, 0);
    EXPECT_EQ(RecConsole_Cursor().Y, 2);
}

// ---- Screen-mode line editor ---------------------------------------------------------------

// One line read in a buffer of the given width, starting at the given column of row 10.
struct EditCase {
    const char* name;                 // what the case shows
    int width;                        // buffer width
    int startX;                       // column where reading begins
    std::function<void()> input;      // queues the input (an empty queue then fails the read)
    std::string result;               // the text returned
    std::string screen;               // row 10 from startX afterwards
    std::vector<std::string> writes;  // the bytes of each console write
    int endX, endY;                   // cursor afterwards
};

std::vector<EditCase> EditCases() {
    const std::string letters = "abcdefghijklmnopqrstuvwxy";
    return {
        {"backspace_erases_and_the_next_key_takes_its_cell",
         80,
         0,
         [] { RecConsole_Type("ab\bc\r"); },
         "ac",
         "ac  ",
         {"a", "b", " ", "c", "", "\r\n"},
         0,
         11},
        {"enter_at_once_gives_an_empty_line", 80, 0, [] { RecConsole_Type("\r"); }, "", "    ", {"", "\r\n"}, 0, 11},
        {"backspace_on_an_empty_line_does_nothing",
         80,
         5,
         [] { RecConsole_Type("\b\b\r"); },
         "",
         "    ",
         {"", "\r\n"},
         0,
         11},
        {"after_the_prompt_18_characters_fit_in_80_columns", 80, 61, [letters] { RecConsole_Type(letters + "\r"); },
         letters.substr(0, 18), letters.substr(0, 18) + " ",
         [letters] {
             std::vector<std::string> w;
             for (size_t k = 0; k < 18; ++k) w.push_back(letters.substr(k, 1));
             w.push_back("");
             w.push_back("\r\n");
             return w;
         }(),
         0, 11},
        {"no_room_when_reading_begins_in_the_last_column",
         80,
         79,
         [] { RecConsole_Type("xyz\r"); },
         "",
         " ",
         {"", "\r\n"},
         0,
         11},
        {"backspace_at_the_edge_makes_room_again",
         80,
         76,
         [] { RecConsole_Type("abcd\bXY\r"); },
         "abX",
         "abX ",
         {"a", "b", "c", " ", "X", "", "\r\n"},
         0,
         11},
        {"narrow_buffer_limits_the_line_to_width_minus_1",
         4,
         0,
         [] { RecConsole_Type("abcdef\r"); },
         "abc",
         "abc ",
         {"a", "b", "c", "", "\r\n"},
         0,
         11},
        {"tab_escape_and_high_bytes_are_echoed_and_kept",
         80,
         0,
         [] { RecConsole_Type("\t\x1b\xA3\r"); },
         "\t\x1b\xA3",
         "\t\x1b\xA3 ",
         {"\t", "\x1b", "\xA3", "", "\r\n"},
         0,
         11},
        {"records_without_a_character_are_ignored",
         80,
         0,
         [] {
             RecConsole_PushKeyUp('z');
             RecConsole_PushKeyWithoutChar(VK_LEFT);
             RecConsole_PushKeyWithoutChar(VK_F1);
             RecConsole_PushKeyWithoutChar(VK_SHIFT);
             RecConsole_PushKeyDown(0, VK_DELETE);
             RecConsole_PushMouse(3, 4, 1);
             RecConsole_PushFocus(true);
             RecConsole_PushMenu(7);
             RecConsole_PushBufferSize(100, 50);
             RecConsole_Type("a\r");
         },
         "a",
         "a ",
         {"a", "", "\r\n"},
         0,
         11},
        {"repeat_count_gives_one_character",
         80,
         0,
         [] {
             RecConsole_PushKeyDown('a', 0, 5);
             RecConsole_Type("\r");
         },
         "a",
         "a ",
         {"a", "", "\r\n"},
         0,
         11},
        {"failing_read_ends_the_line_without_a_line_end",
         80,
         3,
         [] { RecConsole_Type("ab"); },
         "ab",
         "ab ",
         {"a", "b"},
         5,
         10},
        {"queued_failure_ends_the_line_and_leaves_later_keys",
         80,
         0,
         [] {
             RecConsole_Type("ab\b");
             RecConsole_PushReadFailure();
             RecConsole_Type("c\r");
         },
         "a",
         "a  ",
         {"a", "b", " "},
         1,
         10},
        {"first_read_failing_gives_an_empty_line", 80, 0, [] {}, "", " ", {}, 0, 10},
    };
}

class ScreenEditor : public ConsoleTest, public ::testing::WithParamInterface<EditCase> {};

TEST_P(ScreenEditor, ReturnsTheLineAndLeavesTheScreen) {
    const EditCase& c = GetParam();
    RecConsole_Resize(c.width, 25);
    OpenInScreenMode();
    Console_MoveCursor(c.startX, 10);
    c.input();
    std::string line = Console_ReadLine();
    EXPECT_EQ(line, c.result);
    EXPECT_EQ(RecConsole_Row(10).substr(static_cast<size_t>(c.startX), c.screen.size()), c.screen);
    EXPECT_EQ(WrittenBytes(), c.writes);
    EXPECT_EQ(RecConsole_Cursor().X, c.endX);
    EXPECT_EQ(RecConsole_Cursor().Y, c.endY);
    // The editor leaves the input handle's mode alone.
    for (const RecConsoleModeSet& m : RecConsole_ModeHistory()) EXPECT_FALSE(m.input);
}

INSTANTIATE_TEST_SUITE_P(Keys, ScreenEditor, ::testing::ValuesIn(EditCases()),
                         [](const ::testing::TestParamInfo<EditCase>& i) { return std::string(i.param.name); });

TEST_F(ConsoleTest, EditorQueriesTheBufferBeforeActingOnEveryKeyEnterIncluded) {
    OpenInScreenMode();
    RecConsole_Type("a\b\r");
    Mark();
    Console_ReadLine();
    const std::vector<std::string> expected = {"GetConsoleScreenBufferInfo",  // the width, fixed for the line
                                               "ReadConsoleInputA", "GetConsoleScreenBufferInfo", "WriteConsoleA",
                                               "ReadConsoleInputA",  // the release of a
                                               "ReadConsoleInputA", "GetConsoleScreenBufferInfo",
                                               "SetConsoleCursorPosition", "WriteConsoleA", "SetConsoleCursorPosition",
                                               "ReadConsoleInputA",  // the release of backspace
                                               "ReadConsoleInputA", "GetConsoleScreenBufferInfo",
                                               // Enter: the line end through the write-line, under the lock.
                                               "EnterCriticalSection", "GetConsoleScreenBufferInfo", "WriteConsoleA",
                                               "SetConsoleMode", "WriteConsoleA", "SetConsoleMode",
                                               "LeaveCriticalSection"};
    EXPECT_EQ(NamesSince(), expected);
}

TEST_F(ConsoleTest, EditorEchoesWithoutTheLockAndEndsTheLineUnderIt) {
    OpenInScreenMode();
    RecConsole_Type("ab\b\r");
    Console_ReadLine();
    std::vector<RecConsoleWrite> writes = RecConsole_Writes();
    ASSERT_EQ(writes.size(), 5u);
    for (size_t k = 0; k < 3; ++k) EXPECT_FALSE(writes[k].lockHeld) << writes[k].bytes;
    EXPECT_TRUE(writes[3].lockHeld);
    EXPECT_TRUE(writes[4].lockHeld);
}

TEST_F(ConsoleTest, EditorKeepsTheWidthReadWhenTheLineBegan) {
    RecConsole_Resize(10, 25);
    OpenInScreenMode();
    Console_MoveCursor(5, 10);
    Rec_BeforeCall("ReadConsoleInputA", 2, [] { RecConsole_Resize(40, 25); });
    RecConsole_Type("abcdefg\r");
    EXPECT_STREQ(Console_ReadLine(), "abcd");
}

TEST_F(ConsoleTest, EditorResultStaysValidUntilTheNextRead) {
    OpenInScreenMode();
    RecConsole_Type("first\rsecond\r");
    const char* a = Console_ReadLine();
    EXPECT_STREQ(a, "first");
    const char* b = Console_ReadLine();
    EXPECT_STREQ(b, "second");
}

// ---- A buffer query that fails or reports no width -------------------------------------------

// A buffer query that fails, or reports a width that is no width.
struct BrokenQueryCase {
    const char* name;  // the broken query
    bool fail;         // the query fails (else it reports width)
    SHORT width;       // reported width
};

void PrintTo(const BrokenQueryCase& c, std::ostream* os) { *os << c.name; }

const BrokenQueryCase kBrokenQueryCases[] = {
    {"FailingQuery", true, 0},
    {"ZeroWidth", false, 0},
    {"NegativeWidth", false, -5},
    {"MostNegativeWidth", false, -32768},
};

class BrokenQuery : public ConsoleTest, public ::testing::WithParamInterface<BrokenQueryCase> {};

TEST_P(BrokenQuery, NothingIsWrittenOrEchoedButEnterStillEndsTheLine) {
    const BrokenQueryCase& c = GetParam();
    OpenInScreenMode();
    Console_MoveCursor(2, 10);
    CONSOLE_SCREEN_BUFFER_INFO broken = {};
    broken.dwSize.X = c.width;
    broken.dwSize.Y = 25;
    broken.dwCursorPosition.X = 2;
    broken.dwCursorPosition.Y = 10;
    if (c.fail) {
        Rec_FailCall("GetConsoleScreenBufferInfo", Rec_Count("GetConsoleScreenBufferInfo") + 1, true,
                     ERROR_INVALID_HANDLE);
    } else {
        RecConsole_OverrideBufferInfo(&broken);
    }
    Console_Write("hello");
    RecConsole_Type("abc\b\r");
    EXPECT_STREQ(Console_ReadLine(), "");
    Console_WriteLine("bye");
    EXPECT_EQ(WrittenBytes(), (std::vector<std::string>{"", "", "\r\n", "", "\r\n"}));
    EXPECT_EQ(RecConsole_Row(10), std::string(80, ' '));
    EXPECT_EQ(RecConsole_Cursor().Y, 12);
}

INSTANTIATE_TEST_SUITE_P(Queries, BrokenQuery, ::testing::ValuesIn(kBrokenQueryCases),
                         [](const ::testing::TestParamInfo<BrokenQueryCase>& i) { return std::string(i.param.name); });

// ---- Stream set ----------------------------------------------------------------------------

TEST_F(ConsoleTest, StreamWriteWritesTheWholeTextAndWrapsWithProcessedOutput) {
    Console_Open();
    Console_Write(nullptr);
    EXPECT_TRUE(RecConsole_Writes().empty());
    const std::string text = std::string(80, 'a') + "bbb";
    Console_Write(text.c_str());
    EXPECT_EQ(WrittenBytes(), std::vector<std::string>{text});
    EXPECT_EQ(RecConsole_Row(0), std::string(80, 'a'));
    EXPECT_EQ(RecConsole_Row(1).substr(0, 4), "bbb ");
}

TEST_F(ConsoleTest, StreamWriteOfAVeryLongTextLosesNothing) {
    Console_Open();
    std::string text;
    for (int k = 0; k < 5000; ++k) text += "0123456789";
    Console_Write(text.c_str());
    std::string all;
    for (const std::string& w : WrittenBytes()) all += w;
    EXPECT_EQ(all, text);
}

TEST_F(ConsoleTest, StreamWriteLineEndsWithCrLf) {
    Console_Open();
    Console_MoveCursor(0, 0);  // stream mode: no effect
    Console_WriteLine("hi");
    Console_WriteLine(nullptr);
    Console_WriteLine("x");
    EXPECT_EQ(RecConsole_Row(0).substr(0, 3), "hi ");
    EXPECT_EQ(RecConsole_Row(1).substr(0, 1), " ");
    EXPECT_EQ(RecConsole_Row(2).substr(0, 2), "x ");
    EXPECT_EQ(RecConsole_Cursor().X, 0);
    EXPECT_EQ(RecConsole_Cursor().Y, 3);
}

TEST_F(ConsoleTest, StreamReadLineEchoesErasesAndEndsWithTheLine) {
    Console_Open();
    Console_SetScreenMode(0);  // output mode 3, as a new console has
    RecConsole_PushKeyWithoutChar(VK_UP);
    RecConsole_Type("\bab\bc\r");
    EXPECT_STREQ(Console_ReadLine(), "ac");
    EXPECT_EQ(RecConsole_Row(0).substr(0, 3), "ac ");
    EXPECT_EQ(RecConsole_Cursor().X, 0);
    EXPECT_EQ(RecConsole_Cursor().Y, 1);

    RecConsole_Type("xy");  // then the read fails
    EXPECT_STREQ(Console_ReadLine(), "xy");
    EXPECT_EQ(RecConsole_Cursor().X, 2);
}

// One line read by the stream set (output mode 3) from column 0 of row 0: what it returns, what
// row 0 shows afterwards and where the cursor ends.
struct StreamReadCase {
    const char* name;
    std::string typed;  // the keys, ending with Enter
    std::string result;
    std::string row0;  // the first cells of row 0 afterwards
    int endX, endY;
};

const StreamReadCase kStreamReadCases[] = {
    {"backspace_then_a_key_takes_the_cell", "ab\bc\r", "ac", "ac  ", 0, 1},
    // A line that ends with Backspace: the erased cell is blank, not left showing its character.
    {"backspace_last_before_enter_blanks_the_cell", "ab\b\r", "a", "a   ", 0, 1},
    {"backspaces_over_the_whole_line_blank_it", "abc\b\b\b\r", "", "    ", 0, 1},
    {"backspace_past_the_start_changes_nothing", "a\b\b\r", "", "    ", 0, 1},
    // The line holds 32767 characters: one that long is kept whole, keys past it are dropped.
    // Echoed, the line scrolls the buffer of 80 x 25 cells, and Enter leaves the cursor on its
    // last row.
    {"line_at_its_bound_is_kept_whole", std::string(32767, 'x') + "\r", std::string(32767, 'x'), "xxxx", 0, 24},
    {"keys_past_the_bound_are_dropped", std::string(32767, 'x') + "yz\r", std::string(32767, 'x'), "xxxx", 0, 24},
};

void PrintTo(const StreamReadCase& c, std::ostream* os) { *os << c.name; }

class StreamRead : public ConsoleTest, public ::testing::WithParamInterface<StreamReadCase> {};

TEST_P(StreamRead, EchoesAndErasesOnTheScreen) {
    const StreamReadCase& c = GetParam();
    Console_Open();
    Console_SetScreenMode(0);
    RecConsole_Type(c.typed);
    EXPECT_STREQ(Console_ReadLine(), c.result.c_str());
    EXPECT_EQ(RecConsole_Row(0).substr(0, c.row0.size()), c.row0);
    EXPECT_EQ(RecConsole_Cursor().X, c.endX);
    EXPECT_EQ(RecConsole_Cursor().Y, c.endY);
}

INSTANTIATE_TEST_SUITE_P(Lines, StreamRead, ::testing::ValuesIn(kStreamReadCases),
                         [](const ::testing::TestParamInfo<StreamReadCase>& i) { return std::string(i.param.name); });

}  // namespace
