// The screen buffer model: where written bytes land under each output mode, fills, resize.
#include "platform/model/console_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One write into a 10 x 3 buffer.
struct WriteCase {
    const char* name;               // what the case shows
    uint32_t mode;                  // output mode of the write
    const char* before;             // written first under mode 3 from (0,0), to fill the rows
    int startX, startY;             // cursor when the write begins
    std::string bytes;              // the write
    std::vector<std::string> rows;  // the three rows afterwards
    int endX, endY;                 // the cursor afterwards
};

const uint32_t kRaw = 0;
const uint32_t kProcessed = ConsoleModel_Processed;
const uint32_t kWrap = ConsoleModel_Wrap;
const uint32_t kBoth = ConsoleModel_Processed | ConsoleModel_Wrap;

// Each case is traced cell by cell. In raw_last_cell_takes_every_further_byte, w and x land in
// columns 7 and 8, y lands in column 9, and z overwrites y because the cursor stays at 9. In
// processed_tab_blanks_to_the_next_stop, the tab blanks columns 1 to 7, so b lands on the stop at
// 8 and column 9 keeps its x. In wrap_scrolls_at_the_bottom, z wraps off the bottom row, so the
// rows move up, r0 is lost and z starts the new bottom row.
const WriteCase kWriteCases[] = {
    {"raw_plain_text", kRaw, "", 0, 0, "abc", {"abc       ", "          ", "          "}, 3, 0},
    {"raw_control_codes_are_characters",
     kRaw,
     "",
     0,
     0,
     std::string("\r\n\b\t\a\x1b", 6),
     {"\r\n\b\t\a\x1b    ", "          ", "          "},
     6,
     0},
    {"raw_last_cell_takes_every_further_byte",
     kRaw,
     "",
     7,
     0,
     "wxyz",
     {"       wxz", "          ", "          "},
     9,
     0},
    {"raw_never_scrolls_at_the_bottom_right",
     kRaw,
     "top",
     8,
     2,
     "abc",
     {"top       ", "          ", "        ac"},
     9,
     2},
    {"processed_cr_returns_to_column_0", kBoth, "", 0, 1, "ab\rc", {"          ", "cb        ", "          "}, 1, 1},
    {"processed_lf_starts_the_next_row", kBoth, "", 3, 0, "ab\ncd", {"   ab     ", "cd        ", "          "}, 2, 1},
    {"processed_bs_moves_left_not_past_column_0",
     kBoth,
     "",
     0,
     0,
     "ab\b\b\bX",
     {"Xb        ", "          ", "          "},
     1,
     0},
    {"processed_tab_blanks_to_the_next_stop",
     kBoth,
     "xxxxxxxxxx",
     0,
     0,
     "a\tb",
     {"a       bx", "          ", "          "},
     9,
     0},
    {"processed_bel_changes_no_cell", kBoth, "", 0, 0, "a\ab", {"ab        ", "          ", "          "}, 2, 0},
    {"processed_other_control_codes_are_characters",
     kBoth,
     "",
     0,
     0,
     "\x1b\x01",
     {"\x1b\x01        ", "          ", "          "},
     2,
     0},
    {"wrap_continues_on_the_next_row", kBoth, "", 8, 0, "xyz", {"        xy", "z         ", "          "}, 1, 1},
    {"wrap_scrolls_at_the_bottom", kBoth, "r0\nr1\nr2", 8, 2, "xyz", {"r1        ", "r2      xy", "z         "}, 1, 2},
    {"lf_on_the_bottom_row_scrolls",
     kBoth,
     "r0\nr1\nr2",
     2,
     2,
     "\nq",
     {"r1        ", "r2        ", "q         "},
     1,
     2},
    {"processed_without_wrap_overwrites_the_last_cell",
     kProcessed,
     "",
     7,
     0,
     "wxyz\r\nq",
     {"       wxz", "q         ", "          "},
     1,
     1},
    {"wrap_without_processing_shows_controls_and_wraps",
     kWrap,
     "",
     8,
     0,
     "x\ny\r",
     {"        x\n", "y\r        ", "          "},
     2,
     1},
};

// Parameterized fixture with no state of its own, so each case starts from a fresh model.
class ModelWrite : public ::testing::TestWithParam<WriteCase> {};

TEST_P(ModelWrite, LeavesRowsAndCursor) {
    const WriteCase& c = GetParam();
    ConsoleModel m;
    ConsoleModel_Init(&m, 10, 3, 0x07);
    // The fill text goes through the mode that ConsoleModel_Init leaves. An empty before writes
    // nothing and leaves the cursor at (0,0).
    ConsoleModel_Write(&m, c.before, static_cast<uint32_t>(std::string(c.before).size()));
    // ASSERT rather than EXPECT, because a refused placement would leave the cursor where the fill
    // ended and every later check would then test the wrong start.
    ASSERT_TRUE(ConsoleModel_SetCursor(&m, c.startX, c.startY));
    // The mode is switched only after the fill, so it applies to the write under test alone.
    m.mode = c.mode;
    // The return counts the bytes consumed, so it must equal the full length even when bytes are
    // overwritten in the last cell or change no cell, as BEL does.
    EXPECT_EQ(ConsoleModel_Write(&m, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())), c.bytes.size());
    for (int y = 0; y < 3; ++y) EXPECT_EQ(ConsoleModel_Row(&m, y), c.rows[static_cast<size_t>(y)]) << "row " << y;
    EXPECT_EQ(m.cursorX, c.endX);
    EXPECT_EQ(m.cursorY, c.endY);
}

// The name generator turns each case name into the test name, so names must stay unique and be
// valid identifiers.
INSTANTIATE_TEST_SUITE_P(Modes, ModelWrite, ::testing::ValuesIn(kWriteCases),
                         [](const ::testing::TestParamInfo<WriteCase>& i) { return std::string(i.param.name); });

// Cells take the attribute current when they are written. Rows blanked by a scroll also take the
// current attribute, not the one given to ConsoleModel_Init.
TEST(ConsoleModel, WritesPaintTheCurrentAttributeAndScrollingBlanksWithIt) {
    ConsoleModel m;
    ConsoleModel_Init(&m, 4, 2, 0x07);
    m.attr = 0x1E;
    ConsoleModel_Write(&m, "ab", 2);
    EXPECT_EQ(ConsoleModel_Cell(&m, 0, 0).attr, 0x1E);
    EXPECT_EQ(ConsoleModel_Cell(&m, 2, 0).attr, 0x07);
    m.attr = 0x4F;
    // The first LF moves the cursor to row 1. The second scrolls, which drops the row holding ab,
    // so both rows show blank.
    ConsoleModel_Write(&m, "\n\n", 2);  // second LF on the bottom row scrolls
    EXPECT_EQ(ConsoleModel_Row(&m, 0), "    ");
    EXPECT_EQ(ConsoleModel_Row(&m, 1), "    ");
    EXPECT_EQ(ConsoleModel_Cell(&m, 0, 1).attr, 0x4F);
    EXPECT_EQ(ConsoleModel_Cell(&m, 0, 0).attr, 0x07);  // the old bottom row moved up
}

TEST(ConsoleModel, HighBytesAreKeptUnchanged) {
    ConsoleModel m;
    ConsoleModel_Init(&m, 4, 1, 0x07);
    m.mode = 0;
    // Mode 0 is raw, so these bytes cannot be read as control codes. The test checks they are
    // stored as written, with no sign extension or mapping.
    ConsoleModel_Write(&m, "\xA3\x9C\xFF", 3);
    EXPECT_EQ(ConsoleModel_Row(&m, 0), "\xA3\x9C\xFF ");
}

TEST(ConsoleModel, FillsRunAlongTheRowsAndStopAtTheBuffersEnd) {
    ConsoleModel m;
    ConsoleModel_Init(&m, 4, 3, 0x07);
    // The fill starts at (2,0) and covers columns 2 and 3 of row 0, then all 4 cells of row 1, for
    // 6 cells in all.
    EXPECT_EQ(ConsoleModel_FillChar(&m, '#', 6, 2, 0), 6u);
    EXPECT_EQ(ConsoleModel_Row(&m, 0), "  ##");
    EXPECT_EQ(ConsoleModel_Row(&m, 1), "####");
    EXPECT_EQ(ConsoleModel_Row(&m, 2), "    ");
    // Starting at (1,2), only 3 cells remain before the buffer ends, so a count of 1000 is cut to
    // 3.
    EXPECT_EQ(ConsoleModel_FillAttr(&m, 0x70, 1000, 1, 2), 3u);
    EXPECT_EQ(ConsoleModel_Cell(&m, 0, 2).attr, 0x07);
    EXPECT_EQ(ConsoleModel_Cell(&m, 3, 2).attr, 0x70);
    EXPECT_EQ(ConsoleModel_Cell(&m, 3, 2).ch, ' ');     // the attribute fill leaves characters
    EXPECT_EQ(ConsoleModel_Cell(&m, 2, 0).attr, 0x07);  // the character fill left attributes
    // A start past the last column, past the last row or at a negative coordinate fills nothing
    // and returns 0.
    EXPECT_EQ(ConsoleModel_FillChar(&m, '#', 5, 4, 0), 0u);
    EXPECT_EQ(ConsoleModel_FillChar(&m, '#', 5, 0, 3), 0u);
    EXPECT_EQ(ConsoleModel_FillAttr(&m, 0x70, 5, -1, 0), 0u);
    // The largest count, started at the origin, is cut to the 12 cells of the buffer rather than
    // overflowing.
    EXPECT_EQ(ConsoleModel_FillChar(&m, '#', 0xFFFFFFFFu, 0, 0), 12u);
}

TEST(ConsoleModel, CursorPlacementFailsOutsideTheBuffer) {
    ConsoleModel m;
    ConsoleModel_Init(&m, 80, 25, 0x07);
    // (79,24) is the bottom-right cell and is the last position accepted.
    EXPECT_TRUE(ConsoleModel_SetCursor(&m, 79, 24));
    for (auto xy : {std::make_pair(80, 0), std::make_pair(0, 25), std::make_pair(-1, 0), std::make_pair(0, -1)}) {
        EXPECT_FALSE(ConsoleModel_SetCursor(&m, xy.first, xy.second)) << xy.first << "," << xy.second;
        // A refused placement leaves the cursor where it was.
        EXPECT_EQ(m.cursorX, 79);
        EXPECT_EQ(m.cursorY, 24);
    }
}

TEST(ConsoleModel, ResizeKeepsTheCellsThatStillFit) {
    ConsoleModel m;
    ConsoleModel_Init(&m, 4, 3, 0x07);
    ConsoleModel_Write(&m, "abcdefghijkl", 12);  // fills all three rows, wraps and scrolls once
    ASSERT_EQ(ConsoleModel_Row(&m, 0), "efgh");
    ConsoleModel_SetCursor(&m, 3, 2);
    // Shrinking keeps the top-left cells. The cursor at (3,2) is pulled into the new bounds,
    // giving (1,1).
    ConsoleModel_Resize(&m, 2, 2);
    EXPECT_EQ(ConsoleModel_Row(&m, 0), "ef");
    EXPECT_EQ(ConsoleModel_Row(&m, 1), "ij");
    EXPECT_EQ(m.cursorX, 1);
    EXPECT_EQ(m.cursorY, 1);
    // Growing keeps the kept cells and pads the new cells with blanks.
    ConsoleModel_Resize(&m, 3, 3);
    EXPECT_EQ(ConsoleModel_Row(&m, 0), "ef ");
    EXPECT_EQ(ConsoleModel_Row(&m, 1), "ij ");
    EXPECT_EQ(ConsoleModel_Row(&m, 2), "   ");
    // The cell store is exactly width times height after the resize.
    EXPECT_EQ(m.cells.size(), 9u);
    // A row past the last one yields an empty string.
    EXPECT_EQ(ConsoleModel_Row(&m, 3), "");
}

}  // namespace
