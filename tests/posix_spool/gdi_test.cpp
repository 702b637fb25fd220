// Printer device contexts against the private print server, and the GDI object rules.
#include <string.h>

#include <string>

#include "platform/winapi.h"
#include "vprinter_server.h"

namespace {

// The stock-object-free brush description of a pen.
LOGBRUSH SolidBrush(COLORREF color) {
    LOGBRUSH lb = {BS_SOLID, color, 0};
    return lb;
}

}  // namespace

TEST_F(VPrinterTest, DeviceContextResolutionIsWhatTheServerReports) {
    // A queue at 300 dpi, and a raw queue without a description, which reports no resolution.
    Admin("sed 's/203/300/g' " VPRINTER_PPD " > " + dir_ + "/hires.ppd");
    Admin("lpadmin -p hires -v capture:" + dir_ + "/capture -P " + dir_ + "/hires.ppd -E");
    Admin("lpadmin -p plain -v capture:" + dir_ + "/capture -E");
    struct Case {
        const char* driver;
        const char* device;
        int dpi;
    };
    const Case cases[] = {
        {"WINSPOOL", "receipt", 203},
        {"", "receipt", 203},
        {nullptr, "hires", 300},
        {"winspool", "plain", 203},  // none reported: the usual receipt printer's
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        HDC dc = CreateDCA(c.driver, c.device, nullptr, nullptr);
        ASSERT_NE(dc, nullptr) << GetLastError();
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), c.dpi);
        EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), c.dpi);
        EXPECT_TRUE(DeleteDC(dc));
    }

    // The printable width of the 80 mm roll (73.7 mm) at 203 dpi.
    HDC dc = CreateDCA("WINSPOOL", "receipt", nullptr, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 589);
    EXPECT_TRUE(DeleteDC(dc));

    // A device mode that sets a resolution chooses it.
    DEVMODEA dm = {};
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.dmPrintQuality = 180;
    dm.dmYResolution = 360;
    dc = CreateDCA("WINSPOOL", "receipt", nullptr, &dm);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 180);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), 360);
    EXPECT_TRUE(DeleteDC(dc));
}

TEST_F(VPrinterTest, DeviceContextOfAnOpenPrinterUsesWhatItsHandleRead) {
    // The printer is opened at 300 dpi; the DC made while that handle is open needs no further
    // request: it still has the handle's resolution once the server is gone.
    Admin("sed 's/203/300/g' " VPRINTER_PPD " > " + dir_ + "/hires.ppd");
    Admin("lpadmin -p hires -v capture:" + dir_ + "/capture -P " + dir_ + "/hires.ppd -E");
    char name[] = "hires";
    HANDLE h = nullptr;
    ASSERT_TRUE(OpenPrinterA(name, &h, nullptr)) << GetLastError();
    StopServer();
    HDC dc = CreateDCA("WINSPOOL", "hires", nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(ClosePrinter(h));
    // With the handle closed, the server is asked again, and it is gone.
    EXPECT_EQ(CreateDCA("WINSPOOL", "hires", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST_F(VPrinterTest, DeviceContextNeedsThePrinterDriverAndAKnownPrinter) {
    struct Case {
        const char* driver;
        const char* device;
        DWORD error;
    };
    const Case cases[] = {
        {"DISPLAY", "receipt", ERROR_NOT_SUPPORTED},
        {"WINSPOOL", "nosuchprinter", ERROR_INVALID_PRINTER_NAME},
        {"WINSPOOL", "", ERROR_INVALID_PRINTER_NAME},
        {"WINSPOOL", nullptr, ERROR_INVALID_PRINTER_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.driver << " " << (c.device ? c.device : "(null)"));
        SetLastError(0);
        EXPECT_EQ(CreateDCA(c.driver, c.device, nullptr, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

TEST_F(VPrinterTest, ObjectsSelectedIntoADeviceContextFollowWindowsRules) {
    HDC dc = CreateDCA("WINSPOOL", "receipt", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);

    // Settings return what they replace.
    EXPECT_EQ(SetTextAlign(dc, TA_BASELINE | TA_CENTER), 0u);
    EXPECT_EQ(SetTextAlign(dc, TA_LEFT), static_cast<UINT>(TA_BASELINE | TA_CENTER));
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), OPAQUE);
    EXPECT_EQ(SetBkMode(dc, TRANSPARENT), TRANSPARENT);
    SetLastError(0);
    EXPECT_EQ(SetBkMode(dc, 7), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // A DC starts with its own stock pen and brush; each selection returns what it replaced.
    LOGBRUSH lb = SolidBrush(RGB(0, 0, 0));
    HPEN pen1 = ExtCreatePen(PS_GEOMETRIC | PS_JOIN_MITER | PS_ENDCAP_FLAT, 2, &lb, 0, nullptr);
    HPEN pen2 = ExtCreatePen(PS_COSMETIC, 1, &lb, 0, nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
    ASSERT_TRUE(pen1 && pen2 && brush);
    HGDIOBJ stockPen = SelectObject(dc, pen1);
    ASSERT_NE(stockPen, nullptr);
    HGDIOBJ stockBrush = SelectObject(dc, brush);
    ASSERT_NE(stockBrush, nullptr);
    EXPECT_NE(stockPen, stockBrush);

    // Nothing selected can be deleted; once replaced it can, exactly once.
    SetLastError(0);
    EXPECT_FALSE(DeleteObject(pen1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BUSY));
    EXPECT_EQ(SelectObject(dc, pen2), static_cast<HGDIOBJ>(pen1));
    EXPECT_TRUE(DeleteObject(pen1));
    SetLastError(0);
    EXPECT_FALSE(DeleteObject(pen1));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SelectObject(dc, pen1), nullptr);  // a deleted pen cannot be selected
    EXPECT_EQ(SelectObject(dc, dc), nullptr);    // nor can a DC

    // A DC is no pen: DeleteObject refuses it and it stays usable.
    EXPECT_FALSE(DeleteObject(dc));
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 203);

    // Deleting the DC frees what was selected into it.
    EXPECT_TRUE(DeleteDC(dc));
    EXPECT_TRUE(DeleteObject(pen2));
    EXPECT_TRUE(DeleteObject(brush));

    // A deleted DC refuses every call.
    SetLastError(0);
    EXPECT_EQ(SetTextAlign(dc, 0), static_cast<UINT>(GDI_ERROR));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(SetBkMode(dc, OPAQUE), 0);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 0);
    EXPECT_FALSE(DeleteDC(dc));
}
