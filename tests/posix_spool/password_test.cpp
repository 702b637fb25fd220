// The spooler against a print server whose policy asks for a password, either before printer
// look-ups and jobs or before job operations only. The program has no password to give: a
// client the server does not let in on its own is refused quickly and quietly, and one it lets
// in by its peer credentials prints as before.
#include <cups/cups.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/winapi.h"
#include "vprinter_server.h"

namespace {

// Upper bound for a refused call: well within one connection's waits, far below a hang.
const double kFastSeconds = Scaled(5.0);

// Sends what the library writes to standard error to a file while it lives.
struct StderrCapture {
    int saved;         // standard error before the capture
    std::string path;  // the file that takes it meanwhile

    StderrCapture() : saved(dup(2)) {
        char tmpl[] = "/tmp/pt-stderr-XXXXXX";
        int fd = mkstemp(tmpl);
        path = tmpl;
        dup2(fd, 2);
        close(fd);
    }
    // Restores standard error and returns what was written meanwhile.
    std::string Finish() {
        if (saved < 0) return std::string();
        dup2(saved, 2);
        close(saved);
        saved = -1;
        std::string text;
        ReadFile(path, &text);
        unlink(path.c_str());
        return text;
    }
    ~StderrCapture() { Finish(); }
};

// A private server started with "--auth WHAT" (the test's parameter) and a loopback port.
class PasswordServerTest : public VPrinterTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "a password server checks system accounts: needs root";
        options_ = std::string("--tcp --auth ") + GetParam();
        VPrinterTest::SetUp();
    }

    // Points this process at the server's TCP port, where peer credentials do not apply.
    void UseTcp() {
        ASSERT_GT(Port(), 0);
        setenv("CUPS_SERVER", ("127.0.0.1:" + std::to_string(Port())).c_str(), 1);
        cupsSetServer(nullptr);  // the library reads the server name once per thread
    }

    // Jobs the server knows of, asked over its local socket as root.
    std::string ServerJobs() {
        std::string out;
        RunCommand(". " + dir_ + "/env && lpstat -W all -o", &out);
        return out;
    }

    bool LookUpsNeedPassword() { return std::string(GetParam()) == "lookups"; }
};

TEST_P(PasswordServerTest, ClientWithoutPasswordIsRefusedQuietlyAndQuickly) {
    UseTcp();
    StderrCapture capture;
    double start = NowSeconds();

    char name[64];
    DWORD size = sizeof name;
    BOOL haveDefault = GetDefaultPrinterA(name, &size);
    HANDLE h = nullptr;
    char receipt[] = "receipt";
    BOOL opened = OpenPrinterA(receipt, &h, nullptr);
    DWORD openError = opened ? 0 : GetLastError();
    DWORD job = 0, startError = 0;
    if (opened) {
        DOC_INFO_1A doc = {};
        char docName[] = "EPOS", type[] = "RAW";
        doc.pDocName = docName;
        doc.pDatatype = type;
        job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
        if (!job) startError = GetLastError();
        ClosePrinter(h);
    }

    double elapsed = NowSeconds() - start;
    std::string stray = capture.Finish();
    EXPECT_EQ(stray, "") << "the library wrote to standard error";
    EXPECT_LT(elapsed, kFastSeconds);
    if (LookUpsNeedPassword()) {
        EXPECT_FALSE(haveDefault);
        EXPECT_FALSE(opened);
        EXPECT_EQ(openError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    } else {
        EXPECT_TRUE(haveDefault);
        EXPECT_STREQ(name, "receipt");
        ASSERT_TRUE(opened) << "error " << openError;
        EXPECT_EQ(job, 0u);
        EXPECT_EQ(startError, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(CapturedFiles().empty());
    EXPECT_EQ(ServerJobs(), "") << "a refused document left a job on the server";
}

TEST_P(PasswordServerTest, LocalClientLetInByPeerCredentialsPrints) {
    // This process stays on the server's local socket (its env file), where the server knows
    // the client's user without a password.
    StderrCapture capture;
    HANDLE h = nullptr;
    char receipt[] = "receipt";
    ASSERT_TRUE(OpenPrinterA(receipt, &h, nullptr)) << "error " << GetLastError();
    DOC_INFO_1A doc = {};
    char docName[] = "EPOS", type[] = "RAW";
    doc.pDocName = docName;
    doc.pDatatype = type;
    DWORD job = StartDocPrinterA(h, 1, reinterpret_cast<LPBYTE>(&doc));
    ASSERT_NE(job, 0u) << "error " << GetLastError();
    std::string page = "\x1b@peer credentials\n\x1bi";
    DWORD written = 0;
    EXPECT_TRUE(WritePrinter(h, &page[0], static_cast<DWORD>(page.size()), &written));
    EXPECT_TRUE(EndDocPrinter(h));
    EXPECT_TRUE(ClosePrinter(h));
    EXPECT_EQ(capture.Finish(), "");
    std::string bytes;
    ASSERT_TRUE(WaitForCapture(static_cast<int>(job), &bytes));
    EXPECT_EQ(bytes, page);
}

INSTANTIATE_TEST_SUITE_P(Policies, PasswordServerTest, ::testing::Values("lookups", "jobs"));

}  // namespace
