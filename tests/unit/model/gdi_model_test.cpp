// The GDI model's rules: selection, the refusal to delete a selected object, the DC's own
// stock objects, and what is counted.
#include "platform/model/gdi_model.h"

#include <gtest/gtest.h>

namespace {

class GdiModelTest : public ::testing::Test {
protected:
    // Resets before every test, so the counts and the ids that "Info" returns come only from what
    // that test created.
    void SetUp() override { GdiModel_Reset(); }
};

// The live object's facts; a default record with kind GdiKind_None when it is not live.
GdiObjectInfo Info(uintptr_t id) {
    GdiObjectInfo info = {};
    // Assigns a fresh record after a failed get, so nothing a failing GdiModel_Get wrote into info
    // can leak into the result.
    if (!GdiModel_Get(id, &info)) info = GdiObjectInfo{};
    return info;
}

// A pen the model accepts: geometric, solid, of the given width.
uintptr_t Pen(uint32_t width) {
    LOGBRUSH lb = {BS_SOLID, 0, 0};
    uint32_t error = 0;
    return GdiModel_CreatePen(0x12200, width, &lb, 0, nullptr, &error);
}

// Selects without looking at the last-error.
uintptr_t Select(uintptr_t dc, uintptr_t object) {
    uint32_t error = 0;
    // Returns the object that was in the DC's slot before, or 0 when the select is refused (see
    // the tests that follow).
    return GdiModel_Select(dc, object, &error);
}

TEST_F(GdiModelTest, NewDcHasDefaultsAndOwnStockObjectsThatAreNotCounted) {
    uintptr_t dc = GdiModel_CreateDC(203, 204, 589, 2374);
    ASSERT_NE(dc, 0u);
    GdiObjectInfo info = Info(dc);
    // Only the two dpi arguments are read back here; the last two arguments of GdiModel_CreateDC
    // are not checked by this test.
    EXPECT_EQ(info.kind, GdiKind_DC);
    EXPECT_EQ(info.dpiX, 203);
    EXPECT_EQ(info.dpiY, 204);
    EXPECT_EQ(info.textAlign, 0u);
    EXPECT_EQ(info.bkMode, 2);
    EXPECT_EQ(Info(info.pen).kind, GdiKind_Pen);
    EXPECT_EQ(Info(info.brush).kind, GdiKind_Brush);
    EXPECT_TRUE(GdiModel_IsStock(info.pen));
    EXPECT_TRUE(GdiModel_IsStock(info.brush));
    // Stock objects are left out of the counts: one DC that holds a pen and a brush still counts
    // as 1 DC, 0 pens and 0 brushes.
    EXPECT_EQ(GdiModel_Count(GdiKind_DC), 1);
    EXPECT_EQ(GdiModel_Count(GdiKind_Pen), 0);
    EXPECT_EQ(GdiModel_Count(GdiKind_Brush), 0);
}

TEST_F(GdiModelTest, SelectedObjectCannotBeDeletedUntilReplacedOrDcGone) {
    uintptr_t dc = GdiModel_CreateDC(203, 203, 0, 0);
    uintptr_t stockPen = Info(dc).pen;
    uintptr_t stockBrush = Info(dc).brush;
    uintptr_t pen1 = Pen(2);
    uintptr_t pen2 = Pen(3);
    uintptr_t brush = GdiModel_CreateBrush(0x0000FF);

    // Selecting swaps slots: the DC's stock pen comes out as the result and pen1 takes its place.
    EXPECT_EQ(Select(dc, pen1), stockPen);
    EXPECT_EQ(Select(dc, brush), stockBrush);
    // The delete is refused while pen1 sits in the DC, and pen1 stays live.
    EXPECT_EQ(GdiModel_DeleteObject(pen1), GdiDelete_Selected);
    EXPECT_EQ(Info(pen1).kind, GdiKind_Pen) << "a refused delete leaves the pen alive";

    // Putting pen2 in hands pen1 back, and that is what lets the next delete go through.
    EXPECT_EQ(Select(dc, pen2), pen1);
    EXPECT_EQ(GdiModel_DeleteObject(pen1), GdiDelete_Ok);
    // A deleted id is not reused, so deleting it again reports GdiDelete_Unknown.
    EXPECT_EQ(GdiModel_DeleteObject(pen1), GdiDelete_Unknown) << "second delete";

    EXPECT_EQ(GdiModel_DeleteObject(brush), GdiDelete_Selected);
    // Deleting the DC frees its slots, so the brush can be deleted at the end. It also removes the
    // DC's own stock objects.
    EXPECT_EQ(GdiModel_DeleteDC(dc), GdiDelete_Ok);
    EXPECT_EQ(GdiModel_DeleteDC(dc), GdiDelete_Unknown);
    EXPECT_EQ(Info(stockPen).kind, GdiKind_None) << "the DC's stock pen went with it";
    EXPECT_EQ(GdiModel_DeleteObject(pen2), GdiDelete_Ok);
    EXPECT_EQ(GdiModel_DeleteObject(brush), GdiDelete_Ok);
    // All counts back at 0 show that nothing made in this test is left live.
    EXPECT_EQ(GdiModel_Count(GdiKind_Pen), 0);
    EXPECT_EQ(GdiModel_Count(GdiKind_Brush), 0);
    EXPECT_EQ(GdiModel_Count(GdiKind_DC), 0);
}

TEST_F(GdiModelTest, SelectAndDeleteRefuseWhatIsNotLiveOrOfTheWrongKind) {
    uintptr_t dc = GdiModel_CreateDC(300, 300, 0, 0);
    uintptr_t other = GdiModel_CreateDC(300, 300, 0, 0);
    uintptr_t pen = Pen(1);
    EXPECT_EQ(Select(dc, other), 0u) << "a DC is not selectable";
    EXPECT_EQ(Select(pen, pen), 0u) << "a pen is not a DC";
    // 12345 was never handed out, so the select fails as it would for a deleted id.
    EXPECT_EQ(Select(dc, 12345), 0u);
    EXPECT_EQ(GdiModel_DeleteObject(dc), GdiDelete_Unknown) << "DCs go through DeleteDC";
    EXPECT_EQ(GdiModel_DeleteDC(pen), GdiDelete_Unknown);
    EXPECT_EQ(GdiModel_DeleteObject(0), GdiDelete_Unknown);
}

// Stock objects belong to their own DC. Deleting a must not touch b's stock pen, even while that
// pen is out of b.
TEST_F(GdiModelTest, DeletingOneDcKeepsAnotherDcsStockObjects) {
    uintptr_t a = GdiModel_CreateDC(203, 203, 0, 0);
    uintptr_t b = GdiModel_CreateDC(203, 203, 0, 0);
    uintptr_t bStockPen = Info(b).pen;
    uintptr_t pen = Pen(1);
    Select(b, pen);  // b's stock pen is now out of b
    EXPECT_EQ(GdiModel_DeleteDC(a), GdiDelete_Ok);
    ASSERT_EQ(Info(bStockPen).kind, GdiKind_Pen);
    EXPECT_EQ(Select(b, bStockPen), pen) << "b can take its stock pen back";
    // Back in b, the stock pen is refused on delete like any other selected object.
    EXPECT_EQ(GdiModel_DeleteObject(bStockPen), GdiDelete_Selected);
}

}  // namespace
