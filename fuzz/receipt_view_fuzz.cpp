// Fuzz target: the receipt viewer, over any job bytes, under every code table it knows and any
// number of columns.
//
// Input: one byte choosing the tables, one choosing the columns, then the job. Properties
// checked:
//   - every printed line is valid UTF-8 with no control character (C0, DEL or C1): a captured
//     job shown in a terminal can never move the cursor, change colours or send the terminal
//     a command;
//   - side by side, every row of the framed columns is equally wide, so the frames line up;
//   - so each line's width is the number of characters it shows: the frame pads a line by its
//     width, and a line whose width is wrong makes its row stand out from the frame's rules;
//   - every ESC/POS command is measured within the bytes there are, and every image, barcode
//     and symbol keeps no more dots than the print line shows (its lengths were checked before
//     anything was kept), and every printed cell lies on the print line.
#include "fuzz/fuzz_check.h"
#include "tools/receipt_view/escpos_commands.h"
#include "tools/receipt_view/receipt.h"

#include <string>
#include <vector>

namespace {

// The tables the viewer knows, found through its selectors and names.
std::vector<const CodeTable*> KnownTables() {
    std::vector<const CodeTable*> tables;
    auto add = [&tables](const CodeTable* t) {
        if (!t) return;
        for (const CodeTable* have : tables)
            if (have == t) return;
        tables.push_back(t);
    };
    for (int n = 0; n < 256; ++n) add(CodeTableBySelector(n));
    std::string names = CodeTableNames();
    size_t start = 0;
    while (start <= names.size()) {
        size_t comma = names.find(',', start);
        std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        while (!name.empty() && name[0] == ' ') name.erase(0, 1);
        add(FindCodeTable(name));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return tables;
}

// Counts the code points of the n bytes of valid UTF-8 text at text, which hold no control
// character; fails the check on anything else.
int CheckedCells(const char* text, size_t n) {
    int cells = 0;
    size_t k = 0;
    while (k < n) {
        uint8_t b = static_cast<uint8_t>(text[k]);
        size_t len = b < 0x80                   ? 1
                     : (b >= 0xC2 && b <= 0xDF) ? 2
                     : (b >= 0xE0 && b <= 0xEF) ? 3
                     : (b >= 0xF0 && b <= 0xF4) ? 4
                                                : 0;
        FUZZ_CHECK(len > 0 && k + len <= n, "invalid UTF-8 lead byte 0x%02X at %zu", b, k);
        uint32_t cp = len == 1 ? b : (b & (0x7F >> len));
        for (size_t j = 1; j < len; ++j) {
            uint8_t c = static_cast<uint8_t>(text[k + j]);
            FUZZ_CHECK((c & 0xC0) == 0x80, "invalid UTF-8 continuation at %zu", k + j);
            cp = (cp << 6) | (c & 0x3F);
        }
        bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
        FUZZ_CHECK(!control, "control character U+%04X in the output at %zu", cp, k);
        ++cells;
        k += len;
    }
    return cells;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<const CodeTable*> tables = KnownTables();
    FUZZ_CHECK(!tables.empty(), "the viewer knows no code table");
    if (size < 2) return 0;
    unsigned choice = data[0];
    static const int kColumns[] = {0, 1, 2, 3, 32, 42, 48, 64};
    int columns = kColumns[data[1] % (sizeof kColumns / sizeof kColumns[0])];
    std::vector<uint8_t> job(data + 2, data + size);

    for (size_t k = 0; k < job.size(); ++k) {
        if (job[k] != 0x1B && job[k] != 0x1D && job[k] != 0x1C && job[k] != 0x10) continue;
        CommandMatch match = EscPos_Match(&job[k], job.size() - k);
        FUZZ_CHECK(match.length >= 1 && match.length <= job.size() - k, "a command of %zu bytes where %zu are left",
                   match.length, job.size() - k);
    }
    const CodeTable& table = *tables[choice % tables.size()];
    int lineDots = (columns < 1 ? 1 : columns) * kFontCellWidth[0];
    for (const ReceiptLine& line : RenderReceipt(job, table, columns, kMaxPageLines, kMaxLineMarkerCells)) {
        if (line.graphic && line.graphic->symbology == Symbology::None) {
            const Graphic& g = *line.graphic;
            FUZZ_CHECK(g.width <= lineDots && g.height <= kMaxPageDots, "an image of %dx%d dots on a %d-dot line",
                       g.width, g.height, lineDots);
            FUZZ_CHECK(g.bits.size() == static_cast<size_t>((g.width + 7) / 8) * g.height, "an image keeps %zu bytes",
                       g.bits.size());
        }
        for (const LineItem& item : line.items)
            FUZZ_CHECK(item.kind == LineItem::Marker || (item.x >= 0 && item.x < lineDots), "a cell at %d of %d dots",
                       item.x, lineDots);
    }
    std::vector<const CodeTable*> shown = {&table};
    if (choice & 0x80) shown.push_back(tables[(choice / 2) % tables.size()]);
    std::string text = FormatReceipts(job, shown, columns);
    FUZZ_CHECK(!text.empty() && text.back() == '\n', "the framed receipts do not end in a line end");
    // Row 0 is the labels; every row from the top frame to the bottom frame is equally wide.
    int rowWidth = -1;
    size_t start = 0;
    for (int row = 0; start < text.size(); ++row) {
        size_t end = text.find('\n', start);
        int cells = CheckedCells(text.data() + start, end - start);
        if (row == 1) rowWidth = cells;
        FUZZ_CHECK(row <= 1 || cells == rowWidth, "a framed row of %d characters among rows of %d", cells, rowWidth);
        start = end + 1;
    }
    return 0;
}
