// The default printer's name: the spooler's two-call lookup with its buffer sizes and error
// codes, and the "Win.Ini" entry with its comma split and 1023-character cut.
#include "printer_fixture.h"

#include <cstring>

namespace {

class DefaultPrinterTest : public PrinterLayerTest {
protected:
    // Runs the lookup and returns the name, failing the test on a null result.
    static std::string Lookup() {
        // The result is released with std::free, so the caller owns it.
        char* name = Print_GetDefaultPrinterName();
        EXPECT_NE(name, nullptr);
        std::string out = name ? name : "";
        std::free(name);
        return out;
    }

    static void UseOldWindows() {
        RecVersion v;
        // An old Windows platform version, which sends the lookup to the "Win.Ini" path instead of
        // the spooler: no LoadLibraryA is seen there.
        v.platformId = VER_PLATFORM_WIN32_WINDOWS;
        v.major = 4;
        v.minor = 10;
        RecSystem_SetVersion(v);
    }
};

TEST_F(DefaultPrinterTest, SpoolerLookupAsksForTheSizeThenFillsABufferTwoLonger) {
    // The reported 12 is the 11 characters plus the terminating NUL.
    RecPrinter_SetDefault("Counter 1st");  // 11 characters: the lookup reports 12
    std::string seen;
    Rec_BeforeCall("GetDefaultPrinterA", 2, [&seen] {
        // The second call's buffer, as the lookup prepared it.
        std::string args = Rec_Calls().back().args;
        // The logged arguments begin with the buffer pointer in hex. strtoull with base 16 stops
        // at the comma and gives the pointer back.
        const char* buffer = reinterpret_cast<const char*>(std::strtoull(args.c_str(), nullptr, 16));
        seen = buffer;
    });

    EXPECT_EQ(Lookup(), "Counter 1st");
    // The buffer is filled with spaces, two more than the reported size, before the call writes
    // into it.
    EXPECT_EQ(seen, std::string(14, ' ')) << "12 + 2 spaces, then the NUL";
    EXPECT_EQ(Rec_NamesOf({"LoadLibraryA", "GetProcAddress", "GetDefaultPrinterA", "GetLastError", "FreeLibrary"}),
              (std::vector<std::string>{"LoadLibraryA", "GetProcAddress", "GetDefaultPrinterA", "GetLastError",
                                        "GetDefaultPrinterA", "GetLastError", "FreeLibrary"}));
    // The spooler is loaded at run time and GetDefaultPrinterA is looked up by name.
    EXPECT_EQ(ArgsOf("LoadLibraryA", 1), "\"WINSPOOL.DRV\"");
    EXPECT_NE(ArgsOf("GetProcAddress", 1).find("\"GetDefaultPrinterA\""), std::string::npos);
    EXPECT_EQ(ArgsOf("GetDefaultPrinterA", 1), "NULL, 0");
    std::string second = ArgsOf("GetDefaultPrinterA", 2);
    EXPECT_EQ(second.substr(second.find(',')), ", 12") << "told the size the first call reported";
    // Every LoadLibraryA is matched by a FreeLibrary, on success and on each failure.
    EXPECT_EQ(RecSystem_ModuleRefs(), 0);
}

// A spooler lookup that fails somewhere, and what the failure leaves.
struct FailingLookup {
    const char* what;
    void (*script)();
    // A count of 1 means the lookup stopped after the size query.
    int lookups;       // GetDefaultPrinterA calls expected
    bool freesModule;  // FreeLibrary expected
};

void PrintTo(const FailingLookup& c, std::ostream* os) { *os << c.what; }

// When the module is missing there is nothing to free and no lookup to make. A missing export
// still frees the loaded module.
const FailingLookup kFailingLookups[] = {
    {"no default printer", [] { RecPrinter_SetDefault(nullptr); }, 1, true},
    {"first call fails with another error", [] { Rec_FailCall("GetDefaultPrinterA", 1, false, ERROR_ACCESS_DENIED); },
     1, true},
    {"default printer gone between the two calls",
     [] { Rec_BeforeCall("GetDefaultPrinterA", 2, [] { RecPrinter_SetDefault(nullptr); }); }, 2, true},
    {"second call fails with another error: the buffer holds only spaces",
     [] { Rec_FailCall("GetDefaultPrinterA", 2, false, ERROR_NOT_ENOUGH_MEMORY); }, 2, true},
    {"second call fails without changing the last error",
     [] { Rec_FailCall("GetDefaultPrinterA", 2, false, ERROR_INSUFFICIENT_BUFFER); }, 2, true},
    {"spooler module missing", [] { RecSystem_SetModuleAvailable("WINSPOOL.DRV", false); }, 0, false},
    {"lookup not exported", [] { RecSystem_SetExportAvailable("WINSPOOL.DRV", "GetDefaultPrinterA", false); }, 0, true},
};

class FailingSpoolerLookup : public DefaultPrinterTest, public ::testing::WithParamInterface<FailingLookup> {};

TEST_P(FailingSpoolerLookup, GivesTheEmptyNameAndFreesTheModule) {
    const FailingLookup& c = GetParam();
    c.script();
    // Every failure gives an empty name, never a null result.
    EXPECT_EQ(Lookup(), "");
    EXPECT_EQ(Rec_Count("GetDefaultPrinterA"), c.lookups);
    EXPECT_EQ(Rec_Count("FreeLibrary"), c.freesModule ? 1 : 0);
    EXPECT_EQ(RecSystem_ModuleRefs(), 0);
}

INSTANTIATE_TEST_SUITE_P(Failures, FailingSpoolerLookup, ::testing::ValuesIn(kFailingLookups));

// A "Win.Ini" device entry and the name it gives.
struct ProfileEntry {
    const char* what;
    std::string entry;  // "" with present false: no entry at all
    bool present;
    std::string expected;
};

void PrintTo(const ProfileEntry& c, std::ostream* os) { *os << c.what; }

// 1500 characters, well past the 1023 the lookup keeps.
const std::string kLongName(1500, 'p');

// In the comma case the comma sits at position 1100, beyond the cut at 1023, so the cut text has
// no comma and is kept whole.
const ProfileEntry kProfileEntries[] = {
    {"printer, driver and port", "Till Printer,winspool,LPT1:", true, "Till Printer"},
    {"no comma", "Till Printer", true, "Till Printer"},
    {"leading comma", ",winspool,LPT1:", true, ""},
    {"no entry", "", false, ""},
    {"longer than 1023 characters: cut", kLongName, true, std::string(1023, 'p')},
    {"comma beyond the cut", kLongName.substr(0, 1100) + ",drv,port", true, std::string(1023, 'p')},
    {"bytes above 0x7F kept", "Caf\xE9 \xA3 printer,drv", true, "Caf\xE9 \xA3 printer"},
};

class ProfileLookup : public DefaultPrinterTest, public ::testing::WithParamInterface<ProfileEntry> {};

TEST_P(ProfileLookup, GivesTheTextBeforeTheEntrysFirstComma) {
    const ProfileEntry& c = GetParam();
    UseOldWindows();
    if (c.present) RecSystem_SetProfileString("WIN.INI", "Windows", "Device", c.entry.c_str());
    EXPECT_EQ(Lookup(), c.expected);
    std::string args = ArgsOf("GetPrivateProfileStringA", 1);
    // The lookup asks for section "WINDOWS", key "DEVICE", with an empty default, into a buffer of
    // 1024 bytes: 1023 characters plus the NUL.
    EXPECT_EQ(args.substr(0, args.find(", 0x")), "\"WINDOWS\", \"DEVICE\", \"\"");
    EXPECT_EQ(args.substr(args.rfind(", 1024,")), ", 1024, \"Win.Ini\"");
    // The profile path never loads the spooler module.
    EXPECT_EQ(Rec_Count("LoadLibraryA"), 0);
}

INSTANTIATE_TEST_SUITE_P(Entries, ProfileLookup, ::testing::ValuesIn(kProfileEntries));

TEST_F(DefaultPrinterTest, ProfileReadThatWritesNothingGivesTheEmptyName) {
    UseOldWindows();
    RecSystem_SetProfileString("Win.Ini", "WINDOWS", "DEVICE", "Till Printer,drv,port");
    // The entry exists but the read fails, so the lookup must not treat the spaces it put in the
    // buffer as a name.
    Rec_FailCall("GetPrivateProfileStringA", 1, false, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Lookup(), "") << "a buffer of untouched spaces is no printer name";
}

}  // namespace
