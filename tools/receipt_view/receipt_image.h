// The receipt image: a captured job drawn as the strip of thermal paper an 80 mm receipt
// printer prints at 203 dpi, one strip per code table side by side, written as a PNG file.
// It draws the lines of the same interpreter the text view shows (RenderReceipt).
#pragma once

#include "glyphs.h"
#include "receipt.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The paper and its print line, in printer dots (203 dpi); lines are kLineDots high and cut
// marks kCutDots (receipt.h).
const int kCellWidth = 12;  // font A character cell
const int kCellHeight = 24;
const int kPaperDots = 640;                              // 80 mm paper
const int kPrintDots = kFontAColumns * kCellWidth;       // 576-dot print line
const int kPaperMargin = (kPaperDots - kPrintDots) / 2;  // unprinted edge each side
const int kPaperTopDots = 24;                            // blank paper above the first line
const int kPaperBottomDots = 24;                         // blank paper below the last line
// Around the paper.
const int kBorderDots = 24;   // background around the image and between the strips
const int kLabelDots = 36;    // band above each strip holding the code table's name
const int kGutterDots = 360;  // band right of each strip listing a line's markers, there
                              // only when some line has a marker
// Bounds: pages longer than this many dots (about 8.2 m of paper) and jobs of more than this
// many bytes are refused, and no more than this many tables are drawn side by side. With them
// an image takes at most about 30 MB per table however its job is made (the interpreted lines;
// the pixels are one band of lines at a time).
const int kMaxImageDots = kMaxPageDots;
const size_t kMaxImageJobBytes = 1 << 20;
const int kMaxImageTables = 9;

// Colours of the image (RGB): outside the paper, the paper, the printed dots, and what the
// printer does not print but the viewer shows (markers, codes with no character).
const uint8_t kBackgroundRgb[3] = {0xB8, 0xB8, 0xB8};
const uint8_t kPaperRgb[3] = {0xFF, 0xFF, 0xFF};
const uint8_t kInkRgb[3] = {0x00, 0x00, 0x00};
const uint8_t kMarkerRgb[3] = {0xD0, 0x10, 0x10};

// Where everything of an image lies.
struct ReceiptImageLayout {
    int width = 0;              // dots across the image
    int height = 0;             // dots down the image
    int strips = 0;             // code tables side by side
    int stripWidth = 0;         // one strip's paper and, when present, its marker gutter
    bool gutter = false;        // some line has a marker
    std::vector<int> lineTops;  // y of each printed line or cut mark, the same in every strip
    std::vector<int> lineDots;  // the height of each: kLineDots, or kCutDots for a cut
};

// The layout of the image of the per-table lines (one vector per strip, as RenderReceipt
// gives them with kFontAColumns columns).
ReceiptImageLayout LayOutReceiptImage(const std::vector<std::vector<ReceiptLine>>& receipts);

// The x of the left edge of strip s's paper, and of column c of its print line.
int PaperLeft(const ReceiptImageLayout& layout, int strip);
int ColumnLeft(const ReceiptImageLayout& layout, int strip, int column);

// Draws the job under each table (one strip each, left to right) and writes it as a PNG to
// out; false with a message in error when the page is too long, there are too many tables,
// or the writing fails. Fills layout with what it drew.
bool WriteReceiptImage(FILE* out, const std::vector<uint8_t>& job, const std::vector<const CodeTable*>& tables,
                       GlyphFonts& fonts, ReceiptImageLayout& layout, std::string& error);

// The same into the file at path, which is replaced only by a whole image: after a failure
// it is as it was. No symbolic link is followed: a link at path is refused and its target left
// untouched; a pipe or character device named directly is written to, a block device never.
bool WriteReceiptImageFile(const std::string& path, const std::vector<uint8_t>& job,
                           const std::vector<const CodeTable*>& tables, GlyphFonts& fonts, ReceiptImageLayout& layout,
                           std::string& error);

// A code chart: the cells of codes 32 to 255 of one table, 16 to a row, each with the
// character the test page prints there (under the U.K. national set, as the page selects it)
// and the code's decimal number, in the font and colours of the receipt image; a code the
// table has no character for shows its hex value in red.
const int kChartCellDots = 48;  // a square cell of the chart

// Draws table's chart as a PNG to out; false with a message in error when writing fails.
bool WriteCodeChart(FILE* out, const CodeTable& table, GlyphFonts& fonts, std::string& error);

// The same into the file at path, written as WriteReceiptImageFile writes.
bool WriteCodeChartFile(const std::string& path, const CodeTable& table, GlyphFonts& fonts, std::string& error);
