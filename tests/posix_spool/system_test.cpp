// Pens, heaps, version, profile, modules and last-error: the calls that need no print server.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "platform/posix/posix_internal.h"
#include "platform/posix/system_internal.h"
#include "platform/winapi.h"
#include "vprinter_server.h"

TEST(PosixGdi, ExtCreatePenAcceptsOnlyWhatWindowsAccepts) {
    DWORD dashes[2] = {4, 2};
    struct Case {
        DWORD style;
        DWORD width;
        UINT brushStyle;
        DWORD count;
        const DWORD* entries;
        bool created;
    };
    const Case cases[] = {
        {PS_GEOMETRIC | PS_JOIN_MITER | PS_ENDCAP_FLAT, 2, BS_SOLID, 0, nullptr, true},
        {PS_GEOMETRIC, 0, BS_SOLID, 0, nullptr, true},  // a zero-wide geometric pen exists
        {PS_COSMETIC | PS_DASH, 1, BS_SOLID, 0, nullptr, true},
        {PS_GEOMETRIC | 7, 3, BS_SOLID, 2, dashes, true},        // user-defined dashes
        {PS_COSMETIC, 2, BS_SOLID, 0, nullptr, false},           // cosmetic pens are 1 pixel
        {PS_COSMETIC, 1, 2, 0, nullptr, false},                  // ... and solid
        {PS_GEOMETRIC | 7, 3, BS_SOLID, 0, nullptr, false},      // user style without dashes
        {PS_GEOMETRIC, 3, BS_SOLID, 2, dashes, false},           // dashes without user style
        {0x20000, 1, BS_SOLID, 0, nullptr, false},               // unknown pen type
        {PS_GEOMETRIC | 0x300, 1, BS_SOLID, 0, nullptr, false},  // unknown end cap
        {PS_GEOMETRIC | 9, 1, BS_SOLID, 0, nullptr, false},      // unknown dash style
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "style 0x" << c.style << std::dec << " width " << c.width);
        LOGBRUSH lb = {c.brushStyle, RGB(1, 2, 3), 0};
        SetLastError(0);
        HPEN pen = ExtCreatePen(c.style, c.width, &lb, c.count, c.entries);
        EXPECT_EQ(pen != nullptr, c.created);
        if (pen)
            EXPECT_TRUE(DeleteObject(pen));
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(ExtCreatePen(PS_COSMETIC, 1, nullptr, 0, nullptr), nullptr);
}

TEST(PosixHeap, BlocksLiveAndDieWithTheirHeap) {
    HANDLE heap = HeapCreate(0, 4096, 0);
    ASSERT_NE(heap, nullptr);
    unsigned char* block = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
    void* empty = HeapAlloc(heap, HEAP_ZERO_MEMORY, 0);
    EXPECT_NE(empty, nullptr);                // an empty block is still a block
    void* big = HeapAlloc(heap, 0, 1 << 20);  // past the initial size: the heap grows
    EXPECT_NE(big, nullptr);

    EXPECT_TRUE(HeapFree(heap, 0, block));
    SetLastError(0);
    EXPECT_FALSE(HeapFree(heap, 0, block));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));

    // Destroying the heap takes its remaining blocks with it.
    EXPECT_TRUE(HeapDestroy(heap));
    SetLastError(0);
    EXPECT_FALSE(HeapFree(heap, 0, empty));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(HeapAlloc(heap, 0, 1), nullptr);
    EXPECT_FALSE(HeapDestroy(heap));
}

TEST(PosixHeap, BoundedHeapRefusesWhatDoesNotFit) {
    EXPECT_EQ(HeapCreate(0, 200, 100), nullptr);
    HANDLE heap = HeapCreate(0, 0, 100);
    ASSERT_NE(heap, nullptr);
    void* a = HeapAlloc(heap, 0, 60);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(HeapAlloc(heap, 0, 60), nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, a));
    EXPECT_NE(HeapAlloc(heap, 0, 60), nullptr);
    EXPECT_TRUE(HeapDestroy(heap));
}

TEST(PosixVersion, ReportsWindows8WorkstationToAProgramWithoutManifest) {
    OSVERSIONINFOA plain = {};
    plain.dwOSVersionInfoSize = sizeof plain;
    ASSERT_EQ(sizeof plain, 148u);
    ASSERT_TRUE(GetVersionExA(&plain));
    EXPECT_EQ(plain.dwMajorVersion, 6u);
    EXPECT_EQ(plain.dwMinorVersion, 2u);
    EXPECT_EQ(plain.dwBuildNumber, 9200u);
    EXPECT_EQ(plain.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));

    OSVERSIONINFOEXA ex = {};
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_EQ(sizeof ex, 156u);
    ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&ex)));
    EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);

    OSVERSIONINFOA wrong = {};
    wrong.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExA(&wrong));

    // Major in the low byte, minor in the next, build above; the NT platform's top bit clear.
    EXPECT_EQ(GetVersion(), 0x23F00206u);
}

// A profile folder of its own, used as the Windows directory.
class PosixProfile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pt-profile-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        System_SetWindowsDirectory(dir_.c_str());
        std::ofstream ini(dir_ + "/win.ini", std::ios::binary);
        ini << "; comment=ignored\r\n"
               "[windows]\r\n"
               "  device = Receipt Printer,winspool,Ne00:  \r\n"
               "Quoted=\"  spaced  \"\r\n"
               "quoted=second one loses\r\n"
               "long="
            << std::string(1500, 'x')
            << "\r\n"
               "[Devices]\n"
               "Receipt Printer=winspool,Ne00:\n";
    }
    void TearDown() override {
        System_SetWindowsDirectory(nullptr);
        system(("rm -rf " + dir_).c_str());
    }
    std::string dir_;  // the folder standing in for the Windows directory
};

TEST_F(PosixProfile, ReadsValuesWithWindowsRules) {
    struct Case {
        const char* section;
        const char* key;
        const char* fallback;
        DWORD size;
        const char* file;
        const char* expected;
        DWORD result;
    };
    const Case cases[] = {
        // A bare name lives in the Windows directory, whatever its case.
        {"WINDOWS", "DEVICE", "", 1024, "Win.Ini", "Receipt Printer,winspool,Ne00:", 30},
        {"windows", "quoted", "", 1024, "WIN.INI", "  spaced  ", 10},  // first key; quotes off
        {"windows", "device", "", 8, "win.ini", "Receipt", 7},         // cut to the buffer
        {"windows", "absent", "dflt  ", 1024, "win.ini", "dflt", 4},   // default, blanks off
        {"absent", "device", "dflt", 1024, "win.ini", "dflt", 4},
        {"windows", "device", "no file", 1024, "nosuch.ini", "no file", 7},
        {"windows", "device", nullptr, 1024, "nosuch.ini", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.section << "/" << c.key << " in " << c.file);
        char buffer[1024];
        memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(GetPrivateProfileStringA(c.section, c.key, c.fallback, buffer, c.size, c.file), c.result);
        EXPECT_STREQ(buffer, c.expected);
    }

    // A value longer than the buffer is cut to 1023 characters.
    char buffer[1024];
    EXPECT_EQ(GetPrivateProfileStringA("WINDOWS", "long", "", buffer, 1024, "Win.Ini"), 1023u);
    EXPECT_EQ(strlen(buffer), 1023u);

    // A path with a folder is taken as it is.
    std::string path = dir_ + "/win.ini";
    EXPECT_EQ(GetPrivateProfileStringA("Devices", "receipt printer", "", buffer, 1024, path.c_str()), 14u);
    EXPECT_STREQ(buffer, "winspool,Ne00:");
}

TEST_F(PosixProfile, ListsSectionsAndKeysEndingInTwoNuls) {
    char buffer[64];
    DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, sizeof buffer, "win.ini");
    EXPECT_EQ(std::string(buffer, n + 1), std::string("windows\0Devices\0\0", 17));
    n = GetPrivateProfileStringA("Windows", nullptr, "", buffer, sizeof buffer, "win.ini");
    EXPECT_EQ(std::string(buffer, n + 1), std::string("device\0Quoted\0quoted\0long\0\0", 27));
    // Cut short, a list still ends in two NULs and reports the size less two.
    n = GetPrivateProfileStringA(nullptr, nullptr, "", buffer, 6, "win.ini");
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::string(buffer, 6), std::string("wind\0\0", 6));
}

TEST(PosixModules, SystemModulesAndExportsAreFoundAsWindowsFindsThem) {
    struct Case {
        const char* module;
        bool found;
    };
    const Case cases[] = {
        {"WINSPOOL.DRV", true}, {"winspool.drv", true}, {"C:\\Windows\\System32\\WinSpool.Drv", true},
        {"kernel32", true},    // ".DLL" assumed
        {"winspool", false},   // that is WINSPOOL.DLL
        {"gdi32.dll.", true},  // a trailing dot ends the name
        {"kernel32.", false},  // ... and says it has no extension
        {"nosuch.dll", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        SetLastError(0);
        HMODULE m = LoadLibraryA(c.module);
        EXPECT_EQ(m != nullptr, c.found);
        if (m) {
            EXPECT_EQ(GetModuleHandleA(c.module), m);
            EXPECT_TRUE(FreeLibrary(m));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        }
    }

    HMODULE spooler = LoadLibraryA("WINSPOOL.DRV");
    EXPECT_EQ(GetProcAddress(spooler, "GetDefaultPrinterA"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(GetDefaultPrinterA)));
    const char* missing[] = {"getdefaultprintera", "GetDefaultPrinterW", reinterpret_cast<const char*>(1)};
    for (const char* name : missing) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(spooler, name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(0x1234), "GetDefaultPrinterA"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_TRUE(FreeLibrary(spooler));
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(0x1234)));
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
}

TEST(PosixErrors, LastErrorBelongsToEachThread) {
    SetLastError(5);
    DWORD seenByThread = 99;
    std::thread other([&] {
        seenByThread = GetLastError();
        SetLastError(7);
    });
    other.join();
    EXPECT_EQ(seenByThread, 0u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(PosixProcess, ExitProcessEndsWithTheCode) { EXPECT_EXIT(ExitProcess(3), ::testing::ExitedWithCode(3), ""); }

// An end already under way (a control event's) decides how the process ends: ExitProcess,
// called meanwhile, neither ends it with its own code nor returns.
TEST(PosixProcess, AnEndUnderWayDecidesTheStatus) {
    EXPECT_EXIT(
        {
            ASSERT_TRUE(Posix_BeginEnd());
            std::thread([] { ExitProcess(0); }).detach();
            usleep(300 * 1000);
            _exit(7);
        },
        ::testing::ExitedWithCode(7), "");
}
