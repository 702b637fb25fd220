// Classification of the running version, and which lookup each class of version takes.
#include "printer_fixture.h"

namespace {

struct VersionCase {
    DWORD platform;
    DWORD major;
    DWORD minor;
    BYTE productType;
    bool plainWorks;
    bool extendedWorks;
    OsVersionCode expected;
};

const DWORD kWin = VER_PLATFORM_WIN32_WINDOWS;
const DWORD kNT = VER_PLATFORM_WIN32_NT;
const BYTE kWs = VER_NT_WORKSTATION;
const BYTE kSrv = VER_NT_SERVER;

const VersionCase kVersionCases[] = {
    // The Windows platform goes by the minor version alone, the major is not looked at.
    {kWin, 4, 0, 0, true, true, Windows_95},
    {kWin, 4, 10, 0, true, true, Windows_98},
    {kWin, 7, 10, 0, true, true, Windows_98},
    {kWin, 4, 90, 0, true, true, Windows_ME},
    {kWin, 4, 5, 0, true, true, Windows_Future},
    // The NT platform by major and minor, and by the product type where a pair shares a number.
    {kNT, 3, 51, kSrv, true, true, Windows_NT3_51},
    {kNT, 4, 0, kWs, true, false, Windows_NT_4},
    {kNT, 5, 0, kSrv, true, true, Windows_2000},
    {kNT, 5, 1, kSrv, true, true, Windows_XP},
    {kNT, 5, 2, kWs, true, true, Windows_XP},
    {kNT, 5, 2, kSrv, true, true, Windows_Server_2003},
    {kNT, 5, 2, kWs, true, false, Windows_Server_2003},  // failed extended query: not a workstation
    {kNT, 5, 3, kWs, true, true, Windows_Future},
    {kNT, 6, 0, kWs, true, true, Windows_Vista},
    {kNT, 6, 0, VER_NT_DOMAIN_CONTROLLER, true, true, Windows_Server_2008},
    {kNT, 6, 1, kWs, true, true, Windows_7},
    {kNT, 6, 1, kSrv, true, true, Windows_Server_2008_R2},
    {kNT, 6, 2, kWs, true, true, Windows_8},
    {kNT, 6, 2, kSrv, true, true, Windows_Server_2012},
    {kNT, 6, 3, kWs, true, true, Windows_Future},
    {kNT, 10, 0, kWs, true, true, Windows_Future},
    {kNT, 2, 0, kWs, true, true, Windows_Future},
    // Unknown platforms and a failing plain query.
    {VER_PLATFORM_WIN32s, 3, 1, 0, true, true, Windows_Future},
    {7, 6, 2, kWs, true, true, Windows_Future},
    {kNT, 6, 2, kWs, false, true, Windows_Future},
};

class VersionTest : public PrinterLayerTest {};

void PrintTo(const VersionCase& c, std::ostream* os) {
    *os << "platform " << c.platform << ", " << c.major << "." << c.minor << ", product " << int(c.productType)
        << (c.plainWorks ? "" : ", plain query fails") << (c.extendedWorks ? "" : ", extended query fails");
}

class VersionClass : public VersionTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionClass, IsClassifiedWithQueriesOnlyAsNeeded) {
    const VersionCase& c = GetParam();
    RecVersion v;
    v.platformId = c.platform;
    v.major = c.major;
    v.minor = c.minor;
    v.productType = c.productType;
    v.plainWorks = c.plainWorks;
    v.extendedWorks = c.extendedWorks;
    RecSystem_SetVersion(v);

    EXPECT_EQ(GetOsVersionCode(), c.expected);
    // The plain record first; the extended one only on the NT platform.
    bool second = c.plainWorks && c.platform == kNT;
    EXPECT_EQ(Rec_Count("GetVersionExA"), second ? 2 : 1);
    EXPECT_EQ(ArgsOf("GetVersionExA", 1), "148");
    if (second) {
        EXPECT_EQ(ArgsOf("GetVersionExA", 2), "156");
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, VersionClass, ::testing::ValuesIn(kVersionCases));

// A version and whether its lookup reads the profile (else it asks the spooler).
struct LookupCase {
    DWORD platform, major, minor;
    bool viaProfile;
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.platform << " " << c.major << "." << c.minor; }

const LookupCase kLookupCases[] = {
    {kNT, 3, 51, true}, {kWin, 4, 0, true}, {kNT, 4, 0, true},   {kWin, 4, 10, true}, {kWin, 4, 90, true},
    {kNT, 5, 0, false}, {kNT, 6, 2, false}, {kNT, 10, 0, false}, {kWin, 4, 1, false},  // unknown (200) takes the
                                                                                       // spooler's lookup
};

class LookupByVersion : public VersionTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupByVersion, OldVersionsReadTheProfileAndAllOthersAskTheSpooler) {
    const LookupCase& c = GetParam();
    RecVersion v;
    v.platformId = c.platform;
    v.major = c.major;
    v.minor = c.minor;
    RecSystem_SetVersion(v);
    RecSystem_SetProfileString("Win.Ini", "windows", "device", "Old Printer,drv,LPT1:");

    char* name = Print_GetDefaultPrinterName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, c.viaProfile ? "Old Printer" : "Receipt Printer");
    EXPECT_EQ(Rec_Count("GetPrivateProfileStringA"), c.viaProfile ? 1 : 0);
    EXPECT_EQ(Rec_Count("LoadLibraryA"), c.viaProfile ? 0 : 1);
    std::free(name);
}

INSTANTIATE_TEST_SUITE_P(Versions, LookupByVersion, ::testing::ValuesIn(kLookupCases));

}  // namespace
