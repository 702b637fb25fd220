// The console calls on a terminal of 80 x 25 while standard input and output are pipes: their
// results and last-errors, what reaches the terminal, the end of input, a process without a
// terminal, and the trace of the calls.
#include "../lib/private_dir.h"
#include "child_process.h"
#include "platform/winapi.h"
#include "../lib/time_scale.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <stdlib.h>
#include <string>

namespace {

// "name result lastError", the lines a child reports.
std::string Line(const std::string& name, long result, long lastError = -1) {
    // Builds one report line; when lastError is left at -1 the third field is dropped, so
    // Line("title", 1) gives "title 1\n" while Line("write_raw", 1, 4) gives "write_raw 1 4\n".
    // The third field carries a written or read count as often as an error code.
    std::string text = name + " " + std::to_string(result);
    if (lastError >= 0) text += " " + std::to_string(lastError);
    return text + "\n";
}

// The result of GetConsoleScreenBufferInfo is not checked, so this is only meaningful while out is
// a live console handle.
std::string CursorLine(HANDLE out) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(out, &info);
    return "cursor " + std::to_string(info.dwCursorPosition.X) + "," + std::to_string(info.dwCursorPosition.Y) + "\n";
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    // The search restarts one byte past each match, so overlapping matches count: "aaa" holds "aa"
    // twice.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ConsoleCalls, BehaveAsTheConsoleDoes) {
    ChildOutcome outcome = runChild(
        [](int fd) {
            std::string r;
            // Cleared first so the error read below comes from AllocConsole. The expected report
            // has this call fail with ERROR_ACCESS_DENIED, while FreeConsole after it succeeds, so
            // a console is already in place when the body starts.
            SetLastError(0);
            {
                long result = AllocConsole();
                r += Line("alloc_first", result, GetLastError());
            }
            HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
            HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            {
                // 5 is none of the STD_ handle numbers; result is 1 when INVALID_HANDLE_VALUE
                // comes back, and the expected error is ERROR_INVALID_HANDLE.
                long result = GetStdHandle(5) == INVALID_HANDLE_VALUE;
                r += Line("std_bad", result, GetLastError());
            }
            CONSOLE_SCREEN_BUFFER_INFO info;
            GetConsoleScreenBufferInfo(out, &info);
            r += "info " + std::to_string(info.dwSize.X) + "x" + std::to_string(info.dwSize.Y) + " attr " +
                 std::to_string(info.wAttributes) + "\n";
            // The title carries ESC and BEL; the check on the screen expects them dropped and the
            // rest, "T]2;x", sent inside the terminal's own title sequence.
            r += Line("title", SetConsoleTitleA("T\x1b]2;x\x07"));
            r += Line("cursor_inside", SetConsoleCursorPosition(out, COORD{5, 3}));
            {
                // Columns run 0 to 79 on the 80-wide buffer, so X 80 is one past the edge. This
                // and the negative X are refused, and the cursor stays at 5,3.
                long result = SetConsoleCursorPosition(out, COORD{80, 3});
                r += Line("cursor_outside", result, GetLastError());
            }
            {
                long result = SetConsoleCursorPosition(out, COORD{-1, 0});
                r += Line("cursor_negative", result, GetLastError());
            }
            r += CursorLine(out);
            // With mode 0 the four control bytes are written as glyphs, each taking a cell, so the
            // cursor goes from 5,3 to 9,3 and written becomes 4.
            r += Line("mode_0", SetConsoleMode(out, 0));
            // Preset to 99 so a call that left it unset would show in the report.
            DWORD written = 99;
            {
                long result = WriteConsoleA(out, "\r\n\a\b", 4, &written, nullptr);
                r += Line("write_raw", result, written);
            }
            r += CursorLine(out);
            {
                // Mode 4 is refused with ERROR_INVALID_PARAMETER while mode 3 just below is taken.
                long result = SetConsoleMode(out, 4);
                r += Line("mode_vt", result, GetLastError());
            }
            r += Line("mode_3", SetConsoleMode(out, 3));
            SetConsoleCursorPosition(out, COORD{0, 0});
            {
                // Processed from 0,0: "ab" moves to column 2, CR back to column 0, LF down to row
                // 1, "c" to column 1, giving cursor 1,1 and written 5.
                long result = WriteConsoleA(out, "ab\r\nc", 5, &written, nullptr);
                r += Line("write_processed", result, written);
            }
            r += CursorLine(out);
            {
                // A null buffer with length 0 succeeds and sets written to 0.
                long result = WriteConsoleA(out, nullptr, 0, &written, nullptr);
                r += Line("write_none", result, written);
            }
            {
                // From 77,24, the last row, only cells 77, 78 and 79 remain, so 100 is clipped to
                // 3.
                long result = FillConsoleOutputCharacterA(out, 'x', 100, COORD{77, 24}, &written);
                r += Line("fill_clipped", result, written);
            }
            {
                long result = FillConsoleOutputAttribute(out, 0x1F, 2, COORD{0, 24}, &written);
                r += Line("fill_attr", result, written);
            }
            {
                // Row 25 is one past the last row, 24, so nothing is filled.
                long result = FillConsoleOutputCharacterA(out, 'x', 1, COORD{0, 25}, &written);
                r += Line("fill_outside", result, GetLastError());
            }
            {
                // Writing to the input handle fails with ERROR_INVALID_HANDLE.
                long result = WriteConsoleA(in, "a", 1, &written, nullptr);
                r += Line("wrong_handle", result, GetLastError());
            }
            DWORD events = 99;
            {
                // Reading zero records with no buffer succeeds and sets events from 99 to 0.
                long result = ReadConsoleInputA(in, nullptr, 0, &events);
                r += Line("read_zero", result, events);
            }
            r += Line("free", FreeConsole());
            {
                // A second FreeConsole without a console fails with ERROR_INVALID_PARAMETER, and
                // the old output handle is then invalid.
                long result = FreeConsole();
                r += Line("free_again", result, GetLastError());
            }
            {
                long result = WriteConsoleA(out, "a", 1, &written, nullptr);
                r += Line("write_after_free", result, GetLastError());
            }
            r += Line("alloc_again", AllocConsole());
            {
                // AllocConsole while a console is open fails with ERROR_ACCESS_DENIED, the same as
                // the first call.
                long result = AllocConsole();
                r += Line("alloc_while_open", result, GetLastError());
            }
            r += Line("free", FreeConsole());
            reportText(fd, r);
        },
        10.0, true);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 0);
    // runChild was asked to capture standard output, so any byte of screen text sent there would
    // show here.
    EXPECT_EQ(outcome.stdoutText, "") << "the screen goes to the terminal, never to standard output";
    EXPECT_EQ(outcome.report,
              Line("alloc_first", 0, ERROR_ACCESS_DENIED) + Line("std_bad", 1, ERROR_INVALID_HANDLE) +
                  "info 80x25 attr 7\n" + Line("title", 1) + Line("cursor_inside", 1) +
                  Line("cursor_outside", 0, ERROR_INVALID_PARAMETER) +
                  Line("cursor_negative", 0, ERROR_INVALID_PARAMETER) + "cursor 5,3\n" + Line("mode_0", 1) +
                  Line("write_raw", 1, 4) + "cursor 9,3\n" + Line("mode_vt", 0, ERROR_INVALID_PARAMETER) +
                  Line("mode_3", 1) + Line("write_processed", 1, 5) + "cursor 1,1\n" + Line("write_none", 1, 0) +
                  Line("fill_clipped", 1, 3) + Line("fill_attr", 1, 2) +
                  Line("fill_outside", 0, ERROR_INVALID_PARAMETER) + Line("wrong_handle", 0, ERROR_INVALID_HANDLE) +
                  Line("read_zero", 1, 0) + Line("free", 1) + Line("free_again", 0, ERROR_INVALID_PARAMETER) +
                  Line("write_after_free", 0, ERROR_INVALID_HANDLE) + Line("alloc_again", 1) +
                  Line("alloc_while_open", 0, ERROR_ACCESS_DENIED) + Line("free", 1));

    const std::string& screen = outcome.terminalText;
    // rfind from position 0 tests that the terminal output starts with these sequences.
    EXPECT_EQ(screen.rfind("\x1b[22;0t\x1b[?1049h", 0), 0u) << "the alternate screen comes first";
    EXPECT_EQ(CountOf(screen, "\x1b[?1049h"), 2u);
    EXPECT_EQ(CountOf(screen, "\x1b[?1049l"), 2u) << "each FreeConsole gives the screen back once";
    EXPECT_NE(screen.find("\x1b]0;T]2;x\x1b\\"), std::string::npos) << "the title, its controls left out";
    EXPECT_NE(screen.find("\u266A"), std::string::npos) << "CR written unprocessed shows as its glyph";
    EXPECT_NE(screen.find("\u25D9"), std::string::npos) << "LF written unprocessed shows as its glyph";
    // Neither the raw write nor the processed one may let these bytes reach the terminal as they
    // are.
    for (char control : {'\r', '\n', '\a', '\b'}) {
        EXPECT_EQ(screen.find(control), std::string::npos) << "control byte " << int(control) << " reached the output";
    }
    // Each FreeConsole ends with these sequences; the output must close with them.
    const std::string leave = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l\x1b[23;0t";
    EXPECT_TRUE(screen.size() >= leave.size() && screen.compare(screen.size() - leave.size(), leave.size(), leave) == 0)
        << "the output ends with the terminal given back";
}

// The keys come from the terminal, not from standard input (a pipe with other bytes here);
// LF is not Enter there, CR is. When the terminal hangs up, the close event's handler runs and
// the process ends without ReadConsoleInputA returning anything more.
TEST(ConsoleCalls, TerminalKeysThenItsHangUpGiveTheCloseEvent) {
    // Static because the handler is a lambda without captures, which is what lets it convert to
    // the function pointer SetConsoleCtrlHandler takes; the child inherits the value through fork.
    static int reportFd = -1;
    std::string standardInput = "zz\n";
    ChildOptions options;
    // Typed only after the child has drawn on its terminal. The expected report shows DEL arriving
    // as key 8 and CR as key 13, while the "zz\n" on standard input never appears.
    options.keys = "a\x7f\r";
    // Once "key 13\n" is in the report the parent closes both ends of the terminal. The handler
    // then reports event 2 and returns FALSE, and the child dies of SIGHUP.
    options.hangUpWhen = "key 13\n";
    options.stdinText = &standardInput;
    ChildOutcome outcome = runChildWith(
        [](int fd) {
            reportFd = fd;
            SetConsoleCtrlHandler(
                [](DWORD type) -> BOOL {
                    reportText(reportFd, "event " + std::to_string(type) + "\n");
                    return FALSE;
                },
                TRUE);
            HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
            // Bounded at 10 reads, so "returned" would appear in the report if the hang-up did not
            // end the process.
            for (int k = 0; k < 10; ++k) {
                INPUT_RECORD record;
                DWORD count = 0;
                if (!ReadConsoleInputA(in, &record, 1, &count)) {
                    reportText(fd, "failed\n");
                    break;
                }
                // Only key-down records are reported, so each key gives one line.
                if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown)
                    reportText(fd,
                               "key " +
                                   std::to_string(static_cast<unsigned char>(record.Event.KeyEvent.uChar.AsciiChar)) +
                                   "\n");
            }
            reportText(fd, "returned\n");
        },
        options);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.report, "key 97\nkey 8\nkey 13\nevent 2\n");
    EXPECT_EQ(outcome.signal, SIGHUP);
    EXPECT_LT(outcome.seconds, Scaled(3.0));
}

// Without a controlling terminal there is no console: AllocConsole says so in one line on
// standard error and ends the process with exit code 1 before the caller goes on.
TEST(ConsoleCalls, WithoutATerminalTheProcessSaysSoAndEnds) {
    ChildOptions options;
    // The child runs setsid with no terminal at all, so AllocConsole has nothing to open.
    options.terminal = false;
    options.captureStdout = true;
    options.captureStderr = true;
    ChildOutcome outcome = runChildWith(
        [](int fd) {
            AllocConsole();
            reportText(fd, "went on\n");
        },
        options);
    ASSERT_TRUE(outcome.finished);
    EXPECT_EQ(outcome.exitCode, 1);
    EXPECT_EQ(outcome.report, "");
    EXPECT_EQ(outcome.stdoutText, "");
    EXPECT_NE(outcome.stderrText.find(": no terminal for the console (/dev/tty: "), std::string::npos)
        << outcome.stderrText;
    // Exactly one newline, and it is the last byte, so the message is one whole line.
    EXPECT_EQ(CountOf(outcome.stderrText, "\n"), 1u) << outcome.stderrText;
    EXPECT_EQ(outcome.stderrText.back(), '\n');
    EXPECT_LT(outcome.seconds, Scaled(2.0));
}

// Names the files a folder holds, one a line.
std::string FilesIn(const std::string& dir) {
    // readdir order is unspecified; the callers only compare the result with "".
    std::string names;
    DIR* d = opendir(dir.c_str());
    if (!d) return names;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names += name + "\n";
    }
    closedir(d);
    return names;
}

// With PRINTERTEST_TRACE set, each console call leaves its Line (a write shows its length, not
// its text; a read its key); unset, no file appears.
TEST(ConsoleCalls, TraceNamesEachCallOnlyWhenAsked) {
    // Static so the lambda without captures can read them; set before fork, so each child sees the
    // current value.
    static std::string dir;
    dir = MakePrivateDir("console-trace");
    ASSERT_FALSE(dir.empty());
    // The untraced run comes first, so the folder is still empty when it is checked; after a
    // traced run the trace file would already be there.
    for (bool traced : {false, true}) {
        static bool tracedNow;
        tracedNow = traced;
        ChildOptions options;
        // "q" gives ReadConsoleInputA a key to return, which the trace must show as vk=0x51
        // char=0x71.
        options.keys = "q";
        ChildOutcome outcome = runChildWith(
            [](int) {
                if (tracedNow) {
                    // Set inside the child, so the test process's own environment is left
                    // unchanged.
                    setenv("PRINTERTEST_TRACE", (dir + "/trace").c_str(), 1);
                } else {
                    unsetenv("PRINTERTEST_TRACE");
                }
                AllocConsole();
                HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
                DWORD written = 0;
                WriteConsoleA(out, "secret", 6, &written, nullptr);
                INPUT_RECORD record;
                ReadConsoleInputA(GetStdHandle(STD_INPUT_HANDLE), &record, 1, &written);
                FreeConsole();
            },
            options);
        ASSERT_TRUE(outcome.finished);
        if (!traced) {
            EXPECT_EQ(FilesIn(dir), "") << "an untraced run writes no file";
            continue;
        }
        std::ifstream in(dir + "/trace");
        std::stringstream text;
        text << in.rdbuf();
        const std::string trace = text.str();
        // All but the AllocConsole line are prefixes, because the last-error value after them is
        // not checked.
        for (const char* expected :
             {"call AllocConsole() = FALSE last-error=5 (access denied)\n",
              "call GetStdHandle(STD_OUTPUT_HANDLE -11) = console-output last-error=",
              "call WriteConsoleA(console-output, 6) = TRUE written=6 last-error=",
              "call ReadConsoleInputA(console-input, 1) = TRUE read=1 key=down vk=0x51 char=0x71 last-error=",
              "call FreeConsole() = TRUE last-error="}) {
            EXPECT_NE(trace.find(expected), std::string::npos) << expected << " in\n" << trace;
        }
        // The write must appear in the trace as its length 6, never as its text.
        EXPECT_EQ(trace.find("secret"), std::string::npos) << "the text written is not traced";
    }
    // The path is quoted for the shell; mkdtemp names hold no quote unless TMPDIR does.
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

}  // namespace
