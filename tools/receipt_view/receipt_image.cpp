// The receipt image. The page is drawn band by band, one printed line (or cut mark) of every
// strip at a time, and each band is handed to libpng as soon as it is drawn, so memory holds
// one band of pixels whatever the length of the page. The pixels are palette indices.
//
// What each line shows:
//   characters       their glyph, black, in their 12×24 cell of the print line
//   no glyph         a black box in the cell (no installed font has the character)
//   no character     the code's two hex digits, red, in the cell (the table has no character)
//   markers          a red caret under the line where the command came, and the markers'
//                    text, red, in the gutter right of the paper
//   cleared line     its characters red: ESC @ discarded them before they were printed
//   full cut         a gap across the paper: the strip continues as a new piece of paper
//   partial cut      a dashed line across the paper, uncut in the middle
#include "receipt_image.h"

#include "identify.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Palette indices of the image.
enum Colour : uint8_t {
    kBackground,
    kPaper,
    kInk,
    kMarker,
    kCutLine,
    kLabel,
    kColourCount
};

const uint8_t kCutLineRgb[3] = {0x70, 0x70, 0x70};
const uint8_t kLabelRgb[3] = {0x20, 0x20, 0x20};

const int kMarkerColumns = kGutterDots / kCellWidth - 2;                // marker text cells in the gutter
const int kPartialBridgeDots = 64;                                      // what a partial cut leaves uncut
const int kFirstLineTop = kBorderDots + kLabelDots + kPaperTopDots;     // y of the first line
const int kFrameDots = kFirstLineTop + kPaperBottomDots + kBorderDots;  // rows of no line

// One band of the image being drawn: rows of palette indices.
struct Band {
    int width;                    // dots across
    int height;                   // rows in use
    std::vector<uint8_t> pixels;  // width * kLabelDots indices (the tallest band), row by row
};

// Fills the rectangle [x0, x1) × [y0, y1) of the band, clipped to it, with colour.
void Fill(Band& band, int x0, int y0, int x1, int y1, Colour colour) {
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, band.width);
    y1 = std::min(y1, band.height);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) band.pixels[static_cast<size_t>(y) * band.width + x] = colour;
}

// Draws a glyph's inked dots at (x, y) in colour.
void DrawGlyph(Band& band, const GlyphBitmap& glyph, int x, int y, Colour colour) {
    for (int gy = 0; gy < glyph.height; ++gy)
        for (int gx = 0; gx < glyph.width; ++gx)
            if (glyph.dots[gy * glyph.width + gx]) Fill(band, x + gx, y + gy, x + gx + 1, y + gy + 1, colour);
}

// The outline of a box within the 12×24 cell at (x, y): what stands for a glyph no font has.
void DrawBox(Band& band, int x, int y, Colour colour) {
    Fill(band, x + 1, y + 3, x + 11, y + 4, colour);
    Fill(band, x + 1, y + 20, x + 11, y + 21, colour);
    Fill(band, x + 1, y + 3, x + 2, y + 21, colour);
    Fill(band, x + 10, y + 3, x + 11, y + 21, colour);
}

// Draws character c in the 12×24 cell at (x, y), or the box when no font has it.
// The no-break space is a blank and the soft hyphen a hyphen, as printers print them.
void DrawCharacter(Band& band, GlyphFonts& fonts, char32_t c, int x, int y, Colour colour) {
    if (c == U' ' || c == 0x00A0) return;
    if (c == 0x00AD) c = U'-';
    if (const GlyphBitmap* glyph = LoadGlyph(fonts, c, kCellWidth, kCellHeight))
        DrawGlyph(band, *glyph, x, y, colour);
    else
        DrawBox(band, x, y, colour);
}

// Decodes UTF-8 text (as the interpreter writes it: always well formed) into code points.
std::u32string Decode(const std::string& text) {
    std::u32string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = text[i];
        int extra = b < 0x80 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra && i + k < text.size(); ++k) c = (c << 6) | (text[i + k] & 0x3F);
        out += c;
        i += extra + 1;
    }
    return out;
}

// Draws a text line's characters on the paper and its markers as carets and gutter text.
void DrawTextLine(Band& band, GlyphFonts& fonts, const ReceiptLine& line, int paperLeft, bool gutter) {
    int column = 0;
    std::u32string markers;
    for (const LineItem& item : line.items) {
        int x = paperLeft + kPaperMargin + column * kCellWidth;
        if (item.kind == LineItem::Marker) {
            int tip = kCellHeight + 1;  // the caret points up at the place, below the cells
            for (int k = 0; k < 4; ++k) Fill(band, x - k, tip + k, x + k + 1, tip + k + 1, kMarker);
            if (static_cast<int>(markers.size()) <= kMarkerColumns) {  // the rest would not show
                if (!markers.empty()) markers += U' ';
                markers += Decode(MarkerText(line, item));
            }
            continue;
        }
        if (item.kind == LineItem::Character) {
            DrawCharacter(band, fonts, item.character, x, 0, line.cleared ? kMarker : kInk);
        } else {
            const char* digits = "0123456789ABCDEF";
            const GlyphBitmap* high = LoadGlyph(fonts, static_cast<unsigned char>(digits[item.code >> 4]),
                                                kCellWidth / 2, kCellHeight / 2);
            const GlyphBitmap* low = LoadGlyph(fonts, static_cast<unsigned char>(digits[item.code & 15]),
                                               kCellWidth / 2, kCellHeight / 2);
            if (high && low) {
                DrawGlyph(band, *high, x, kCellHeight / 4, kMarker);
                DrawGlyph(band, *low, x + kCellWidth / 2, kCellHeight / 4, kMarker);
            } else {
                DrawBox(band, x, 0, kMarker);
            }
        }
        ++column;
    }
    if (!gutter || markers.empty()) return;
    if (static_cast<int>(markers.size()) > kMarkerColumns) {
        markers.resize(kMarkerColumns - 1);
        markers += U'…';
    }
    int x = paperLeft + kPaperDots + kCellWidth;
    for (char32_t c : markers) {
        DrawCharacter(band, fonts, c, x, 0, kMarker);
        x += kCellWidth;
    }
}

// Draws a cut mark across the paper of a strip.
void DrawCut(Band& band, LineKind kind, int paperLeft) {
    int middle = band.height / 2;
    if (kind == LineKind::FullCut) {
        Fill(band, paperLeft, middle - 3, paperLeft + kPaperDots, middle + 3, kBackground);
        return;
    }
    int bridgeLeft = paperLeft + (kPaperDots - kPartialBridgeDots) / 2;
    for (int x = paperLeft; x < paperLeft + kPaperDots; x += 12) {
        int end = std::min(x + 8, paperLeft + kPaperDots);
        if (end > bridgeLeft && x < bridgeLeft + kPartialBridgeDots) continue;
        Fill(band, x, middle - 1, end, middle + 1, kCutLine);
    }
}

// The PNG being written and the message of its last error.
struct PngWriter {
    png_structp png = nullptr;  // libpng's write state
    png_infop info = nullptr;   // the image header
    char message[200] = "";     // what libpng last reported as an error
};

// libpng's error handler: keeps the message and jumps back to the call that failed.
void OnPngError(png_structp png, png_const_charp message) {
    PngWriter* writer = static_cast<PngWriter*>(png_get_error_ptr(png));
    std::snprintf(writer->message, sizeof writer->message, "%s", message);
    png_longjmp(png, 1);
}

// libpng's warnings concern reading; the writer has nothing to show for them.
void OnPngWarning(png_structp, png_const_charp) {}

// Each libpng call that can fail runs in a function of its own that holds no C++ object, so
// that libpng's jump back on an error skips no destructor.

// Writes the header: an 8-bit palette image of width×height.
bool PngStart(PngWriter& w, FILE* out, int width, int height, png_color* palette, int colours) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_init_io(w.png, out);
    png_set_IHDR(w.png, w.info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(w.png, w.info, palette, colours);
    png_set_pHYs(w.png, w.info, 7992, 7992, PNG_RESOLUTION_METER);  // 203 dots per inch
    png_write_info(w.png, w.info);
    return true;
}

// Writes count rows of palette indices.
bool PngRows(PngWriter& w, png_bytepp rows, int count) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_rows(w.png, rows, count);
    return true;
}

// Ends the image.
bool PngEnd(PngWriter& w) {
    if (setjmp(png_jmpbuf(w.png))) return false;
    png_write_end(w.png, w.info);
    return true;
}

// Writes the rows of a band.
bool WriteBand(PngWriter& w, Band& band) {
    std::vector<png_bytep> rows(band.height);
    for (int y = 0; y < band.height; ++y) rows[y] = &band.pixels[static_cast<size_t>(y) * band.width];
    return PngRows(w, rows.data(), band.height);
}

// Draws the image band by band into the writer.
bool DrawImage(PngWriter& w, FILE* out, const std::vector<std::vector<ReceiptLine>>& receipts,
               const std::vector<const CodeTable*>& tables, GlyphFonts& fonts, const ReceiptImageLayout& layout) {
    png_color palette[kColourCount];
    const uint8_t* rgb[kColourCount] = {kBackgroundRgb, kPaperRgb, kInkRgb, kMarkerRgb, kCutLineRgb, kLabelRgb};
    for (int c = 0; c < kColourCount; ++c) palette[c] = png_color{rgb[c][0], rgb[c][1], rgb[c][2]};
    if (!PngStart(w, out, layout.width, layout.height, palette, kColourCount)) return false;

    Band band{layout.width, 0, std::vector<uint8_t>(static_cast<size_t>(layout.width) * kLabelDots)};
    auto background = [&](int height) {
        band.height = height;
        Fill(band, 0, 0, band.width, height, kBackground);
    };
    auto paper = [&]() {
        for (int s = 0; s < layout.strips; ++s)
            Fill(band, PaperLeft(layout, s), 0, PaperLeft(layout, s) + kPaperDots, band.height, kPaper);
    };

    background(kBorderDots);
    if (!WriteBand(w, band)) return false;
    background(kLabelDots);
    for (int s = 0; s < layout.strips; ++s) {
        int x = PaperLeft(layout, s);
        for (char32_t c : Decode(tables[s]->name)) {
            DrawCharacter(band, fonts, c, x, 4, kLabel);
            x += kCellWidth;
        }
    }
    if (!WriteBand(w, band)) return false;
    background(kPaperTopDots);
    paper();
    if (!WriteBand(w, band)) return false;
    for (size_t row = 0; row < layout.lineTops.size(); ++row) {
        background(layout.lineDots[row]);
        paper();
        for (int s = 0; s < layout.strips; ++s) {
            if (row >= receipts[s].size()) continue;
            const ReceiptLine& line = receipts[s][row];
            if (line.kind == LineKind::Text)
                DrawTextLine(band, fonts, line, PaperLeft(layout, s), layout.gutter);
            else
                DrawCut(band, line.kind, PaperLeft(layout, s));
        }
        if (!WriteBand(w, band)) return false;
    }
    background(kPaperBottomDots);
    paper();
    if (!WriteBand(w, band)) return false;
    background(kBorderDots);
    if (!WriteBand(w, band)) return false;
    return PngEnd(w);
}

}  // namespace

ReceiptImageLayout LayOutReceiptImage(const std::vector<std::vector<ReceiptLine>>& receipts) {
    ReceiptImageLayout layout;
    layout.strips = static_cast<int>(receipts.size());
    size_t rows = 0;
    for (const std::vector<ReceiptLine>& lines : receipts) {
        rows = std::max(rows, lines.size());
        for (const ReceiptLine& line : lines)
            for (const LineItem& item : line.items)
                if (item.kind == LineItem::Marker) layout.gutter = true;
    }
    layout.stripWidth = kPaperDots + (layout.gutter ? kGutterDots : 0);
    layout.width = kBorderDots + layout.strips * (layout.stripWidth + kBorderDots);
    long long y = kFirstLineTop;
    for (size_t row = 0; row < rows; ++row) {
        int dots = RowDots(receipts, row);
        if (y - kFirstLineTop <= kMaxImageDots) {  // past the bound only the height is still counted
            layout.lineTops.push_back(static_cast<int>(y));
            layout.lineDots.push_back(dots);
        }
        y += dots;
    }
    y += kPaperBottomDots + kBorderDots;
    layout.height = static_cast<int>(std::min<long long>(y, 1LL << 30));
    return layout;
}

int PaperLeft(const ReceiptImageLayout& layout, int strip) {
    return kBorderDots + strip * (layout.stripWidth + kBorderDots);
}

int ColumnLeft(const ReceiptImageLayout& layout, int strip, int column) {
    return PaperLeft(layout, strip) + kPaperMargin + column * kCellWidth;
}

bool WriteReceiptImage(FILE* out, const std::vector<uint8_t>& job, const std::vector<const CodeTable*>& tables,
                       GlyphFonts& fonts, ReceiptImageLayout& layout, std::string& error) {
    if (tables.empty() || tables.size() > static_cast<size_t>(kMaxImageTables)) {
        error = "an image holds 1 to " + std::to_string(kMaxImageTables) + " code tables side by side";
        return false;
    }
    if (job.size() > kMaxImageJobBytes) {
        error = "the job is " + std::to_string(job.size()) + " bytes; images are drawn of jobs up to " +
                std::to_string(kMaxImageJobBytes) + " bytes";
        return false;
    }
    std::vector<std::vector<ReceiptLine>> receipts;
    for (const CodeTable* table : tables) receipts.push_back(RenderReceipt(job, *table, kFontAColumns, kMaxPageLines));
    layout = LayOutReceiptImage(receipts);
    // The bound is on the printed lines, as in the text view; the frame around them is not paper
    // the printer feeds.
    int pageDots = layout.height - kFrameDots;
    if (pageDots > kMaxImageDots) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "the page is %.1f m of paper (%d dots or more); images are drawn of pages up to %.1f m (%d dots)",
                      pageDots * 0.0254 / 203, pageDots, kMaxImageDots * 0.0254 / 203, kMaxImageDots);
        error = text;
        return false;
    }

    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, OnPngError, OnPngWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
    bool ok = w.png && w.info && DrawImage(w, out, receipts, tables, fonts, layout);
    if (!ok) error = w.png && w.info ? std::string("PNG: ") + w.message : "PNG: out of memory";
    png_destroy_write_struct(&w.png, &w.info);
    if (ok && std::fflush(out) != 0) {
        error = std::string("PNG: Write Error: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool WriteCodeChart(FILE* out, const CodeTable& table, GlyphFonts& fonts, std::string& error) {
    const int columns = 16, rows = (256 - 32) / columns;
    const int width = 2 * kBorderDots + columns * kChartCellDots + 1;
    const int gridTop = kBorderDots + kLabelDots;
    const int height = gridTop + rows * kChartCellDots + 1 + kBorderDots;
    Band band{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height)};
    Fill(band, 0, 0, width, height, kBackground);
    Fill(band, kBorderDots, gridTop, width - kBorderDots, gridTop + rows * kChartCellDots + 1, kPaper);

    std::string label = std::string(table.name) +
                        (table.selector >= 0 ? "  ESC t " + std::to_string(table.selector) : std::string()) + "  " +
                        table.description + "  (U.K. set)";
    int x = kBorderDots;
    for (char32_t c : Decode(label)) {
        if (x + kCellWidth > width - kBorderDots) break;
        DrawCharacter(band, fonts, c, x, kBorderDots + 4, kLabel);
        x += kCellWidth;
    }
    const char* digits = "0123456789ABCDEF";
    auto smallText = [&](const std::string& text, int left, int top, Colour colour) {
        for (char d : text) {
            const GlyphBitmap* glyph = LoadGlyph(fonts, static_cast<unsigned char>(d), kCellWidth / 2, kCellHeight / 2);
            if (glyph) DrawGlyph(band, *glyph, left, top, colour);
            left += kCellWidth / 2;
        }
    };
    for (int code = 32; code < 256; ++code) {
        int left = kBorderDots + (code % columns) * kChartCellDots;
        int top = gridTop + (code / columns - 2) * kChartCellDots;
        Fill(band, left, top, left + kChartCellDots + 1, top + 1, kCutLine);
        Fill(band, left, top + kChartCellDots, left + kChartCellDots + 1, top + kChartCellDots + 1, kCutLine);
        Fill(band, left, top, left + 1, top + kChartCellDots + 1, kCutLine);
        Fill(band, left + kChartCellDots, top, left + kChartCellDots + 1, top + kChartCellDots + 1, kCutLine);
        int glyphLeft = left + (kChartCellDots - kCellWidth) / 2;
        char32_t c = PageCharacter(table, code);
        if (c != 0) {
            DrawCharacter(band, fonts, c, glyphLeft, top + 3, kInk);
        } else {
            std::string hex = {digits[code >> 4], digits[code & 15]};
            smallText(hex, glyphLeft, top + 3 + kCellHeight / 4, kMarker);
        }
        std::string number = std::to_string(code);
        smallText(number, left + (kChartCellDots - static_cast<int>(number.size()) * kCellWidth / 2) / 2,
                  top + kChartCellDots - kCellHeight / 2 - 5, kLabel);
    }

    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, OnPngError, OnPngWarning);
    if (w.png) w.info = png_create_info_struct(w.png);
    bool ok = false;
    if (w.png && w.info) {
        png_color palette[kColourCount];
        const uint8_t* rgb[kColourCount] = {kBackgroundRgb, kPaperRgb, kInkRgb, kMarkerRgb, kCutLineRgb, kLabelRgb};
        for (int c = 0; c < kColourCount; ++c) palette[c] = png_color{rgb[c][0], rgb[c][1], rgb[c][2]};
        ok = PngStart(w, out, width, height, palette, kColourCount) && WriteBand(w, band) && PngEnd(w);
        if (!ok) error = std::string("PNG: ") + w.message;
    } else {
        error = "PNG: out of memory";
    }
    png_destroy_write_struct(&w.png, &w.info);
    if (ok && std::fflush(out) != 0) {
        error = std::string("PNG: Write Error: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}

namespace {

// Writes an image into the file at path with draw, never through a symbolic link: a regular
// file (or a new one) is written under a temporary name beside it and renamed into place once
// whole, so that a failure leaves the file that was there before; a pipe or character device
// named directly is written as it is. A symbolic link at path, a block device, a directory
// or anything else is refused and left untouched.
bool WriteImageFile(const std::string& path, bool (*draw)(FILE*, const void*, std::string&), const void* what,
                    std::string& error) {
    struct stat status;
    bool exists = lstat(path.c_str(), &status) == 0;
    if (exists && S_ISLNK(status.st_mode)) {
        error = "cannot write " + path + ": it is a symbolic link; name the file itself";
        return false;
    }
    if (exists && !S_ISREG(status.st_mode) && !S_ISFIFO(status.st_mode) && !S_ISCHR(status.st_mode)) {
        error = "cannot write " + path + ": " +
                (S_ISDIR(status.st_mode)   ? "it is a folder"
                 : S_ISBLK(status.st_mode) ? "it is a block device"
                                           : "it is not a file");
        return false;
    }
    bool direct = exists && !S_ISREG(status.st_mode);
    std::string temporary = path + ".XXXXXX";
    FILE* out = nullptr;
    if (direct) {
        int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        struct stat opened;
        // What was opened must still be the pipe or character device looked at above.
        if (fd >= 0 && (fstat(fd, &opened) != 0 || (!S_ISFIFO(opened.st_mode) && !S_ISCHR(opened.st_mode)) ||
                        opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)) {
            close(fd);
            fd = -1;
            errno = EPERM;
        }
        if (fd >= 0) {
            out = fdopen(fd, "wb");
            if (!out) close(fd);
        }
    } else {
        int fd = mkstemp(&temporary[0]);
        if (fd >= 0) {
            mode_t mask = umask(0);
            umask(mask);
            fchmod(fd, 0666 & ~mask);
            out = fdopen(fd, "wb");
            if (!out) {
                close(fd);
                unlink(temporary.c_str());
            }
        }
    }
    if (!out) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    errno = 0;
    bool ok = draw(out, what, error);
    int writeError = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        writeError = errno;
    }
    // rename replaces whatever is at path by the new file and follows no link there.
    if (ok && !direct && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        writeError = errno;
        error.clear();
    }
    if (!ok) {
        if (error.empty() || error.rfind("PNG: Write Error", 0) == 0)
            error = "cannot write " + path + ": " + std::strerror(writeError ? writeError : EIO);
        if (!direct) unlink(temporary.c_str());
    }
    return ok;
}

// What WriteReceiptImageFile hands to WriteImageFile.
struct ReceiptImageJob {
    const std::vector<uint8_t>* job;              // the job to draw
    const std::vector<const CodeTable*>* tables;  // its tables
    GlyphFonts* fonts;                            // the fonts
    ReceiptImageLayout* layout;                   // filled with what was drawn
};

// Draws a receipt image for WriteImageFile.
bool DrawReceiptImage(FILE* out, const void* what, std::string& error) {
    const ReceiptImageJob& r = *static_cast<const ReceiptImageJob*>(what);
    return WriteReceiptImage(out, *r.job, *r.tables, *r.fonts, *r.layout, error);
}

// What WriteCodeChartFile hands to WriteImageFile.
struct ChartJob {
    const CodeTable* table;  // the table to draw
    GlyphFonts* fonts;       // the fonts
};

// Draws a chart for WriteImageFile.
bool DrawChart(FILE* out, const void* what, std::string& error) {
    const ChartJob& c = *static_cast<const ChartJob*>(what);
    return WriteCodeChart(out, *c.table, *c.fonts, error);
}

}  // namespace

bool WriteReceiptImageFile(const std::string& path, const std::vector<uint8_t>& job,
                           const std::vector<const CodeTable*>& tables, GlyphFonts& fonts, ReceiptImageLayout& layout,
                           std::string& error) {
    ReceiptImageJob what{&job, &tables, &fonts, &layout};
    return WriteImageFile(path, DrawReceiptImage, &what, error);
}

bool WriteCodeChartFile(const std::string& path, const CodeTable& table, GlyphFonts& fonts, std::string& error) {
    ChartJob what{&table, &fonts};
    return WriteImageFile(path, DrawChart, &what, error);
}
