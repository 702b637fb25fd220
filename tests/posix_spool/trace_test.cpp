// The trace that PRINTERTEST_TRACE names, against a private print server: what a refused open
// and a printed page write to it, and that nothing is written without it. The trace is looked
// up once per process, so each case runs in a child process.
#include <dirent.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../lib/private_dir.h"
#include "platform/winapi.h"
#include "vprinter_server.h"

namespace {

// What the program does for one test run: the default printer, its open and, when it opens,
// one page of two writes.
void PrintOnePage(const char* printer) {
    DWORD size = 0;
    GetDefaultPrinterA(nullptr, &size);
    std::string name = printer;
    HANDLE h = nullptr;
    if (!OpenPrinterA(&name[0], &h, nullptr)) return;
    char docName[] = "EPOS", type[] = "RAW";
    DOC_INFO_1A doc = {docName, nullptr, type};
    StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    StartPagePrinter(h);
    DWORD written = 0;
    char first[] = "first\r\n", second[] = "second\r\n";
    WritePrinter(h, first, 7, &written);
    WritePrinter(h, second, 8, &written);
    EndPagePrinter(h);
    EndDocPrinter(h);
    ClosePrinter(h);
}

// Runs work in a child process with PRINTERTEST_TRACE set to trace (unset when null) and its
// working folder in folder; true when the child ended normally.
bool RunInChild(const char* trace, const std::string& folder, const std::function<void()>& work) {
    pid_t pid = fork();
    if (pid == 0) {
        if (trace) {
            setenv("PRINTERTEST_TRACE", trace, 1);
        } else {
            unsetenv("PRINTERTEST_TRACE");
        }
        if (chdir(folder.c_str()) != 0) _exit(2);
        work();
        _exit(0);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The names in a folder, "." and ".." left out.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir) {
        struct dirent* entry = readdir(dir);
        if (!entry) break;
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
    }
    if (dir) closedir(dir);
    return names;
}

class TraceTest : public VPrinterTest {
protected:
    void SetUp() override {
        VPrinterTest::SetUp();
        folder_ = MakePrivateDir("pt-trace");
        ASSERT_FALSE(folder_.empty());
    }
    void TearDown() override {
        RunCommand("rm -rf '" + folder_ + "'");
        VPrinterTest::TearDown();
    }
    std::string folder_;  // the child's working folder, where the trace goes
};

}  // namespace

TEST_F(TraceTest, ARunWritesItsCallsAndRequests) {
    struct Case {
        const char* printer;             // the printer the run opens
        std::vector<std::string> lines;  // patterns that must each match some line's body
    };
    const std::string queue = "ipp://localhost(:[0-9]+)?/printers/";
    const std::string took = " [0-9]+\\.[0-9]{3} s$";
    const Case cases[] = {
        {"nosuch",
         {"^call GetDefaultPrinterA\\(null, 0\\) = FALSE name=\"\" size=8 last-error=122 \\(the buffer is too "
          "small\\)$",
          "^request CUPS-Get-Default / -> successful-ok \\(0x0000\\) \"successful-ok\"" + took,
          "^request Get-Printer-Attributes " + queue + "nosuch -> client-error-not-found \\(0x0406\\) \".+\"" + took,
          "^call OpenPrinterA\\(\"nosuch\"\\) = FALSE handle=\\(nil\\) last-error=1801 \\(no such printer on the print "
          "server\\)$"}},
        {"receipt",
         {"^request Get-Printer-Attributes " + queue + "receipt -> successful-ok \\(0x0000\\)",
          "^call OpenPrinterA\\(\"receipt\"\\) = TRUE handle=0x[0-9a-f]+ last-error=",
          "^request Create-Job " + queue + "receipt -> successful-ok \\(0x0000\\) \".*\"" + took,
          "^call StartDocPrinterA\\(0x[0-9a-f]+, 1, \"EPOS\"\\) = [1-9][0-9]* last-error=",
          "^call WritePrinter\\(0x[0-9a-f]+, 8 bytes\\) = TRUE written=8 last-error=",
          "^request Send-Document " + queue + "receipt job-id=[0-9]+ -> successful-ok \\(0x0000\\)",
          "^request Release-Job " + queue + "receipt job-id=[0-9]+ -> successful-ok \\(0x0000\\)",
          "^call EndDocPrinter\\(0x[0-9a-f]+\\) = TRUE last-error=",
          "^call ClosePrinter\\(0x[0-9a-f]+\\) = TRUE last-error="}},
    };
    // Each line: seconds since the trace began, the thread, then the body the patterns match.
    const std::regex lineShape("^[0-9]+\\.[0-9]{3} t[0-9]+ (.*)$");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printer);
        std::string path = folder_ + "/trace-" + c.printer;
        ASSERT_TRUE(RunInChild(path.c_str(), folder_, [&c] { PrintOnePage(c.printer); }));
        std::string trace;
        ASSERT_TRUE(ReadFile(path, &trace));
        std::vector<std::string> bodies;
        std::istringstream lines(trace);
        std::string line;
        std::smatch parts;
        while (std::getline(lines, line)) {
            EXPECT_TRUE(std::regex_match(line, parts, lineShape)) << line;
            bodies.push_back(parts.size() > 1 ? parts[1].str() : line);
        }
        for (const std::string& wanted : c.lines) {
            std::regex pattern(wanted);
            bool found = false;
            for (const std::string& body : bodies) found = found || std::regex_search(body, pattern);
            EXPECT_TRUE(found) << "no line matching " << wanted << " in:\n" << trace;
        }
        EXPECT_EQ(trace.find("Create-Job") != std::string::npos, strcmp(c.printer, "receipt") == 0);
    }
}

TEST_F(TraceTest, WithoutATraceNothingIsWritten) {
    // Unset or empty: the run leaves its working folder as it found it. A trace in a folder
    // that does not exist is no trace either, and the run prints all the same.
    const std::string missing = folder_ + "/no/such/folder/trace";
    const char* settings[] = {nullptr, "", missing.c_str()};
    for (const char* setting : settings) {
        SCOPED_TRACE(setting ? setting : "(unset)");
        ASSERT_TRUE(RunInChild(setting, folder_, [] { PrintOnePage("receipt"); }));
        EXPECT_TRUE(FolderEntries(folder_).empty());
    }
    usleep(500000);
    EXPECT_EQ(CapturedFiles().size(), 3u);
}
