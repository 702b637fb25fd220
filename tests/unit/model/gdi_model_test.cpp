// The GDI model's rules: selection, the refusal to delete a selected object, the DC's own
// stock objects, and what is counted.
#include "platform/model/gdi_model.h"

#include <gtest/gtest.h>

namespace {

class GdiModelTest : public ::testing::Test {
protected:
    void SetUp() override { GdiModel_Reset(); }
};

TEST_F(GdiModelTest, NewDcHasDefaultsAndOwnStockObjectsThatAreNotCounted) {
    uintptr_t dc = GdiModel_CreateDC(203, 204);
    ASSERT_NE(dc, 0u);
    GdiObjectInfo* info = GdiModel_Find(dc);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->kind, GdiKind_DC);
    EXPECT_EQ(info->dpiX, 203);
    EXPECT_EQ(info->dpiY, 204);
    EXPECT_EQ(info->textAlign, 0u);
    EXPECT_EQ(info->bkMode, 2);
    ASSERT_NE(GdiModel_Find(info->pen), nullptr);
    EXPECT_EQ(GdiModel_Find(info->pen)->kind, GdiKind_Pen);
    EXPECT_EQ(GdiModel_Find(info->brush)->kind, GdiKind_Brush);
    EXPECT_EQ(GdiModel_Count(GdiKind_DC), 1);
    EXPECT_EQ(GdiModel_Count(GdiKind_Pen), 0);
    EXPECT_EQ(GdiModel_Count(GdiKind_Brush), 0);
}

TEST_F(GdiModelTest, SelectedObjectCannotBeDeletedUntilReplacedOrDcGone) {
    uintptr_t dc = GdiModel_CreateDC(203, 203);
    uintptr_t stockPen = GdiModel_Find(dc)->pen;
    uintptr_t stockBrush = GdiModel_Find(dc)->brush;
    uintptr_t pen1 = GdiModel_CreatePen(0x12200, 2, 0);
    uintptr_t pen2 = GdiModel_CreatePen(0x12200, 3, 0);
    uintptr_t brush = GdiModel_CreateBrush(0x0000FF);

    EXPECT_EQ(GdiModel_Select(dc, pen1), stockPen);
    EXPECT_EQ(GdiModel_Select(dc, brush), stockBrush);
    EXPECT_EQ(GdiModel_DeleteObject(pen1), GdiDelete_Selected);
    EXPECT_NE(GdiModel_Find(pen1), nullptr) << "a refused delete leaves the pen alive";

    EXPECT_EQ(GdiModel_Select(dc, pen2), pen1);
    EXPECT_EQ(GdiModel_DeleteObject(pen1), GdiDelete_Ok);
    EXPECT_EQ(GdiModel_DeleteObject(pen1), GdiDelete_Unknown) << "second delete";

    EXPECT_EQ(GdiModel_DeleteObject(brush), GdiDelete_Selected);
    EXPECT_EQ(GdiModel_DeleteDC(dc), GdiDelete_Ok);
    EXPECT_EQ(GdiModel_DeleteDC(dc), GdiDelete_Unknown);
    EXPECT_EQ(GdiModel_Find(stockPen), nullptr) << "the DC's stock pen went with it";
    EXPECT_EQ(GdiModel_DeleteObject(pen2), GdiDelete_Ok);
    EXPECT_EQ(GdiModel_DeleteObject(brush), GdiDelete_Ok);
    EXPECT_EQ(GdiModel_Count(GdiKind_Pen), 0);
    EXPECT_EQ(GdiModel_Count(GdiKind_Brush), 0);
    EXPECT_EQ(GdiModel_Count(GdiKind_DC), 0);
}

TEST_F(GdiModelTest, SelectAndDeleteRefuseWhatIsNotLiveOrOfTheWrongKind) {
    uintptr_t dc = GdiModel_CreateDC(300, 300);
    uintptr_t other = GdiModel_CreateDC(300, 300);
    uintptr_t pen = GdiModel_CreatePen(0, 1, 0);
    EXPECT_EQ(GdiModel_Select(dc, other), 0u) << "a DC is not selectable";
    EXPECT_EQ(GdiModel_Select(pen, pen), 0u) << "a pen is not a DC";
    EXPECT_EQ(GdiModel_Select(dc, 12345), 0u);
    EXPECT_EQ(GdiModel_DeleteObject(dc), GdiDelete_Unknown) << "DCs go through DeleteDC";
    EXPECT_EQ(GdiModel_DeleteDC(pen), GdiDelete_Unknown);
    EXPECT_EQ(GdiModel_DeleteObject(0), GdiDelete_Unknown);
}

TEST_F(GdiModelTest, DeletingOneDcKeepsAnotherDcsStockObjects) {
    uintptr_t a = GdiModel_CreateDC(203, 203);
    uintptr_t b = GdiModel_CreateDC(203, 203);
    uintptr_t bStockPen = GdiModel_Find(b)->pen;
    uintptr_t pen = GdiModel_CreatePen(0, 1, 0);
    GdiModel_Select(b, pen);  // b's stock pen is now out of b
    EXPECT_EQ(GdiModel_DeleteDC(a), GdiDelete_Ok);
    ASSERT_NE(GdiModel_Find(bStockPen), nullptr);
    EXPECT_EQ(GdiModel_Select(b, bStockPen), pen) << "b can take its stock pen back";
    EXPECT_EQ(GdiModel_DeleteObject(bStockPen), GdiDelete_Selected);
}

}  // namespace
