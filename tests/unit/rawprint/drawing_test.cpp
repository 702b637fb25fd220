// The drawing defaults: the five steps on a new DC, pen width from the measuring unit with
// halves to even and single-precision 25.4, and pens and brushes replaced without ever deleting
// one that is selected.
#include "printer_fixture.h"

#include <cmath>
#include <limits>

namespace {

class DrawingTest : public PrinterLayerTest {};

// The expected order shows the defaults on a new DC: text alignment, background mode, a pen
// created and selected, a solid brush created and selected, then a second pen created and selected
// before the first is deleted, so the pen being deleted is no longer selected.
TEST_F(DrawingTest, DefaultsLeaveOnePenAndOneBrushSelectedWithTheSettingsApplied) {
    HDC dc = Print_OpenDefaultPrinter();
    ASSERT_NE(dc, nullptr);
    // Rec_NamesOf keeps only the named calls, in their logged order, so the interleaving of
    // creations, selections and the single delete is checked exactly.
    EXPECT_EQ(Rec_NamesOf(
                  {"SetTextAlign", "SetBkMode", "ExtCreatePen", "CreateSolidBrush", "SelectObject", "DeleteObject"}),
              (std::vector<std::string>{"SetTextAlign", "SetBkMode", "ExtCreatePen", "SelectObject", "CreateSolidBrush",
                                        "SelectObject", "ExtCreatePen", "SelectObject", "DeleteObject"}));
    // ArgsOf(name, 1) is the first logged call's arguments: the DC's handle, then the value, here
    // alignment 0 and background mode 1.
    EXPECT_EQ(ArgsOf("SetTextAlign", 1), Rec_Ptr(dc) + ", 0");
    EXPECT_EQ(ArgsOf("SetBkMode", 1), Rec_Ptr(dc) + ", 1");
    EXPECT_EQ(ArgsOf("CreateSolidBrush", 1), "0");

    std::vector<RecPenCreate> pens = RecPrinter_PensCreated();
    // Two pens are created although one stays: the second creation replaces the first.
    ASSERT_EQ(pens.size(), 2u);
    for (const RecPenCreate& p : pens) {
        EXPECT_EQ(p.style, 0x12200u);
        // 203 × 0.2 / 25.4 = 1.598..., which rounds to 2 pixels.
        EXPECT_EQ(p.width, 2u) << "0.2 mm at 203 pixels per inch";
        EXPECT_EQ(p.brush.lbStyle, unsigned(BS_SOLID));
        EXPECT_EQ(p.brush.lbColor, 0u);
        EXPECT_EQ(p.brush.lbHatch, 0u);
        EXPECT_EQ(p.styleCount, 0u);
        EXPECT_EQ(p.styleEntries, nullptr);
    }
    // The one delete takes the first pen's handle, and printerState.pen holds the second.
    EXPECT_EQ(ArgsOf("DeleteObject", 1), Rec_Ptr(pens[0].pen)) << "the first pen is replaced";
    EXPECT_EQ(printerState.pen, pens[1].pen);
    EXPECT_EQ(RecPrinter_SelectedPen(dc), printerState.pen);
    EXPECT_EQ(RecPrinter_SelectedBrush(dc), printerState.brush);
    EXPECT_EQ(RecPrinter_TextAlign(dc), 0u);
    EXPECT_EQ(RecPrinter_BkMode(dc), TRANSPARENT);
    // One live pen and one live brush: the replaced pen is gone and nothing else was made.
    EXPECT_EQ(RecPrinter_LivePens(), 1);
    EXPECT_EQ(RecPrinter_LiveBrushes(), 1);

    // A new connection starts without predecessors: again one delete, of its own first pen.
    Print_ReleaseAll();
    // Deletes are counted before the reopen, so the difference holds only the new connection's
    // calls; a difference of 1 shows the released connection's pen is not deleted a second time.
    int deletes = Rec_Count("DeleteObject");
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    EXPECT_EQ(Rec_Count("DeleteObject") - deletes, 1);
    EXPECT_EQ(RecPrinter_LivePens(), 1);
    EXPECT_EQ(RecPrinter_LiveBrushes(), 1);
}

// A pen width in a measuring unit at a resolution, and the pixels it becomes.
struct PenWidthCase {
    // The measuring unit the width is given in; a value outside the known units, such as 7, is
    // allowed.
    int32_t unit;
    int dpi;
    float width;
    DWORD style;
    // The width in pixels that ExtCreatePen is expected to receive.
    DWORD pixels;
    // Whether this creation should make exactly one GetDeviceCaps call for the resolution.
    bool queriesResolution;
};

// Lets gtest name each parameter in its output; the style is written in hex to match the
// constants.
void PrintTo(const PenWidthCase& c, std::ostream* os) {
    *os << "unit " << c.unit << ", " << c.dpi << " dpi, width " << c.width << ", style " << std::hex << c.style;
}

// The default pen style: geometric, solid, flat ends, mitred joins.
const DWORD geometric = 0x12200;

// Worked rounding: 300 × 0.2 / 25.4 = 2.36 gives 2, 180 gives 1.42 so 1, 600 gives 4.72 so 5; the
// tenths cases fit dpi × width / 10 (20.3 gives 20, 2.5 gives 2); pixel widths round halves to
// even, 2.5 to 2 and 3.5 to 4.
const PenWidthCase kPenWidthCases[] = {
    {Unit_Millimetres, 203, 0.2f, geometric, 2, true},
    {Unit_Millimetres, 300, 0.2f, geometric, 2, true},
    {Unit_Millimetres, 180, 0.2f, geometric, 1, true},
    {Unit_Millimetres, 600, 0.2f, geometric, 5, true},
    // 203 x 12.7 / 25.4 is 101.5 exactly in single-precision 25.4 (halves to even: 102),
    // but 101.4999... with double-precision 25.4.
    {Unit_Millimetres, 203, 12.7f, geometric, 102, true},
    {Unit_Millimetres, 254, 0.25f, geometric, 3, true},  // 2.50000004 with 25.4f
    {Unit_Tenths, 203, 1.0f, geometric, 20, true},
    {Unit_Tenths, 100, 0.25f, geometric, 2, true},  // 2.5 to even
    {Unit_Pixels, 203, 2.5f, geometric, 2, false},
    {Unit_Pixels, 203, 3.5f, geometric, 4, false},
    {7, 203, 3.5f, geometric, 4, false},                 // an unknown unit counts as pixels
    {Unit_Millimetres, 203, 0.0f, geometric, 1, false},  // zero width: 1, no query
    {Unit_Millimetres, 203, 5.0f, 0x0, 1, true},         // cosmetic: always 1
    {Unit_Millimetres, 0, 0.2f, geometric, 0, true},     // no resolution: 0 pixels
};

class PenWidth : public DrawingTest, public ::testing::WithParamInterface<PenWidthCase> {};

TEST_P(PenWidth, InPixels) {
    const PenWidthCase& c = GetParam();
    // The resolution is set before the printer opens, so the DC it opens reports this value.
    RecPrinter_SetLogPixels(c.dpi, c.dpi);
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    // The unit is written straight into the state record after the open, so the default pens made
    // during the open use the start unit and only this creation uses the case's unit.
    printerState.unit = c.unit;
    // Counting the queries first lets the check below see only this creation's queries.
    int queries = Rec_Count("GetDeviceCaps");
    ASSERT_NE(Print_CreatePen(c.style, c.width, RGB(1, 2, 3), 0, nullptr), nullptr);
    // back() is the pen this creation made, after the two default pens.
    EXPECT_EQ(RecPrinter_PensCreated().back().width, c.pixels);
    EXPECT_EQ(RecPrinter_PensCreated().back().style, c.style);
    EXPECT_EQ(RecPrinter_PensCreated().back().brush.lbColor, RGB(1, 2, 3));
    EXPECT_EQ(Rec_Count("GetDeviceCaps") - queries, c.queriesResolution ? 1 : 0);
    if (c.queriesResolution) {
        // The first query after the count passes the printer DC and index 88, LOGPIXELSX.
        EXPECT_EQ(ArgsOf("GetDeviceCaps", queries + 1), Rec_Ptr(printerState.printerDC) + ", 88");
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, PenWidth, ::testing::ValuesIn(kPenWidthCases));

// 3e9 lies beyond the int32 range (2147483647), and so do infinity and NaN; each becomes
// INT32_MIN. -2.5 stays in range and rounds half to even, to -2.
TEST_F(DrawingTest, LengthsBeyondTheIntegerRangeGiveTheIndefiniteValue) {
    ASSERT_NE(Print_OpenDefaultPrinter(), nullptr);
    printerState.unit = Unit_Pixels;
    EXPECT_EQ(Print_UnitsToPixels(3e9f), INT32_MIN);
    EXPECT_EQ(Print_UnitsToPixels(-3e9f), INT32_MIN);
    EXPECT_EQ(Print_UnitsToPixels(std::numeric_limits<float>::infinity()), INT32_MIN);
    EXPECT_EQ(Print_UnitsToPixels(std::nanf("")), INT32_MIN);
    EXPECT_EQ(Print_UnitsToPixels(-2.5f), -2);
}

// The open makes two ExtCreatePen calls and one CreateSolidBrush call, so failing the third pen
// call and the second brush call hits exactly the two creations made below.
TEST_F(DrawingTest, FailedCreationKeepsThePreviousObjectSelectedAndDeletesNothing) {
    HDC dc = Print_OpenDefaultPrinter();
    ASSERT_NE(dc, nullptr);
    HPEN pen = printerState.pen;
    HBRUSH brush = printerState.brush;
    int deletes = Rec_Count("DeleteObject");
    Rec_FailCall("ExtCreatePen", 3, false, ERROR_NOT_ENOUGH_MEMORY);
    Rec_FailCall("CreateSolidBrush", 2, false, ERROR_NOT_ENOUGH_MEMORY);

    EXPECT_EQ(Print_SetLineColor(RGB(255, 0, 0)), nullptr);
    // The line colour reaches the state record even though the pen for it could not be made.
    EXPECT_EQ(printerState.lineColor, RGB(255, 0, 0)) << "the colour is stored all the same";
    EXPECT_EQ(Print_CreateBrush(RGB(0, 255, 0)), nullptr);
    EXPECT_EQ(printerState.pen, pen);
    EXPECT_EQ(printerState.brush, brush);
    EXPECT_EQ(RecPrinter_SelectedPen(dc), pen);
    EXPECT_EQ(RecPrinter_SelectedBrush(dc), brush);
    // No delete at all: the old pen and brush stay selected and alive.
    EXPECT_EQ(Rec_Count("DeleteObject"), deletes);

    // The next working call replaces each, deleting the old one after the new is selected.
    HPEN red = Print_SetLineColor(RGB(255, 0, 0));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(RecPrinter_PensCreated().back().brush.lbColor, RGB(255, 0, 0));
    HBRUSH green = Print_CreateBrush(RGB(0, 255, 0));
    ASSERT_NE(green, nullptr);
    // Print_CreateBrush leaves brushColor at its start value of 0.
    EXPECT_EQ(printerState.brushColor, 0u) << "the brush colour setting stays";
    EXPECT_EQ(RecPrinter_SelectedPen(dc), red);
    EXPECT_EQ(RecPrinter_SelectedBrush(dc), green);
    // Still one of each: every replaced object was deleted once its successor was selected.
    EXPECT_EQ(RecPrinter_LivePens(), 1);
    EXPECT_EQ(RecPrinter_LiveBrushes(), 1);
}

// Each setter returns the platform's previous value: 0 and TRANSPARENT are what the open applied.
TEST_F(DrawingTest, SettingsReturnWhatThePlatformReturns) {
    HDC dc = Print_OpenDefaultPrinter();
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(Print_SetTextAlign(TA_BASELINE | TA_CENTER), 0u);
    EXPECT_EQ(Print_SetTextAlign(0), unsigned(TA_BASELINE | TA_CENTER));
    EXPECT_EQ(Print_SetBkMode(OPAQUE), TRANSPARENT);
    // SetBkMode's third call is the one below (the open made the first, OPAQUE the second), so it
    // returns 0.
    Rec_FailCall("SetBkMode", 3, false, ERROR_INVALID_HANDLE);
    EXPECT_EQ(Print_SetBkMode(TRANSPARENT), 0);
    EXPECT_EQ(Print_DeviceCaps(LOGPIXELSX), 203);
    // The record holds the last requested values, including TRANSPARENT, whose call failed.
    EXPECT_EQ(printerState.textAlign, 0u);
    EXPECT_EQ(printerState.bkMode, TRANSPARENT);
}

}  // namespace
