// The spooler calls against a private print server with the raw capture queue "receipt".
#include <cups/cups.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/posix_internal.h"
#include "platform/posix/spool_internal.h"
#include "platform/winapi.h"
#include "vprinter_server.h"

namespace {

// Upper bound for a call that must fail fast: well past the connect timeout of a server that
// does not answer, far below a hang.
const double kFastSeconds = Scaled(5.0);

// Opens a printer; fails the test if it cannot.
HANDLE Open(const char* name) {
    HANDLE h = nullptr;
    std::string copy = name;
    EXPECT_TRUE(OpenPrinterA(&copy[0], &h, nullptr)) << name << " error " << GetLastError();
    return h;
}

// Starts a RAW document named name; returns its job id.
DWORD StartRaw(HANDLE h, const char* name) {
    DOC_INFO_1A doc = {};
    std::string docName = name, type = "RAW";
    doc.pDocName = &docName[0];
    doc.pDatatype = &type[0];
    DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    EXPECT_NE(job, 0u) << "error " << GetLastError();
    EXPECT_TRUE(StartPagePrinter(h));
    return job;
}

bool Write(HANDLE h, const std::string& bytes) {
    DWORD written = 12345;
    BOOL ok = WritePrinter(h, const_cast<char*>(bytes.data()), static_cast<DWORD>(bytes.size()), &written);
    EXPECT_EQ(written, ok ? bytes.size() : 0u);
    return ok != FALSE;
}

// The state of a job on this process's server, or 0 when the server does not list it.
int JobState(int jobId) {
    cups_job_t* jobs = nullptr;
    int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "receipt", 0, CUPS_WHICHJOBS_ALL);
    int state = 0;
    for (int i = 0; i < n; ++i)
        if (jobs[i].id == jobId) state = jobs[i].state;
    cupsFreeJobs(n, jobs);
    return state;
}

// A listening socket that takes connections but never reads or answers them, as a hung server
// does; removed with its folder when the object goes.
struct SilentServer {
    char dir[32] = "/tmp/pt-hung-XXXXXX";
    std::string path;   // the socket's path, usable as a server name
    int listener = -1;  // the listening socket
    SilentServer() {
        if (!mkdtemp(dir)) return;
        path = std::string(dir) + "/hung.sock";
        listener = socket(AF_UNIX, SOCK_STREAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        if (listener < 0 || bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0 ||
            listen(listener, 8) != 0)
            path.clear();
    }
    ~SilentServer() {
        if (listener >= 0) close(listener);
        unlink(path.c_str());
        rmdir(dir);
    }
};

// How many jobs on this process's server have not ended (held, waiting or printing).
int UnfinishedJobs() {
    cups_job_t* jobs = nullptr;
    int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, "receipt", 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    return n;
}

}  // namespace

TEST_F(VPrinterTest, DefaultPrinterFollowsTheWindowsBufferContract) {
    // Reached as the program reaches it: through the spooler module.
    HMODULE spooler = LoadLibraryA("WINSPOOL.DRV");
    ASSERT_NE(spooler, nullptr);
    typedef BOOL(WINAPI * GetDefault)(LPSTR, LPDWORD);
    GetDefault getDefault = reinterpret_cast<GetDefault>(
        reinterpret_cast<void (*)()>(GetProcAddress(spooler, "GetDefaultPrinterA")));
    ASSERT_NE(getDefault, nullptr);

    struct Case {
        bool withBuffer;  // pass a buffer at all
        DWORD size;       // size the caller claims
        BOOL result;
        DWORD error;      // last-error on failure
        DWORD sizeAfter;  // size reported back
    };
    const Case cases[] = {
        {false, 0, FALSE, ERROR_INSUFFICIENT_BUFFER, 8},
        {true, 7, FALSE, ERROR_INSUFFICIENT_BUFFER, 8},
        {true, 8, TRUE, 0, 8},
        {true, 100, TRUE, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "buffer " << c.withBuffer << " size " << c.size);
        char buffer[100];
        memset(buffer, ' ', sizeof buffer);
        DWORD size = c.size;
        SetLastError(0);
        EXPECT_EQ(getDefault(c.withBuffer ? buffer : nullptr, &size), c.result);
        EXPECT_EQ(size, c.sizeAfter);
        if (c.result) {
            EXPECT_STREQ(buffer, "receipt");
        } else {
            EXPECT_EQ(GetLastError(), c.error);
            EXPECT_EQ(buffer[0], ' ') << "a failed call wrote into the buffer";
        }
    }
    SetLastError(0);
    EXPECT_FALSE(getDefault(nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(FreeLibrary(spooler));
}

TEST_F(VPrinterTest, DefaultPrinterHonoursTheUsersOwnChoice) {
    // As lp would: a default set in the user's lpoptions wins over the server's default.
    Admin("lpadmin -p other -v capture:" + dir_ + "/capture -P " VPRINTER_PPD " -E");
    Admin("mkdir -p \"$HOME/.cups\" && echo 'Default other' > \"$HOME/.cups/lpoptions\"");
    char buffer[64];
    DWORD size = sizeof buffer;
    ASSERT_TRUE(GetDefaultPrinterA(buffer, &size)) << GetLastError();
    EXPECT_STREQ(buffer, "other");
    EXPECT_EQ(size, 6u);
}

TEST_F(VPrinterTest, NoDefaultPrinterIsFileNotFound) {
    Admin("lpadmin -x receipt");
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(VPrinterTest, DocumentOfEveryByteValueArrivesUnchanged) {
    std::string bytes;
    for (int b = 1; b <= 0xFF; ++b) bytes += static_cast<char>(b);
    HANDLE h = Open("receipt");
    DWORD job = StartRaw(h, "EPOS");
    // An empty write sends nothing and leaves the document open for the next.
    EXPECT_TRUE(Write(h, ""));
    EXPECT_TRUE(Write(h, bytes));
    EXPECT_TRUE(EndPagePrinter(h));
    EXPECT_TRUE(EndDocPrinter(h)) << GetLastError();
    EXPECT_TRUE(ClosePrinter(h));

    std::string captured, title;
    ASSERT_TRUE(WaitForCapture(static_cast<int>(job), &captured, &title));
    EXPECT_EQ(captured, bytes);
    EXPECT_EQ(title, "EPOS");
}

TEST_F(VPrinterTest, ManyWritesArriveAsOneJobInOrder) {
    HANDLE h = Open("receipt");
    DWORD job = StartRaw(h, "EPOS");
    std::string expected;
    for (int i = 0; i < 237; ++i) {
        std::string piece = "piece " + std::to_string(i) + " " + static_cast<char>(0x80 + i % 128) + "\r\n";
        expected += piece;
        ASSERT_TRUE(Write(h, piece)) << "write " << i << " error " << GetLastError();
    }
    EXPECT_TRUE(EndPagePrinter(h));
    EXPECT_TRUE(EndDocPrinter(h));
    EXPECT_TRUE(ClosePrinter(h));

    std::string captured;
    ASSERT_TRUE(WaitForCapture(static_cast<int>(job), &captured));
    EXPECT_EQ(captured, expected);
    EXPECT_EQ(CapturedFiles().size(), 1u);
}

TEST_F(VPrinterTest, UnknownPrinterNamesFailFast) {
    const char* names[] = {"", "nosuchprinter", "receipt/", "/receipt"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        std::string copy = name;
        HANDLE h = reinterpret_cast<HANDLE>(1);
        double start = NowSeconds();
        SetLastError(0);
        EXPECT_FALSE(OpenPrinterA(&copy[0], &h, nullptr));
        EXPECT_LT(NowSeconds() - start, kFastSeconds);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_NAME));
        EXPECT_EQ(h, nullptr);
    }
    EXPECT_FALSE(OpenPrinterA(nullptr, nullptr, nullptr));
}

TEST_F(VPrinterTest, QueueThatWouldNotPrintIsRefusedAtOpen) {
    struct Case {
        const char* stop;     // makes the queue unfit to print
        const char* restore;  // makes it fit again
    };
    const Case cases[] = {
        {"cupsdisable receipt", "cupsenable receipt"},
        {"cupsreject receipt", "cupsaccept receipt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stop);
        Admin(c.stop);
        HANDLE h = nullptr;
        char name[] = "receipt";
        SetLastError(0);
        EXPECT_FALSE(OpenPrinterA(name, &h, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
        Admin(c.restore);
        ASSERT_TRUE(OpenPrinterA(name, &h, nullptr));
        EXPECT_TRUE(ClosePrinter(h));
    }
}

TEST_F(VPrinterTest, QueueThatStartsRejectingAfterOpenRefusesTheDocument) {
    HANDLE h = Open("receipt");
    Admin("cupsreject receipt");
    DOC_INFO_1A doc = {};
    char name[] = "EPOS";
    doc.pDocName = name;
    SetLastError(0);
    EXPECT_EQ(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
    DWORD written = 0;
    EXPECT_FALSE(WritePrinter(h, name, 4, &written));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SPL_NO_STARTDOC));
    EXPECT_TRUE(ClosePrinter(h));
}

TEST_F(VPrinterTest, StoppedServerFailsFast) {
    StopServer();
    double start = NowSeconds();
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    HANDLE h = nullptr;
    char name[] = "receipt";
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterA(name, &h, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    SetLastError(0);
    EXPECT_EQ(CreateDCA("WINSPOOL", name, nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_LT(NowSeconds() - start, kFastSeconds);
}

TEST_F(VPrinterTest, ServerLostMidDocumentFailsTheDocumentNotTheProcess) {
    HANDLE h = Open("receipt");
    StartRaw(h, "EPOS");
    ASSERT_TRUE(Write(h, "first part\r\n"));
    StopServer();
    // Writing into the closed connection must neither end the process (SIGPIPE) nor report
    // success.
    SetLastError(0);
    EXPECT_FALSE(Write(h, "second part\r\n"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_FAULT));
    SetLastError(0);
    EXPECT_FALSE(Write(h, "third part\r\n"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    SetLastError(0);
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    EXPECT_TRUE(ClosePrinter(h));
}

TEST_F(VPrinterTest, JobCancelledWhileWritingIsNotReportedAsPrinted) {
    HANDLE h = Open("receipt");
    DWORD job = StartRaw(h, "EPOS");
    ASSERT_TRUE(Write(h, "part\r\n"));
    ASSERT_EQ(cupsCancelJob2(CUPS_HTTP_DEFAULT, "receipt", static_cast<int>(job), 0), IPP_STATUS_OK)
        << cupsLastErrorString();
    Write(h, "more\r\n");  // may still be taken: the server reads the document to its end
    SetLastError(0);
    EXPECT_FALSE(EndDocPrinter(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PRINT_CANCELLED));
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_EQ(JobState(static_cast<int>(job)), IPP_JSTATE_CANCELED);
    EXPECT_TRUE(CapturedFiles().empty());
}

TEST_F(VPrinterTest, ClosingWithADocumentOpenCancelsItsJob) {
    HANDLE h = Open("receipt");
    DWORD job = StartRaw(h, "EPOS");
    ASSERT_TRUE(Write(h, "half a page\r\n"));
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_EQ(JobState(static_cast<int>(job)), IPP_JSTATE_CANCELED);
    // The handle is gone for good.
    SetLastError(0);
    EXPECT_FALSE(ClosePrinter(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    usleep(300000);
    EXPECT_TRUE(CapturedFiles().empty());
}

// What a child process wrote to the pipe report (its write end) within 20 s, scaled; the child
// is then ended and reaped whatever it was doing.
static std::string ChildReport(pid_t pid, int report[2]) {
    close(report[1]);
    std::string text;
    char buffer[256];
    struct pollfd fd = {report[0], POLLIN, 0};
    double deadline = NowSeconds() + Scaled(20);
    while (NowSeconds() < deadline && poll(&fd, 1, 100) >= 0) {
        if (!(fd.revents & (POLLIN | POLLHUP))) continue;
        ssize_t got = read(report[0], buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(report[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return text;
}

// The end of a process by a control event cancels the jobs of its unfinished documents, and
// gives up on a server that does not answer within its wait. It ends the spooler's use for
// good, so each case runs it in a child process.
TEST_F(VPrinterTest, EndOfProcessCancelsUnfinishedDocumentsWithinItsWait) {
    const double kWaitSeconds = 1.0;
    struct Case {
        const char* name;
        bool serverHangs;  // the cancel goes to a server that never answers
        int jobState;      // the job's state on the real server afterwards
        int unfinished;    // jobs of the server not ended afterwards, this case's and earlier ones
    } cases[] = {
        {"server answers", false, IPP_JSTATE_CANCELED, 0},
        {"server never answers", true, IPP_JSTATE_HELD, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SilentServer silent;
        ASSERT_FALSE(silent.path.empty());
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            HANDLE h = Open("receipt");
            DWORD job = StartRaw(h, "EPOS");
            Write(h, "half a page\r\n");
            if (c.serverHangs) setenv("CUPS_SERVER", silent.path.c_str(), 1);
            double start = NowSeconds();
            PosixSpool_CancelOpenJobs(static_cast<int>(kWaitSeconds * 1000));
            // A document started afterwards is not left held either: its start fails.
            if (c.serverHangs) unsetenv("CUPS_SERVER");
            HANDLE late = Open("receipt");
            DOC_INFO_1A doc = {};
            bool lateRefused = StartDocPrinterA(late, 1, reinterpret_cast<LPBYTE>(&doc)) == 0 &&
                               GetLastError() == ERROR_PRINT_CANCELLED;
            std::string text = std::to_string(job) + " " + std::to_string(NowSeconds() - start) + " " +
                               std::to_string(lateRefused);
            ssize_t ignored = write(report[1], text.data(), text.size());
            (void)ignored;
            _exit(0);
        }
        ASSERT_GT(pid, 0);
        std::string text = ChildReport(pid, report);
        int job = 0, lateRefused = 0;
        double seconds = -1;
        ASSERT_EQ(sscanf(text.c_str(), "%d %lf %d", &job, &seconds, &lateRefused), 3) << "child reported: " << text;
        EXPECT_LT(seconds, kWaitSeconds + Scaled(0.5));
        EXPECT_EQ(lateRefused, 1);
        EXPECT_EQ(JobState(job), c.jobState);
        EXPECT_EQ(UnfinishedJobs(), c.unfinished);
    }
    EXPECT_TRUE(CapturedFiles().empty());
}

// A cancel that went unanswered (the server hung while the handle closed) is not forgotten with
// the handle: the end of the process cancels the job. In a child process, as above.
TEST_F(VPrinterTest, ACancelThatWentUnansweredIsTriedAgainAtTheEnd) {
    SilentServer silent;
    ASSERT_FALSE(silent.path.empty());
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        HANDLE h = Open("receipt");
        DWORD job = StartRaw(h, "EPOS");
        Write(h, "half a page\r\n");
        cupsSetServer(silent.path.c_str());
        ClosePrinter(h);
        cupsSetServer(nullptr);
        PosixSpool_CancelOpenJobs(3000);
        std::string text = std::to_string(job);
        ssize_t ignored = write(report[1], text.data(), text.size());
        (void)ignored;
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    std::string text = ChildReport(pid, report);
    int job = atoi(text.c_str());
    ASSERT_GT(job, 0) << "child reported: " << text;
    EXPECT_EQ(JobState(job), IPP_JSTATE_CANCELED);
}

TEST_F(VPrinterTest, DocumentStartChecksLevelDataTypeAndOutput) {
    struct Case {
        DWORD level;
        const char* type;    // data type, or null
        const char* output;  // output file, or null
        DWORD error;         // 0: the document starts
    };
    const Case cases[] = {
        {1, "RAW", nullptr, 0},
        {1, "raw", nullptr, 0},
        {1, nullptr, "", 0},
        {1, "TEXT", nullptr, ERROR_INVALID_DATATYPE},
        {1, "NT EMF 1.008", nullptr, ERROR_INVALID_DATATYPE},
        {1, "RAW", "/tmp/out.prn", ERROR_NOT_SUPPORTED},
        {2, "RAW", nullptr, 124},  // unknown level
    };
    HANDLE h = Open("receipt");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.level << " type " << (c.type ? c.type : "(null)"));
        std::string type = c.type ? c.type : "", output = c.output ? c.output : "", name = "EPOS";
        DOC_INFO_1A doc = {&name[0], c.output ? &output[0] : nullptr, c.type ? &type[0] : nullptr};
        SetLastError(0);
        DWORD job = StartDocPrinterA(h, c.level, reinterpret_cast<LPBYTE>(&doc));
        if (c.error) {
            EXPECT_EQ(job, 0u);
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_NE(job, 0u) << GetLastError();
        // One document at a time per handle.
        EXPECT_EQ(StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PRINTER_STATE));
        // An empty document ends well and prints nothing.
        EXPECT_TRUE(EndDocPrinter(h)) << GetLastError();
    }
    EXPECT_TRUE(ClosePrinter(h));
    usleep(300000);
    EXPECT_TRUE(CapturedFiles().empty());
}

TEST_F(VPrinterTest, JobCallsOutOfOrderOrOnBadHandlesFail) {
    HANDLE h = Open("receipt");
    HANDLE bogus = reinterpret_cast<HANDLE>(0x1234);
    char byte = 'x';
    DWORD written = 0;
    struct Case {
        HANDLE handle;
        DWORD error;
    };
    const Case cases[] = {{h, ERROR_SPL_NO_STARTDOC}, {bogus, ERROR_INVALID_HANDLE}, {nullptr, ERROR_INVALID_HANDLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "handle " << c.handle);
        SetLastError(0);
        EXPECT_FALSE(WritePrinter(c.handle, &byte, 1, &written));
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(StartPagePrinter(c.handle));
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(EndPagePrinter(c.handle));
        EXPECT_EQ(GetLastError(), c.error);
        SetLastError(0);
        EXPECT_FALSE(EndDocPrinter(c.handle));
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(DocumentPropertiesA(nullptr, bogus, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_TRUE(CapturedFiles().empty());
}

TEST_F(VPrinterTest, DeviceModeReportsItsSizeAndStaysWithinIt) {
    HANDLE h = Open("receipt");
    char name[] = "receipt";
    LONG size = DocumentPropertiesA(nullptr, h, name, nullptr, nullptr, 0);
    ASSERT_EQ(size, static_cast<LONG>(sizeof(DEVMODEA)));

    std::vector<unsigned char> buffer(size + 32, 0xAB);
    DEVMODEA* dm = reinterpret_cast<DEVMODEA*>(buffer.data());
    EXPECT_EQ(DocumentPropertiesA(nullptr, h, name, dm, nullptr, DM_OUT_BUFFER), 1);
    for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xAB) << "written past the size at " << i;
    EXPECT_STREQ(reinterpret_cast<char*>(dm->dmDeviceName), "receipt");
    EXPECT_EQ(dm->dmSize, sizeof(DEVMODEA));
    EXPECT_EQ(dm->dmDriverExtra, 0);
    EXPECT_EQ(dm->dmSpecVersion, DM_SPECVERSION);
    EXPECT_TRUE(dm->dmFields & DM_PRINTQUALITY);
    EXPECT_EQ(dm->dmPrintQuality, 203);
    EXPECT_EQ(dm->dmYResolution, 203);
    EXPECT_EQ(dm->dmCopies, 1);
    EXPECT_EQ(dm->dmPaperWidth, 801);  // 80 mm roll, as the server reports it (80.08 mm)

    // Settings of an input device mode that the printer supports are taken over.
    DEVMODEA in;
    memcpy(&in, dm, sizeof in);
    in.dmCopies = 3;
    DEVMODEA out = {};
    EXPECT_EQ(DocumentPropertiesA(nullptr, h, name, &out, &in, DM_OUT_BUFFER | DM_IN_BUFFER), 1);
    EXPECT_EQ(out.dmCopies, 3);
    EXPECT_EQ(out.dmPrintQuality, 203);

    // No dialog can be shown.
    SetLastError(0);
    EXPECT_LT(DocumentPropertiesA(nullptr, h, name, &out, nullptr, DM_OUT_BUFFER | DM_IN_PROMPT), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(ClosePrinter(h));
}

TEST(PosixSpool, ServerThatNeverAnswersFailsWithinTheWait) {
    // A socket that takes connections but never reads or answers them, as a hung server does.
    char dir[] = "/tmp/pt-hung-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/hung.sock";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 8), 0);

    cupsSetServer(path.c_str());
    Spool_SetTimeouts(0, 0.5);
    double start = NowSeconds();
    DWORD size = 0;
    SetLastError(0);
    EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    char name[] = "receipt";
    HANDLE h = nullptr;
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterA(name, &h, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
    EXPECT_EQ(CreateDCA("WINSPOOL", "receipt", nullptr, nullptr), nullptr);
    EXPECT_LT(NowSeconds() - start, kFastSeconds);
    Spool_SetTimeouts(0, 0);
    cupsSetServer(nullptr);
    close(listener);
    unlink(path.c_str());
    rmdir(dir);
}

TEST(PosixSpool, APrinterNameIsAQueueAndAnOptionalInstance) {
    // One rule for the open and for the user's choice of default.
    struct Case {
        const char* name;
        bool valid;
        const char* queue;
        const char* instance;
    };
    const Case cases[] = {
        {"receipt", true, "receipt", ""},
        {"receipt/fast", true, "receipt", "fast"},
        {"Receipt_2/x.y", true, "Receipt_2", "x.y"},
        {"", false, "", ""},
        {"receipt/", false, "", ""},
        {"/receipt", false, "", ""},
        {"/", false, "", ""},
        {"a/b/c", false, "", ""},
        {"receipt//fast", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string queue = "stale", instance = "stale";
        EXPECT_EQ(Spool_SplitPrinterName(c.name, &queue, &instance), c.valid);
        EXPECT_EQ(queue, c.queue);
        EXPECT_EQ(instance, c.instance);
    }
    std::string queue, instance;
    EXPECT_FALSE(Spool_SplitPrinterName(nullptr, &queue, &instance));
}

// Ctrl+C, Ctrl+Break and the close event (a hang-up, SIGTERM) end a process that no handler
// keeps alive, and the job of its unfinished document is cancelled on the way out: nothing of
// the half page stays held on the server. Each signal ends a child process of its own.
TEST_F(VPrinterTest, ControlEventsCancelTheHeldJobOnTheWayOut) {
    const int signals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(report[0]);
            HANDLE h = Open("receipt");
            DWORD job = StartRaw(h, "EPOS");
            Write(h, "half a page\r\n");
            // Turns the signals into control events, as the console does.
            SetConsoleCtrlHandler(nullptr, FALSE);
            std::string text = std::to_string(job) + "\n";
            ssize_t ignored = write(report[1], text.data(), text.size());
            (void)ignored;
            close(report[1]);
            kill(getpid(), sig);
            for (;;) pause();
        }
        ASSERT_GT(pid, 0);
        close(report[1]);
        char buffer[32] = "";
        ssize_t got = read(report[0], buffer, sizeof buffer - 1);
        close(report[0]);
        int status = 0;
        double deadline = NowSeconds() + 10;
        while (waitpid(pid, &status, WNOHANG) == 0 && NowSeconds() < deadline) usleep(20000);
        if (NowSeconds() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "the process did not end";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
        int job = got > 0 ? atoi(buffer) : 0;
        ASSERT_GT(job, 0);
        EXPECT_EQ(JobState(job), IPP_JSTATE_CANCELED);
    }
    EXPECT_EQ(UnfinishedJobs(), 0);
    EXPECT_TRUE(CapturedFiles().empty());
}

namespace {

// A socket whose every connection is answered "HTTP/1.1 200 OK" and then one header line each
// interval, never ending; with a zero interval, nothing at all. Stands in for a server whose
// answer never ends, or never begins.
struct DrippingServer {
    SilentServer socket;            // the listening socket and its folder
    int intervalMs;                 // between two header lines; 0: no answer at all
    std::atomic<bool> stop{false};  // tells the thread to end
    std::thread thread;             // accepts and drips
    explicit DrippingServer(int interval) : intervalMs(interval) {
        thread = std::thread([this] { Serve(); });
    }
    ~DrippingServer() {
        stop = true;
        thread.join();
    }
    void Serve() {
        std::vector<int> clients;
        double next = NowSeconds();
        while (!stop) {
            struct pollfd fd = {socket.listener, POLLIN, 0};
            if (poll(&fd, 1, 20) > 0) {
                int client = accept(socket.listener, nullptr, nullptr);
                if (client >= 0 && intervalMs > 0) send(client, "HTTP/1.1 200 OK\r\n", 17, MSG_NOSIGNAL);
                if (client >= 0) clients.push_back(client);
            }
            if (intervalMs > 0 && NowSeconds() >= next) {
                next = NowSeconds() + intervalMs / 1000.0;
                for (int client : clients) send(client, "X-Drip: more\r\n", 14, MSG_NOSIGNAL);
            }
        }
        for (int client : clients) close(client);
    }
};

}  // namespace

TEST(PosixSpool, AnAnswerThatNeverEndsFailsWithinTheExchangeBound) {
    // The bound is shortened to 1 s. A drip faster than the library's wait slice never leaves a
    // wait idle, so only the bound on the whole exchange ends it.
    const double kBound = 1.0;
    struct Case {
        int intervalMs;  // 0: the server never answers
    };
    const Case cases[] = {{50}, {700}, {0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intervalMs);
        DrippingServer server(c.intervalMs);
        ASSERT_FALSE(server.socket.path.empty());
        cupsSetServer(server.socket.path.c_str());
        Spool_SetTimeouts(0, kBound);
        double start = NowSeconds();
        DWORD size = 0;
        SetLastError(0);
        EXPECT_FALSE(GetDefaultPrinterA(nullptr, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
        EXPECT_LT(NowSeconds() - start, kBound + Scaled(1.0));
        start = NowSeconds();
        char name[] = "receipt";
        HANDLE h = nullptr;
        SetLastError(0);
        EXPECT_FALSE(OpenPrinterA(name, &h, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
        EXPECT_LT(NowSeconds() - start, kBound + Scaled(1.0));
        Spool_SetTimeouts(0, 0);
        cupsSetServer(nullptr);
    }
}
