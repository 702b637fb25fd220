// Tests of the receipt image: its size follows from the lines and cuts, each character's cell
// holds the font's glyph of the character the printer prints, and what has no glyph or is no
// print at all is still visible. The images are read back with libpng.
#include "receipt_image.h"

#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// An image read back from its PNG file, as RGB.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes

    bool Is(int x, int y, const uint8_t colour[3]) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return false;
        return std::memcmp(&rgb[(static_cast<size_t>(y) * width + x) * 3], colour, 3) == 0;
    }
    // Dots of the colour in the rectangle [x0, x1) × [y0, y1).
    int Count(int x0, int y0, int x1, int y1, const uint8_t colour[3]) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += Is(x, y, colour);
        return n;
    }
};

bool ReadPng(const std::string& path, Picture& picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGB;
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return false;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    return true;
}

// Compares the 12×24 cell at (x, y) with a glyph: ink on its dots, paper elsewhere. Returns
// "" when they match, else where they first differ.
std::string CellDiff(const Picture& picture, int x, int y, const GlyphBitmap& glyph) {
    for (int gy = 0; gy < glyph.height; ++gy) {
        for (int gx = 0; gx < glyph.width; ++gx) {
            bool inked = glyph.dots[gy * glyph.width + gx] != 0;
            if (!picture.Is(x + gx, y + gy, inked ? kInkRgb : kPaperRgb))
                return "dot (" + std::to_string(gx) + ", " + std::to_string(gy) + ") should be " +
                       (inked ? "ink" : "paper");
        }
    }
    return "";
}

class ReceiptImage : public ::testing::Test {
protected:
    void SetUp() override { OpenFonts(kFallbackGlyphFontPath); }
    void TearDown() override {
        CloseGlyphFonts(fonts_);
        if (!path_.empty()) unlink(path_.c_str());
    }

    // Opens the fonts afresh with the given fallback (empty for none); skips the test when
    // the main font is not installed.
    void OpenFonts(const std::string& fallback) {
        CloseGlyphFonts(fonts_);
        std::string error, warning;
        fonts_ = OpenGlyphFonts(kGlyphFontPath, fallback, error, warning);
        if (!fonts_) GTEST_SKIP() << error;
    }

    // Draws a job under the tables into a file and reads it back.
    Picture Draw(const Bytes& job, std::vector<const char*> names = {"pc437"}) {
        std::vector<const CodeTable*> tables;
        for (const char* name : names) tables.push_back(FindCodeTable(name));
        if (path_.empty()) {
            char path[] = "/tmp/receipt-image-test-XXXXXX";
            int fd = mkstemp(path);
            EXPECT_GE(fd, 0);
            close(fd);
            path_ = path;
        }
        std::string error;
        EXPECT_TRUE(WriteReceiptImageFile(path_, job, tables, *fonts_, layout_, error)) << error;
        Picture picture;
        EXPECT_TRUE(ReadPng(path_, picture)) << "libpng cannot read the image back";
        EXPECT_EQ(picture.width, layout_.width);
        EXPECT_EQ(picture.height, layout_.height);
        return picture;
    }

    const GlyphBitmap& Glyph(char32_t c) {
        const GlyphBitmap* glyph = LoadGlyph(*fonts_, c, kCellWidth, kCellHeight);
        if (!glyph) ADD_FAILURE() << "no glyph for U+" << std::hex << static_cast<unsigned>(c);
        static const GlyphBitmap none{kCellWidth, kCellHeight, std::vector<uint8_t>(kCellWidth * kCellHeight)};
        return glyph ? *glyph : none;
    }

    GlyphFonts* fonts_ = nullptr;
    std::string path_;
    ReceiptImageLayout layout_;
};

TEST_F(ReceiptImage, SizeFollowsFromTheLinesAndCuts) {
    const int frame = 2 * kBorderDots + kLabelDots + kPaperTopDots + kPaperBottomDots;
    Bytes wrapped(49, 'w');  // one character more than the print line holds
    wrapped.push_back(0x0A);
    struct Case {
        const char* what;
        Bytes job;
        int strips;
        int lines;
        int cuts;
        bool gutter;
    };
    const Case cases[] = {
        {"an empty job is blank paper", {}, 1, 0, 0, false},
        {"text without LF still prints", {'a'}, 1, 1, 0, false},
        {"blank lines feed paper", {0x0A, 0x0A, 'x', 0x0A}, 1, 3, 0, false},
        {"a line too long wraps", wrapped, 1, 2, 0, false},
        {"cuts", {'a', 0x0A, 0x1B, 'i', 'b', 0x0A, 0x1D, 'V', 0}, 1, 2, 2, false},
        {"ESC d feeds", {'x', 0x1B, 'd', 3}, 1, 3, 0, false},
        {"tables side by side", {'a', 0x0A, 0x1B, 'm'}, 3, 1, 1, false},
        {"a marker adds the gutter", {0x1B, 'x', 'a', 0x0A}, 2, 1, 0, true},
    };
    for (const Case& c : cases) {
        std::vector<const char*> tables(c.strips, "pc437");
        Picture picture = Draw(c.job, tables);
        int strip = kPaperDots + (c.gutter ? kGutterDots : 0);
        EXPECT_EQ(picture.width, kBorderDots + c.strips * (strip + kBorderDots)) << c.what;
        EXPECT_EQ(picture.height, frame + c.lines * kLineDots + c.cuts * kCutDots) << c.what;
    }
}

TEST_F(ReceiptImage, ACharacterCellHoldsTheFontsGlyphAtItsPlace) {
    // 'A' in column 5 of the second line, under the second of two tables.
    Picture picture = Draw({'x', 0x0A, ' ', ' ', ' ', ' ', ' ', 'A', 0x0A}, {"wpc1252", "pc437"});
    ASSERT_EQ(layout_.lineTops.size(), 2u);
    const GlyphBitmap& a = Glyph(U'A');
    int inked = 0;
    for (uint8_t dot : a.dots) inked += dot != 0;
    ASSERT_GT(inked, 20) << "the font's A has hardly any dots";
    int x = ColumnLeft(layout_, 1, 5);
    int y = layout_.lineTops[1];
    EXPECT_EQ(CellDiff(picture, x, y, a), "");
    // The columns before it are blank paper; nothing spills past the cell.
    EXPECT_EQ(picture.Count(ColumnLeft(layout_, 1, 0), y, x, y + kLineDots, kPaperRgb), 5 * kCellWidth * kLineDots);
    EXPECT_EQ(picture.Count(x + kCellWidth, y, PaperLeft(layout_, 1) + kPaperDots, y + kLineDots, kInkRgb), 0);
}

TEST_F(ReceiptImage, BlockCharactersFillExactlyTheirPartOfTheCell) {
    // PC437's full block, upper half and lower half block: the cell is 12×24 dots at the top of
    // a 30-dot line, whatever font draws it.
    Picture picture = Draw({0xDB, 0xDF, 0xDC});
    int y = layout_.lineTops[0];
    struct Case {
        const char* what;
        int column;
        int inkFrom;
        int inkTo;
    };
    const Case cases[] = {{"full block", 0, 0, 24}, {"upper half", 1, 0, 12}, {"lower half", 2, 12, 24}};
    for (const Case& c : cases) {
        int x = ColumnLeft(layout_, 0, c.column);
        EXPECT_EQ(picture.Count(x, y + c.inkFrom, x + kCellWidth, y + c.inkTo, kInkRgb),
                  kCellWidth * (c.inkTo - c.inkFrom))
            << c.what;
        EXPECT_EQ(picture.Count(x, y, x + kCellWidth, y + kLineDots, kInkRgb), kCellWidth * (c.inkTo - c.inkFrom))
            << c.what << ": ink outside its part of the cell";
    }
}

TEST_F(ReceiptImage, NationalSetsAndCodeTablesDrawTheirCharacters) {
    struct Case {
        const char* what;
        const char* table;
        Bytes job;
        char32_t printed;
        char32_t notThis;
    };
    const Case cases[] = {
        {"ESC R 3: U.K. pound at 0x23", "pc437", {0x1B, 'R', 3, 0x23}, U'£', U'#'},
        {"ESC R 2: German section at 0x40", "pc437", {0x1B, 'R', 2, 0x40}, U'§', U'@'},
        {"PC437 0x9C", "pc437", {0x9C}, U'£', U'œ'},
        {"ESC t 16: WPC1252 0x9C", "pc437", {0x1B, 't', 16, 0x9C}, U'œ', U'£'},
        {"ESC t 19: PC858 0xD5", "pc437", {0x1B, 't', 19, 0xD5}, U'€', U'ı'},
        {"PC866 0x80", "pc866", {0x80}, U'А', U'Ç'},
        {"ESC @ restores the power-on table", "pc850", {0x1B, 't', 16, 0x1B, '@', 0x9B}, U'ø', U'›'},
        {"the soft hyphen prints as a hyphen", "wpc1252", {0xAD}, U'-', U' '},
        {"the no-break space prints blank", "wpc1252", {0xA0, 'x'}, U' ', U'-'},
        {"ESC t 1: the printers' katakana has graphics at 0x80", "pc437", {0x1B, 't', 1, 0x80}, U'▁', U' '},
        {"ESC t 39: the printers' ISO 8859-2 has box drawing", "pc437", {0x1B, 't', 39, 0x80}, U'░', U' '},
    };
    for (const Case& c : cases) {
        Picture picture = Draw(c.job, {c.table});
        ASSERT_EQ(layout_.lineTops.size(), 1u) << c.what;
        int x = ColumnLeft(layout_, 0, 0);
        int y = layout_.lineTops[0];
        EXPECT_EQ(CellDiff(picture, x, y, Glyph(c.printed)), "") << c.what;
        EXPECT_NE(CellDiff(picture, x, y, Glyph(c.notThis)), "") << c.what << ": the two glyphs are alike";
    }
}

TEST_F(ReceiptImage, ACharacterNoFontHasIsABox) {
    OpenFonts("");  // no fallback
    // The Korean set's won sign, which the main font lacks.
    ASSERT_EQ(LoadGlyph(*fonts_, U'₩', kCellWidth, kCellHeight), nullptr) << "the main font has a won sign now";
    Picture picture = Draw({0x1B, 'R', 13, 0x5C});
    int x = ColumnLeft(layout_, 0, 0);
    int y = layout_.lineTops[0];
    for (int k = 1; k < 11; ++k) {
        EXPECT_TRUE(picture.Is(x + k, y + 3, kInkRgb) && picture.Is(x + k, y + 20, kInkRgb))
            << "box top/bottom at " << k;
    }
    for (int k = 3; k < 21; ++k) {
        EXPECT_TRUE(picture.Is(x + 1, y + k, kInkRgb) && picture.Is(x + 10, y + k, kInkRgb)) << "box sides at " << k;
    }
    EXPECT_EQ(picture.Count(x + 2, y + 4, x + 10, y + 20, kInkRgb), 0) << "the box is not hollow";
}

TEST_F(ReceiptImage, TheFallbackFontFillsTheCell) {
    if (!LoadGlyph(*fonts_, U'₩', kCellWidth, kCellHeight))
        GTEST_SKIP() << "the fallback font (package xfonts-unifont) is not installed";
    Picture picture = Draw({0x1B, 'R', 13, 0x5C});
    int x = ColumnLeft(layout_, 0, 0);
    int y = layout_.lineTops[0];
    EXPECT_EQ(CellDiff(picture, x, y, Glyph(U'₩')), "");
    // Scaled from 8×16 to the 12×24 cell, the glyph reaches the cell's lower half.
    EXPECT_GT(picture.Count(x, y + 12, x + kCellWidth, y + kCellHeight, kInkRgb), 10);
}

TEST_F(ReceiptImage, WhatThePrinterDoesNotPrintIsRed) {
    // An unknown command, then a code WPC1252 has no character for.
    Picture picture = Draw({'a', 0x1B, 'x', 'b', 0x81, 0x0A}, {"wpc1252"});
    ASSERT_TRUE(layout_.gutter);
    int y = layout_.lineTops[0];
    int left = PaperLeft(layout_, 0);
    // The marker's caret under the line at the command's place, between 'a' and 'b'.
    int at = ColumnLeft(layout_, 0, 1);
    EXPECT_GT(picture.Count(at - 3, y + kCellHeight, at + 4, y + kLineDots, kMarkerRgb), 0);
    // Its text in the gutter.
    EXPECT_GT(picture.Count(left + kPaperDots, y, left + kPaperDots + kGutterDots, y + kLineDots, kMarkerRgb), 20);
    // The code without a character: red in its cell (column 2), no ink.
    int x = ColumnLeft(layout_, 0, 2);
    EXPECT_GT(picture.Count(x, y, x + kCellWidth, y + kCellHeight, kMarkerRgb), 10);
    EXPECT_EQ(picture.Count(x, y, x + kCellWidth, y + kCellHeight, kInkRgb), 0);
    // The characters around them are printed, in ink.
    EXPECT_EQ(CellDiff(picture, ColumnLeft(layout_, 0, 0), y, Glyph(U'a')), "");
    EXPECT_EQ(CellDiff(picture, ColumnLeft(layout_, 0, 1), y, Glyph(U'b')), "");
}

TEST_F(ReceiptImage, ALineClearedByEscAtIsNotPrinted) {
    Picture picture = Draw({'l', 'o', 's', 't', 0x1B, '@', 'k', 0x0A});
    ASSERT_EQ(layout_.lineTops.size(), 2u);
    int y = layout_.lineTops[0];
    int x = ColumnLeft(layout_, 0, 0);
    EXPECT_EQ(picture.Count(x, y, x + 4 * kCellWidth, y + kCellHeight, kInkRgb), 0) << "cleared text in ink";
    EXPECT_GT(picture.Count(x, y, x + 4 * kCellWidth, y + kCellHeight, kMarkerRgb), 20);
    EXPECT_EQ(CellDiff(picture, x, layout_.lineTops[1], Glyph(U'k')), "");
}

TEST_F(ReceiptImage, CutsCrossThePaper) {
    Picture picture = Draw({'a', 0x0A, 0x1D, 'V', 0, 'b', 0x0A, 0x1B, 'i'});
    ASSERT_EQ(layout_.lineTops.size(), 4u);
    int left = PaperLeft(layout_, 0);
    int full = layout_.lineTops[1] + kCutDots / 2;
    EXPECT_EQ(picture.Count(left, full, left + kPaperDots, full + 1, kBackgroundRgb), kPaperDots)
        << "a full cut separates the paper";
    int partial = layout_.lineTops[3] + kCutDots / 2;
    EXPECT_EQ(picture.Count(left, partial, left + kPaperDots, partial + 1, kBackgroundRgb), 0)
        << "a partial cut leaves the paper whole";
    EXPECT_LT(picture.Count(left, partial, left + kPaperDots, partial + 1, kPaperRgb), kPaperDots / 2)
        << "a partial cut is drawn across the paper";
}

TEST_F(ReceiptImage, AnyBytesGiveAnImageAndOverlongPagesAreRefused) {
    // Random jobs, weighted towards the command bytes, all drawn without a failure.
    const uint8_t interesting[] = {0x1B, 0x1D, 'V', 'R', 't', 'd', '@', 'i', 0, 13, 16, 255, 0x0A, 0x81, 0xAD};
    uint32_t seed = 99;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    std::vector<const CodeTable*> tables = {FindCodeTable("pc437"), FindCodeTable("wpc1252")};
    for (int round = 0; round < 100; ++round) {
        Bytes job(next() % 100);
        for (uint8_t& b : job) b = next() % 2 ? interesting[next() % sizeof interesting] : static_cast<uint8_t>(next());
        FILE* out = tmpfile();
        ASSERT_NE(out, nullptr);
        ReceiptImageLayout layout;
        std::string error;
        EXPECT_TRUE(WriteReceiptImage(out, job, tables, *fonts_, layout, error)) << "round " << round << ": " << error;
        fclose(out);
    }

    // ESC d 255 feeds 255 lines: nine of them run past the bound.
    Bytes longJob;
    for (int k = 0; k < 9; ++k) longJob.insert(longJob.end(), {0x1B, 'd', 255});
    std::string error;
    ReceiptImageLayout layout;
    Bytes huge(kMaxImageJobBytes + 1, 0x00);
    struct Refused {
        const char* what;
        const Bytes& job;
        const char* says;
    };
    const Refused refused[] = {{"too long a page", longJob, "the page is"},
                               {"too big a job", huge, "the job is 1048577 bytes"}};
    for (const Refused& r : refused) {
        // A refused image leaves the file that was there as it was.
        Draw({'a'});
        Picture before;
        ASSERT_TRUE(ReadPng(path_, before));
        EXPECT_FALSE(WriteReceiptImageFile(path_, r.job, tables, *fonts_, layout, error)) << r.what;
        EXPECT_NE(error.find(r.says), std::string::npos) << r.what << ": " << error;
        Picture after;
        EXPECT_TRUE(ReadPng(path_, after) && after.rgb == before.rgb) << r.what << ": the old image was touched";
    }
    EXPECT_FALSE(WriteReceiptImageFile("/nonexistent/dir/x.png", {'a'}, tables, *fonts_, layout, error));
    EXPECT_NE(error.find("cannot write /nonexistent/dir/x.png"), std::string::npos) << error;
    // A device that takes no bytes: libpng's write error comes back as a message.
    if (FILE* full = fopen("/dev/full", "wb")) {
        EXPECT_FALSE(WriteReceiptImage(full, {'a'}, tables, *fonts_, layout, error));
        EXPECT_NE(error.find("Write Error"), std::string::npos) << error;
        fclose(full);
    }
}

TEST_F(ReceiptImage, PagesAreBoundedAsTheTextBoundsThem) {
    // The longest page the text shows whole, 2184 lines of 30 dots, is drawn; one line more is
    // refused and measured as paper, whatever the frame around the paper adds to the image.
    struct Case {
        size_t lines;
        bool drawn;
        const char* says;
    };
    const Case cases[] = {{2184, true, ""}, {2185, false, "(65550 dots or more)"}};
    std::vector<const CodeTable*> tables = {FindCodeTable("pc437")};
    for (const Case& c : cases) {
        Bytes job(c.lines, 0x0A);
        std::string shortened;
        FormatReceipts(job, tables, kFontAColumns, &shortened);
        EXPECT_EQ(shortened.empty(), c.drawn) << c.lines << " lines: the text " << shortened;
        FILE* out = tmpfile();
        ASSERT_NE(out, nullptr);
        ReceiptImageLayout layout;
        std::string error;
        EXPECT_EQ(WriteReceiptImage(out, job, tables, *fonts_, layout, error), c.drawn)
            << c.lines << " lines: " << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.lines << " lines: " << error;
        fclose(out);
    }
}

}  // namespace
