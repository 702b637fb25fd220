// The console in a real terminal: the driver program (and printertest itself) run in a tmux
// pane of 80 x 25; keys go in with send-keys, the screen comes back with capture-pane.
//
// Each test has its own tmux server (-L with a unique name) and its own temporary folder; every
// wait is bounded. Without tmux or a pseudo-terminal the tests are skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <signal.h>
#include <sstream>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../lib/time_scale.h"

namespace {

const std::string kPrompt = "Test1: Press Enter to test Windows default printer.";
const std::string kPromptRow = std::string(10, ' ') + kPrompt;

// Runs a shell command and returns its standard output.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, got);
    pclose(p);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits until the condition holds, checking every 20 ms; false when seconds (stretched by the
// time scale) pass first. A wait that passes costs no more for being generous.
bool WaitFor(const std::function<bool()>& condition, double seconds = 15.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(Scaled(seconds) * 1000));
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

// One tmux server with one 80 x 25 pane running a program under a small shell wrapper, which
// records the terminal's settings before and after it and its exit status.
class TerminalTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (system("tmux -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "tmux is not installed; the terminal tests need it";
        char pattern[] = "/tmp/posix-console-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        static int counter = 0;
        tmux = "LC_ALL=C.UTF-8 tmux -u -f /dev/null -L pcon-" + std::to_string(getpid()) + "-" +
               std::to_string(++counter);
    }

    void TearDown() override {
        if (tmux.empty()) return;
        Capture(tmux + " kill-server 2>/dev/null");
        Capture("rm -rf '" + dir + "'");
    }

    // Starts the program (a shell command line) in the pane; skips when tmux cannot make a pane.
    void start(const std::string& program) {
        std::ofstream script(dir + "/run.sh");
        script << "trap : INT QUIT\n"
               << "ulimit -c 0\n"
               << "stty -g > '" << dir << "/stty.before'\n"
               << program << "\n"
               << "rc=$?\n"
               << "stty -g > '" << dir << "/stty.after'\n"
               << "echo $rc > '" << dir << "/status.tmp' && mv '" << dir << "/status.tmp' '" << dir << "/status'\n"
               << "exec sleep 600\n";
        script.close();
        launch("/bin/sh", dir + "/run.sh");
    }

    // Runs the shell with the script as the pane's own process; skips when tmux cannot make a pane.
    // Given as two words, tmux runs them itself instead of through the account's login shell,
    // which could stand between the pane and the script (and die of a key meant for the script).
    void launch(const std::string& shell, const std::string& script) {
        std::string out = Capture(tmux + " new-session -d -s main -x 80 -y 25 '" + shell + "' '" + script +
                                  "' 2>&1; echo rc=$?");
        if (out.find("rc=0") == std::string::npos) GTEST_SKIP() << "tmux cannot open a pseudo-terminal here: " << out;
    }

    // Starts the driver with its result file in the test's folder and waits for its prompt.
    void startDriver() {
        start(std::string("'") + CONSOLE_DRIVER + "' '" + dir + "/result'");
        ASSERT_TRUE(WaitFor([this] { return row(10) == kPromptRow; })) << screenText();
    }

    std::vector<std::string> screen() {
        std::vector<std::string> rows;
        std::stringstream ss(Capture(tmux + " capture-pane -p -t main"));
        std::string line;
        while (std::getline(ss, line)) rows.push_back(line);
        return rows;
    }
    std::string row(size_t y) {
        std::vector<std::string> rows = screen();
        return y < rows.size() ? rows[y] : std::string();
    }
    std::string screenText() {
        std::string text;
        int y = 0;
        for (const std::string& r : screen()) text += std::to_string(y++) + "|" + r + "\n";
        return text;
    }
    std::string format(const std::string& f) {
        std::string out = Capture(tmux + " display-message -p -t main '" + f + "'");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string cursor() { return format("#{cursor_x},#{cursor_y}"); }
    void keys(const std::string& names) { Capture(tmux + " send-keys -t main " + names); }
    void literal(const std::string& text) { Capture(tmux + " send-keys -t main -l '" + text + "'"); }

    std::string result() { return ReadFile(dir + "/result"); }
    bool resultHas(const std::string& line) { return result().find(line + "\n") != std::string::npos; }
    // The driver's process id, from the first line of its result file.
    pid_t driverPid() {
        std::string r = result();
        return r.rfind("pid:", 0) == 0 ? static_cast<pid_t>(atoi(r.c_str() + 4)) : 0;
    }
    bool finished() { return access((dir + "/status").c_str(), F_OK) == 0; }
    int status() { return atoi(ReadFile(dir + "/status").c_str()); }

    std::string dir;   // the test's temporary folder
    std::string tmux;  // the tmux command line of this test's own server
};

TEST_F(TerminalTest, DialogueAndLineEditing) {
    startDriver();
    EXPECT_EQ(cursor(), "61,10");
    EXPECT_EQ(format("#{alternate_on}"), "1");
    EXPECT_EQ(format("#{pane_title}"), "Console driver");
    // Windows-1252 bytes show as their characters, control bytes as glyphs, never as controls.
    EXPECT_EQ(row(2), "\u00A3\u00E9\u20AC \u263A\u2190[31m\u2022");

    keys("a b BSpace c");
    EXPECT_TRUE(WaitFor([this] { return row(10) == kPromptRow + "ac" && cursor() == "63,10"; })) << screenText();
    keys("Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:ac"); })) << result();
}

// Keys typed while the program starts (the terminal still in the shell's line settings) are
// dropped when the console takes the terminal: the first line read is the one typed at the
// prompt.
TEST_F(TerminalTest, KeysTypedBeforeTheConsoleTookTheTerminalAreDropped) {
    start(std::string("sleep 1; '") + CONSOLE_DRIVER + "' '" + dir + "/result'");
    literal("early");
    keys("Enter");
    ASSERT_TRUE(WaitFor([this] { return row(10) == kPromptRow; })) << screenText();
    keys("a b Enter");
    ASSERT_TRUE(WaitFor([this] { return result().find("line:") != std::string::npos; })) << result();
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:ab"); })) << result();
    EXPECT_EQ(result().find("line:early"), std::string::npos) << result();
}

TEST_F(TerminalTest, EditorStopsOneCellShortOfTheRightEdge) {
    startDriver();
    literal(std::string(25, 'x'));
    EXPECT_TRUE(WaitFor([this] { return row(10) == kPromptRow + std::string(18, 'x') && cursor() == "79,10"; }))
        << screenText();
    keys("Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:" + std::string(18, 'x')); })) << result();
}

TEST_F(TerminalTest, KeysWithoutACharacterChangeNothing) {
    startDriver();
    keys("Left Right Up Down Home End IC DC PPage NPage F1 F4 F5 F12 S-F3 C-Left");
    literal("z");
    EXPECT_TRUE(WaitFor([this] { return row(10) == kPromptRow + "z"; })) << screenText();
    EXPECT_EQ(cursor(), "62,10");
    keys("Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:z"); })) << result();
}

// Escape, control keys and UTF-8 characters are typed as characters: echoed as glyphs, kept in
// the line as their Windows-1252 bytes; nothing reaches the terminal as a control.
TEST_F(TerminalTest, TypedControlsAndUtf8BecomeCharacters) {
    startDriver();
    keys("Escape");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    keys("C-a Tab");
    literal("\u00E9\u20AC\u65E5");
    std::string typed = "\u2190\u263A\u25CB\u00E9\u20AC";
    EXPECT_TRUE(WaitFor([&] { return row(10) == kPromptRow + typed; })) << screenText();
    std::vector<std::string> rows = screen();
    for (size_t y = 0; y < rows.size(); ++y) {
        if (y != 2 && y != 10) {
            EXPECT_EQ(rows[y], "") << "row " << y << " changed\n" << screenText();
        }
    }
    keys("Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:\\x1B\\x01\\x09\\xE9\\x80"); })) << result();
}

TEST_F(TerminalTest, WithoutProcessedInputCtrlCIsAKey) {
    startDriver();
    literal("keys");
    keys("Enter");
    ASSERT_TRUE(WaitFor([this] { return resultHas("line:keys"); })) << result();
    keys("C-c Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:\\x03"); })) << result();
    EXPECT_FALSE(finished());
}

TEST_F(TerminalTest, ResizeIsShownAndTheNextLineUsesTheNewWidth) {
    startDriver();
    Capture(tmux + " resize-window -t main -x 100 -y 30");
    ASSERT_TRUE(WaitFor([this] { return format("#{pane_width}x#{pane_height}") == "100x30"; }));
    // The line being read keeps the width it began with; the next one reads the new width.
    keys("Enter");
    ASSERT_TRUE(WaitFor([this] { return resultHas("line:"); }));
    literal(std::string(45, 'x'));
    // 100 cells, reading from column 61: 38 characters fit before the last column.
    EXPECT_TRUE(WaitFor([this] { return row(10) == kPromptRow + std::string(38, 'x'); })) << screenText();
    EXPECT_EQ(row(2), "\u00A3\u00E9\u20AC \u263A\u2190[31m\u2022") << "the screen was painted anew";
    keys("Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:" + std::string(38, 'x')); })) << result();
}

// The ways the program can end, and what each leaves: the exit status the shell sees, whether
// the end routine ran, and the terminal exactly as it was (line settings, normal screen).
struct WayOut {
    const char* name;
    std::function<void(TerminalTest*)> action;
    int status;            // as the shell reports it: 128 + signal when it died of one
    bool endRoutineRuns;   // the end routine (the close event's handler) ran
    const char* lineRead;  // a line the driver must have read before its end (escaped); null: none
};

void PrintTo(const WayOut& way, std::ostream* os) { *os << way.name; }

class WaysOut : public TerminalTest, public ::testing::WithParamInterface<WayOut> {
public:
    // Gives the test cases access to the fixture's key sending.
    static void sendKeys(TerminalTest* t, const std::string& names) { static_cast<WaysOut*>(t)->keys(names); }
    static void sendText(TerminalTest* t, const std::string& text) { static_cast<WaysOut*>(t)->literal(text); }
    static void terminate(TerminalTest* t) { kill(static_cast<WaysOut*>(t)->driverPid(), SIGTERM); }
};

// True in a build with AddressSanitizer or ThreadSanitizer, whose own fault handler reports a
// crash and ends the program before the console's handler can see it.
bool SanitizerOwnsCrashes() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#else
    return false;
#endif
}

TEST_P(WaysOut, GiveTheTerminalBack) {
    const WayOut& way = GetParam();
    if (way.status == 128 + SIGSEGV && SanitizerOwnsCrashes())
        GTEST_SKIP() << "the sanitizer handles crashes in this build; the plain build tests this way out";
    startDriver();
    auto begin = std::chrono::steady_clock::now();
    way.action(this);
    ASSERT_TRUE(WaitFor([this] { return finished(); })) << screenText();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, Scaled(3.0)) << "the program ends at once";
    EXPECT_EQ(status(), way.status);
    EXPECT_EQ(resultHas("release"), way.endRoutineRuns) << result();
    if (way.lineRead) {
        EXPECT_TRUE(resultHas(way.lineRead)) << result();
    }
    EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
    EXPECT_EQ(format("#{alternate_on}"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WaysOut,
    ::testing::Values(WayOut{"quit",
                             [](TerminalTest* t) {
                                 WaysOut::sendText(t, "quit");
                                 WaysOut::sendKeys(t, "Enter");
                             },
                             0, false, nullptr},
                      WayOut{"failure_message",
                             [](TerminalTest* t) {
                                 WaysOut::sendText(t, "fail");
                                 WaysOut::sendKeys(t, "Enter Enter");
                             },
                             0, false, nullptr},
                      // The terminal's suspend key is off: Ctrl+Z is a key like any other, read by
                      // the editor as the character a Windows console gives it (26), and the
                      // program goes on to the next line.
                      WayOut{"ctrl_z_is_a_key",
                             [](TerminalTest* t) {
                                 WaysOut::sendKeys(t, "C-z Enter");
                                 WaysOut::sendText(t, "quit");
                                 WaysOut::sendKeys(t, "Enter");
                             },
                             0, false, "line:\\x1A"},
                      WayOut{"ctrl_c", [](TerminalTest* t) { WaysOut::sendKeys(t, "C-c"); }, 128 + SIGINT, false,
                             nullptr},
                      WayOut{"ctrl_backslash", [](TerminalTest* t) { WaysOut::sendKeys(t, "'C-\\'"); }, 128 + SIGQUIT,
                             false, nullptr},
                      WayOut{"sigterm", [](TerminalTest* t) { WaysOut::terminate(t); }, 128 + SIGTERM, true, nullptr},
                      WayOut{"crash",
                             [](TerminalTest* t) {
                                 WaysOut::sendText(t, "crash");
                                 WaysOut::sendKeys(t, "Enter");
                             },
                             128 + SIGSEGV, false, nullptr}),
    [](const ::testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

// The standard streams redirected: the dialogue is on the terminal all the same, the keys come
// from it, and every way out gives it back (the alternate screen left, wrap on again).
struct Redirection {
    const char* name;
    const char* streams;  // what follows the driver on its command line
    const char* keysOut;  // the keys that end it
    bool lineRead;        // "ab" is read as a line before the end
};

void PrintTo(const Redirection& r, std::ostream* os) { *os << r.name; }

class Redirected : public TerminalTest, public ::testing::WithParamInterface<Redirection> {};

TEST_P(Redirected, DialogueStaysOnTheTerminal) {
    const Redirection& r = GetParam();
    std::string streams = r.streams;
    for (size_t at = streams.find("DIR"); at != std::string::npos; at = streams.find("DIR"))
        streams.replace(at, 3, dir);
    start(std::string("'") + CONSOLE_DRIVER + "' '" + dir + "/result' " + streams);
    ASSERT_TRUE(WaitFor([this] { return row(10) == kPromptRow; })) << screenText();
    EXPECT_EQ(format("#{alternate_on}"), "1");
    literal("ab");
    EXPECT_TRUE(WaitFor([this] { return row(10) == kPromptRow + "ab" && cursor() == "63,10"; })) << screenText();
    if (r.lineRead) {
        keys("Enter");
        EXPECT_TRUE(WaitFor([this] { return resultHas("line:ab"); })) << result();
    }
    keys(r.keysOut);
    ASSERT_TRUE(WaitFor([this] { return finished(); })) << screenText();
    EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
    EXPECT_EQ(format("#{alternate_on} #{wrap_flag}"), "0 1") << "the alternate screen is left, wrap is on";
    EXPECT_EQ(ReadFile(dir + "/out"), "") << "nothing reaches standard output";
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Redirected,
    ::testing::Values(Redirection{"stdout_to_a_file", "> 'DIR/out'", "q u i t Enter", true},
                      Redirection{"stdout_to_a_pipe_then_ctrl_c", "| cat > 'DIR/out'", "C-c", false},
                      Redirection{"stdout_to_a_pipe_without_reader", "| true", "q u i t Enter", true},
                      Redirection{"stdin_from_dev_null", "< /dev/null > 'DIR/out'", "q u i t Enter", true},
                      Redirection{"both_then_ctrl_c", "< /dev/null 2>&1 | cat > 'DIR/out'", "C-c", true}),
    [](const ::testing::TestParamInfo<Redirection>& info) { return std::string(info.param.name); });

// Without a controlling terminal (setsid) there is no console: one line on standard error,
// exit code 1 at once, nothing read or shown, and the terminal it was started from untouched.
TEST_F(TerminalTest, WithoutAControllingTerminalItSaysSoAndEnds) {
    start(std::string("setsid -w '") + CONSOLE_DRIVER + "' '" + dir + "/result' 2> '" + dir + "/err'");
    ASSERT_TRUE(WaitFor([this] { return finished(); })) << screenText();
    EXPECT_EQ(status(), 1);
    std::string err = ReadFile(dir + "/err");
    EXPECT_NE(err.find(": no terminal for the console (/dev/tty: "), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(result().find("line:"), std::string::npos) << result();
    EXPECT_EQ(format("#{alternate_on}"), "0");
    EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
}

// Stops sent from outside while a line is being typed, under a job-control shell that brings
// the program back with fg. A stop the program sees gives the terminal back as it was found; on
// continue the screen is painted anew (the shell wrote over it), raw mode is back, and the line
// goes on where it was.
struct StopCase {
    const char* name;
    int signal;
    bool givesBack;  // the program sees the stop (SIGSTOP cannot be seen)
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StoppedFromOutside : public TerminalTest, public ::testing::WithParamInterface<StopCase> {
protected:
    // Runs the driver as a job of a shell with job control; whenever it stops, the shell notes
    // the terminal's settings, writes over the screen as a shell prompt would, waits for the
    // file "continue", puts its own settings back and brings the job to the foreground again.
    // With startsInBackground, the first fg waits for the file "continue" too, and the prompt
    // is not waited for.
    void startAsJob(int stops, bool startsInBackground = false) {
        std::ofstream script(dir + "/job.sh");
        script << "set -m\n"
               << "stty -g > '" << dir << "/stty.before'\n"
               << "'" << CONSOLE_DRIVER << "' '" << dir << "/result' &\n";
        if (startsInBackground) {
            script << "while [ ! -e '" << dir << "/continue' ]; do sleep 0.05; done\n"
                   << "rm -f '" << dir << "/continue'\n";
        }
        // Each step at the top level: a stopped job ends the loop or list it is part of.
        for (int k = 0; k < stops; ++k) {
            script << "fg\n"
                   << "stty -g > '" << dir << "/stty.stopped'\n"
                   << "printf '\\r\\n[1]+ Stopped\\r\\nshell$ '\n"
                   << "touch '" << dir << "/stopped'\n"
                   << "while [ ! -e '" << dir << "/continue' ]; do sleep 0.05; done\n"
                   << "rm -f '" << dir << "/continue' '" << dir << "/stopped'\n"
                   << "stty \"$(cat '" << dir << "/stty.before')\"\n";
        }
        script << "fg\n"
               << "rc=$?\n"
               << "stty -g > '" << dir << "/stty.after'\n"
               << "echo $rc > '" << dir << "/status.tmp' && mv '" << dir << "/status.tmp' '" << dir << "/status'\n"
               << "exec sleep 600\n";
        script.close();
        // The shell is the pane's own process, the leader of its session, so that it has job control.
        launch("bash", dir + "/job.sh");
        if (!startsInBackground) {
            ASSERT_TRUE(WaitFor([this] { return row(10) == kPromptRow; })) << screenText();
        }
    }
};

TEST_P(StoppedFromOutside, GivesTheTerminalBackAndTakesItAgain) {
    if (system("bash -c 'exit 0' 2>/dev/null") != 0)
        GTEST_SKIP() << "bash is not installed; the job-control shell needs it";
    const StopCase& c = GetParam();
    const int stops = 2;
    startAsJob(stops);
    literal("ab");
    ASSERT_TRUE(WaitFor([this] { return row(10) == kPromptRow + "ab"; })) << screenText();
    pid_t pid = driverPid();
    ASSERT_GT(pid, 0);
    for (int round = 0; round < stops; ++round) {
        kill(pid, c.signal);
        ASSERT_TRUE(WaitFor([this] { return access((dir + "/stopped").c_str(), F_OK) == 0; })) << screenText();
        if (c.givesBack) {
            EXPECT_EQ(ReadFile(dir + "/stty.stopped"), ReadFile(dir + "/stty.before")) << "round " << round;
            EXPECT_EQ(format("#{alternate_on} #{wrap_flag}"), "0 1") << "round " << round;
        }
        ASSERT_EQ(system(("touch '" + dir + "/continue'").c_str()), 0);
        EXPECT_TRUE(WaitFor([this] {
            return format("#{alternate_on}") == "1" && row(10) == kPromptRow + "ab" && cursor() == "63,10" &&
                   row(2) == "\u00A3\u00E9\u20AC \u263A\u2190[31m\u2022" && row(11).empty() && row(12).empty();
        })) << "round "
            << round << "\n"
            << screenText();
    }
    // Raw mode is back: one echo per key, CR is Enter.
    keys("c Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:abc"); })) << result();
    EXPECT_EQ(row(10), kPromptRow + "abc") << screenText();
    literal("quit");
    keys("Enter");
    ASSERT_TRUE(WaitFor([this] { return finished(); })) << screenText();
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
    EXPECT_EQ(format("#{alternate_on} #{wrap_flag}"), "0 1");
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedFromOutside,
                         ::testing::Values(StopCase{"tstp", SIGTSTP, true}, StopCase{"ttin", SIGTTIN, true},
                                           StopCase{"ttou", SIGTTOU, true}, StopCase{"stop", SIGSTOP, false}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Started in the background, the console leaves the terminal to the shell: nothing drawn, the
// settings untouched. Brought to the foreground while it runs (the shell sends no signal then),
// it takes the terminal at once and reads keys in raw mode.
TEST_F(StoppedFromOutside, StartedInTheBackgroundWaitsForTheForeground) {
    if (system("bash -c 'exit 0' 2>/dev/null") != 0)
        GTEST_SKIP() << "bash is not installed; the job-control shell needs it";
    startAsJob(0, true);
    ASSERT_TRUE(WaitFor([this] { return driverPid() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(format("#{alternate_on}"), "0");
    EXPECT_EQ(row(10), "") << screenText();
    EXPECT_EQ(Capture("stty -g < " + format("#{pane_tty}")), ReadFile(dir + "/stty.before"));
    ASSERT_EQ(system(("touch '" + dir + "/continue'").c_str()), 0);
    EXPECT_TRUE(WaitFor([this] { return format("#{alternate_on}") == "1" && row(10) == kPromptRow; }, 2.0))
        << screenText();
    keys("x Enter");
    EXPECT_TRUE(WaitFor([this] { return resultHas("line:x"); })) << result();
    literal("quit");
    keys("Enter");
    ASSERT_TRUE(WaitFor([this] { return finished(); })) << screenText();
    EXPECT_EQ(ReadFile(dir + "/stty.after"), ReadFile(dir + "/stty.before"));
}

// True when the process no longer runs (gone, or a zombie waiting for its parent).
bool ProcessGone(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

TEST_F(TerminalTest, ClosingTheTerminalRunsTheEndRoutine) {
    startDriver();
    pid_t pid = driverPid();
    ASSERT_GT(pid, 0);
    Capture(tmux + " kill-pane -t main");
    EXPECT_TRUE(WaitFor([this] { return resultHas("release"); })) << result();
    EXPECT_TRUE(WaitFor([pid] { return ProcessGone(pid); }));
    std::string r = result();
    EXPECT_EQ(r.find("release"), r.rfind("release")) << "the end routine runs once";
}

}  // namespace
