// How much a print asks of the server, and what happens to the bytes WritePrinter gathers
// before it sends them: against a private print server with the raw capture queue "receipt".
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/spool_internal.h"
#include "platform/winapi.h"
#include "vprinter_server.h"

namespace {

// Bound on the waits of the hung-server case, far below a hang.
const double kFastSeconds = Scaled(5.0);

class RequestFlowTest : public VPrinterTest {
protected:
    // Marks where the server's log of every request stands now (the virtual printer logs every
    // request, not only the job operations): only requests after this point count.
    void LogEveryRequest() {
        std::string log;
        ReadFile(dir_ + "/log/access_log", &log);
        logStart_ = log.size();
    }

    // The operations the server logged since LogEveryRequest, by name, once the last of them
    // is the given one (the server writes its log line after answering).
    std::map<std::string, int> RequestsUntil(const std::string& last) {
        std::map<std::string, int> counts;
        double deadline = NowSeconds() + 5;
        do {
            counts.clear();
            std::string log;
            ReadFile(dir_ + "/log/access_log", &log);
            std::istringstream lines(log.size() > logStart_ ? log.substr(logStart_) : "");
            std::string line, operation;
            while (std::getline(lines, line)) {
                // ... "POST / HTTP/1.1" 200 694 CUPS-Get-Default successful-ok
                std::istringstream words(line.substr(line.rfind('"') + 1));
                int status = 0;
                long bytes = 0;
                std::string logged;
                // A 401 is the server asking who the client is; the client library answers
                // with the same request and the account's credentials: one request, not two.
                if (words >> status >> bytes >> logged && status != 401) {
                    operation = logged;
                    ++counts[operation];
                }
            }
            if (operation == last) break;
            usleep(20000);
        } while (NowSeconds() < deadline);
        return counts;
    }

    // The process id of this test's server.
    pid_t ServerPid() {
        std::string pid;
        ReadFile(dir_ + "/cupsd.pid", &pid);
        return static_cast<pid_t>(atoi(pid.c_str()));
    }

    // Starts this test's server afresh in its folder, with the queue as SetUp made it.
    void RestartServer() {
        if (running_) StopServer();
        std::string out;
        ASSERT_EQ(RunCommand(std::string(VPRINTER_SCRIPT) + " start " + dir_, &out), 0) << out;
        running_ = true;
    }

    size_t logStart_ = 0;  // size of the access log when counting began
};

// Opens a printer; fails the test if it cannot.
HANDLE Open(const char* name) {
    HANDLE h = nullptr;
    std::string copy = name;
    EXPECT_TRUE(OpenPrinterA(&copy[0], &h, nullptr)) << name << " error " << GetLastError();
    return h;
}

// Starts a RAW document titled EPOS; returns its job id.
DWORD StartRaw(HANDLE h) {
    DOC_INFO_1A doc = {};
    std::string docName = "EPOS", type = "RAW";
    doc.pDocName = &docName[0];
    doc.pDatatype = &type[0];
    DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u) << "error " << GetLastError();
    return job;
}

BOOL Write(HANDLE h, const std::string& bytes) {
    DWORD written = 12345;
    BOOL ok = WritePrinter(h, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written);
    EXPECT_EQ(written, ok ? bytes.size() : 0u);
    return ok;
}

}  // namespace

TEST_F(RequestFlowTest, ATestPrintAsksTheServerFiveTimes) {
    LogEveryRequest();
    // The program's own sequence: the default's size and name, the open, the device mode and
    // context, one document of many writes, and the release of it all.
    DWORD size = 0;
    EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
    std::vector<char> name(size);
    ASSERT_TRUE(GetDefaultPrinterA(name.data(), &size)) << GetLastError();
    HANDLE h = Open(name.data());
    EXPECT_EQ(DocumentPropertiesA(nullptr, h, name.data(), nullptr, nullptr, 0), static_cast<LONG>(sizeof(DEVMODEA)));
    HDC dc = CreateDCA("WINSPOOL", name.data(), nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    DWORD job = StartRaw(h);
    EXPECT_TRUE(StartPagePrinter(h));
    std::string expected;
    for (int i = 0; i < 237; ++i) {
        std::string piece = "line " + std::to_string(i) + "\r\n";
        expected += piece;
        ASSERT_TRUE(Write(h, piece)) << GetLastError();
    }
    EXPECT_TRUE(EndPagePrinter(h));
    EXPECT_TRUE(EndDocPrinter(h)) << GetLastError();
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_TRUE(DeleteDC(dc));

    std::map<std::string, int> requests = RequestsUntil("Release-Job");
    const std::map<std::string, int> wanted = {
        {"CUPS-Get-Default", 1}, {"Get-Printer-Attributes", 1}, {"Create-Job", 1}, {"Send-Document", 1},
        {"Release-Job", 1},
    };
    EXPECT_EQ(requests, wanted);
    std::string captured;
    ASSERT_TRUE(WaitForCapture(static_cast<int>(job), &captured));
    EXPECT_EQ(captured, expected);
}

TEST_F(RequestFlowTest, AKeptDefaultServesOnlyTheCallRightAfterItsSizeQuery) {
    Admin("lpadmin -p other -v capture:" + dir_ + "/capture -P " VPRINTER_PPD " -E");
    struct Case {
        useconds_t pause;     // between the size query and the fetch
        const char* fetched;  // the name the fetch gives
    };
    // The default changes between the two calls: a fetch straight after the size query gives
    // the name the size was for; one after the kept answer expired asks the server again.
    const Case cases[] = {{0, "receipt"}, {1200000, "other"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pause);
        Admin("lpadmin -d receipt");
        DWORD size = 0;
        EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
        EXPECT_EQ(size, 8u);
        Admin("lpadmin -d other");
        usleep(c.pause);
        char buffer[64];
        size = sizeof buffer;
        ASSERT_TRUE(GetDefaultPrinterA(buffer, &size)) << GetLastError();
        EXPECT_STREQ(buffer, c.fetched);
        // The answer is gone once used: the next call asks again.
        size = sizeof buffer;
        ASSERT_TRUE(GetDefaultPrinterA(buffer, &size)) << GetLastError();
        EXPECT_STREQ(buffer, "other");
    }
}

TEST_F(RequestFlowTest, TheDefaultIsChosenAsThePrintCommandsChooseIt) {
    Admin("lpadmin -p other -v capture:" + dir_ + "/capture -P " VPRINTER_PPD " -E");
    Admin("mkdir -p \"$HOME/.cups\" \"$CUPS_SERVERROOT\"");
    struct Case {
        const char* lpdest;   // LPDEST, or null for unset
        const char* printer;  // PRINTER, or null for unset
        const char* system;   // the system's lpoptions
        const char* user;     // the user's lpoptions
        const char* name;     // the default's name; null: there is none
    };
    const Case cases[] = {
        {nullptr, nullptr, "", "", "receipt"},  // the server's own default
        {"other", "receipt", "", "Default receipt\n", "other"},
        {nullptr, "other", "", "Default receipt\n", "other"},
        {nullptr, "lp", "", "", "receipt"},  // the traditional name means no choice
        {nullptr, nullptr, "Default other\n", "", "other"},
        {nullptr, nullptr, "Default receipt\n", "# Default receipt\nDest receipt copies=2\nDEFAULT OTHER/fast\n",
         "other/fast"},  // spelled as the server spells it, the instance kept
        {nullptr, nullptr, "", "Default gone\n", nullptr},
        {"gone/x", nullptr, "", "", nullptr},
        {"receipt/", nullptr, "", "", nullptr},  // not a printer name, as for the open
        {"receipt/a/b", nullptr, "", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.lpdest ? c.lpdest : "-") << " " << (c.printer ? c.printer : "-") << " "
                                        << c.system << " / " << c.user);
        for (const auto& env : {std::make_pair("LPDEST", c.lpdest), std::make_pair("PRINTER", c.printer)}) {
            if (env.second) {
                setenv(env.first, env.second, 1);
            } else {
                unsetenv(env.first);
            }
        }
        Admin(std::string("printf '") + c.system + "' > \"$CUPS_SERVERROOT/lpoptions\"");
        Admin(std::string("printf '") + c.user + "' > \"$HOME/.cups/lpoptions\"");
        char buffer[64] = "";
        DWORD size = sizeof buffer;
        SetLastError(0);
        BOOL found = GetDefaultPrinterA(buffer, &size);
        if (c.name) {
            EXPECT_TRUE(found) << GetLastError();
            EXPECT_STREQ(buffer, c.name);
        } else {
            EXPECT_FALSE(found);
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        }
    }
    unsetenv("LPDEST");
    unsetenv("PRINTER");
}

TEST_F(RequestFlowTest, AConnectionLeftOpenThatTheServerClosedIsNotReused) {
    // The look-up of the default leaves its connection open for the open that follows; the
    // server restarts in between, so that connection is dead by then. The connection is kept
    // for as long as the restart may take on a loaded machine, so that it is the server's close,
    // not the passing of time, that the open must notice.
    struct KeptDefaultRestored {
        ~KeptDefaultRestored() { Spool_SetIdleConnectionSeconds(0); }
    } restored;
    Spool_SetIdleConnectionSeconds(600);
    DWORD size = 0;
    EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
    RestartServer();
    HANDLE h = Open("receipt");
    ASSERT_NE(h, nullptr);
    DWORD job = StartRaw(h);
    ASSERT_TRUE(Write(h, "after the restart\r\n"));
    EXPECT_TRUE(EndDocPrinter(h)) << GetLastError();
    EXPECT_TRUE(ClosePrinter(h));
    std::string captured;
    ASSERT_TRUE(WaitForCapture(static_cast<int>(job), &captured));
    EXPECT_EQ(captured, "after the restart\r\n");
}

TEST_F(RequestFlowTest, TheUsersOwnOptionsForAPrinterComeBeforeTheServers) {
    Admin("mkdir -p \"$HOME/.cups\" \"$CUPS_SERVERROOT\"");
    struct Case {
        const char* system;   // the system's lpoptions
        const char* user;     // the user's lpoptions
        const char* printer;  // the printer name opened
        short dpiX;           // resolution the device mode reports, across
        short dpiY;           // and along the paper
        short copies;         // copies the device mode reports
    };
    const Case cases[] = {
        {"", "", "receipt", 203, 203, 1},
        {"", "Dest receipt printer-resolution=180dpi copies=2\n", "receipt", 180, 180, 2},
        {"Dest receipt copies=2\n", "Default RECEIPT copies=4\n", "receipt", 203, 203, 4},
        {"Dest receipt copies=2\n", "", "receipt/fast", 203, 203, 1},
        {"", "Dest receipt copies=3\nDest receipt/fast printer-resolution=300x600dpi\n", "receipt/fast", 300, 600, 1},
        {"", "Dest other copies=5\n# receipt copies=6\nDest receipt/fast copies=7\n", "receipt", 203, 203, 1},
        // Dots per centimetre, in inches to the nearest dot: 80 x 2.54 = 203.2, 118 x 2.54 =
        // 299.72, 236 x 2.54 = 599.44.
        {"", "Dest receipt printer-resolution=80dpcm\n", "receipt", 203, 203, 1},
        {"", "Dest receipt printer-resolution=118x236dpcm\n", "receipt", 300, 599, 1},
        {"", "Dest receipt printer-resolution=236x118dpcm\n", "receipt", 599, 300, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.printer << ": " << c.system << " / " << c.user);
        Admin(std::string("printf '") + c.system + "' > \"$CUPS_SERVERROOT/lpoptions\"");
        Admin(std::string("printf '") + c.user + "' > \"$HOME/.cups/lpoptions\"");
        HANDLE h = Open(c.printer);
        ASSERT_NE(h, nullptr);
        std::string name = c.printer;
        DEVMODEA dm = {};
        ASSERT_EQ(DocumentPropertiesA(nullptr, h, &name[0], &dm, nullptr, DM_OUT_BUFFER), 1);
        EXPECT_EQ(dm.dmPrintQuality, c.dpiX);
        EXPECT_EQ(dm.dmYResolution, c.dpiY);
        EXPECT_EQ(dm.dmCopies, c.copies);
        // The device context of the open printer has the same resolution on both axes.
        HDC dc = CreateDCA("WINSPOOL", c.printer, nullptr, nullptr);
        ASSERT_NE(dc, nullptr) << GetLastError();
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpiX);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.dpiY);
        EXPECT_TRUE(DeleteDC(dc));
        EXPECT_TRUE(ClosePrinter(h));
    }
}

TEST_F(RequestFlowTest, DocumentsAroundTheChunkSizeArriveWholeAndInOrder) {
    const size_t chunk = SPOOL_CHUNK_BYTES;
    // Each document as the sizes of its writes. Under the address sanitizer a write that takes a
    // byte more than the gather buffer holds stops the test.
    const std::vector<std::vector<size_t>> documents = {
        // Pieces that fill a chunk exactly, cross its end, and outgrow it.
        {1, 100, chunk - 101, 7, chunk, 3000, 40000, 5, 16000, 900, 2},
        // One write one below, on and one above the chunk's size.
        {chunk - 1},
        {chunk},
        {chunk + 1},
        // Gathered bytes joined by a write that ends one below, on and one above the chunk's end.
        {1, chunk - 2},
        {1, chunk - 1},
        {1, chunk},
    };
    unsigned char next = 0;
    for (const std::vector<size_t>& sizes : documents) {
        std::string what;
        for (size_t n : sizes) what += std::to_string(n) + " ";
        SCOPED_TRACE("writes of " + what + "bytes");
        HANDLE h = Open("receipt");
        DWORD job = StartRaw(h);
        std::string expected;
        for (size_t n : sizes) {
            std::string piece;
            for (size_t i = 0; i < n; ++i, ++next) piece += static_cast<char>(next * 7 + (next >> 3));
            expected += piece;
            ASSERT_TRUE(Write(h, piece)) << n << " bytes, error " << GetLastError();
        }
        EXPECT_TRUE(EndDocPrinter(h)) << GetLastError();
        EXPECT_TRUE(ClosePrinter(h));
        std::string captured;
        ASSERT_TRUE(WaitForCapture(static_cast<int>(job), &captured));
        EXPECT_EQ(captured.size(), expected.size());
        EXPECT_TRUE(captured == expected);
    }
}

TEST_F(RequestFlowTest, AServerFailureWhileBytesAreGatheredFailsALaterCallAndPrintsNothing) {
    struct Case {
        const char* what;
        std::function<void()> fail;   // done after the first write; null: stop the server later
        std::function<void()> after;  // undoes it once the document has ended
        bool writeFails;              // the second write already fails
        DWORD error;                  // last-error of the first call that fails; 0: any
    };
    const Case cases[] = {
        {"server stopped between writes", [this] { StopServer(); }, nullptr, true, ERROR_WRITE_FAULT},
        {"server stopped after the last write", nullptr, nullptr, false, ERROR_WRITE_FAULT},
        {"queue deleted", [this] { Admin("lpadmin -x receipt"); }, nullptr, false, 0},
        {"server hung", [this] { kill(ServerPid(), SIGSTOP); }, [this] { kill(ServerPid(), SIGCONT); }, false,
         ERROR_NOT_READY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestartServer();
        Spool_SetTimeouts(0, 0.5);
        HANDLE h = Open("receipt");
        StartRaw(h);
        ASSERT_TRUE(Write(h, "first part\r\n"));
        if (c.fail) c.fail();
        SetLastError(0);
        BOOL second = Write(h, "second part\r\n");
        EXPECT_EQ(second, c.writeFails ? FALSE : TRUE);
        if (!c.fail) StopServer();
        double start = NowSeconds();
        if (c.writeFails) {
            EXPECT_EQ(GetLastError(), c.error);
        }
        SetLastError(0);
        EXPECT_FALSE(EndDocPrinter(h));
        EXPECT_LT(NowSeconds() - start, kFastSeconds);
        // A document failed in a write ends as cancelled; else EndDocPrinter reports the failure.
        DWORD expected = c.writeFails ? static_cast<DWORD>(ERROR_PRINT_CANCELLED) : c.error;
        if (expected) {
            EXPECT_EQ(GetLastError(), expected);
        } else {
            EXPECT_NE(GetLastError(), 0u);
        }
        EXPECT_TRUE(ClosePrinter(h));
        Spool_SetTimeouts(0, 0);
        if (c.after) c.after();
        usleep(500000);
        EXPECT_TRUE(CapturedFiles().empty());
    }
}
