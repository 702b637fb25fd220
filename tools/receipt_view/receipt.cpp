// The receipt viewer's interpreter. It follows the printer through the job byte by byte:
// characters go into the line buffer (wrapping when the line is full), LF prints the line,
// and the commands the viewer knows change its state or draw a cut mark. Whatever it does not
// know is shown in the line as a marker, so that no byte of the job goes unseen. Each printed
// line keeps its items (characters, codes without a character, markers) beside its text: the
// text view shows the text, the image draws the items.
//
// Markers:
//   [ESC x], [GS x], [ESC R 0x20] ... a command the viewer does not interpret (or a known
//                                     command with a value it does not know)
//   ⟨1B⟩, ⟨81⟩ ...                    a control byte it does not interpret, or a character code
//                                     for which the code table has no character
//   [… 312 more markers]              markers past the room a line gives them (when bounded)
#include "receipt.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

// What ESC R n selects: for each n, the characters printed for the twelve codes above.
const char32_t kNationalSets[kNationalSetCount][12] = {
    // 0x23  0x24    0x40    0x5B    0x5C    0x5D    0x5E    0x60    0x7B    0x7C    0x7D    0x7E
    {U'#', U'$', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // 0 U.S.A.
    {U'#', U'$', U'à', U'°', U'ç', U'§', U'^', U'`', U'é', U'ù', U'è', U'¨'},   // 1 France
    {U'#', U'$', U'§', U'Ä', U'Ö', U'Ü', U'^', U'`', U'ä', U'ö', U'ü', U'ß'},   // 2 Germany
    {U'£', U'$', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // 3 U.K.
    {U'#', U'$', U'@', U'Æ', U'Ø', U'Å', U'^', U'`', U'æ', U'ø', U'å', U'~'},   // 4 Denmark I
    {U'#', U'¤', U'É', U'Ä', U'Ö', U'Å', U'Ü', U'é', U'ä', U'ö', U'å', U'ü'},   // 5 Sweden
    {U'#', U'$', U'@', U'°', U'\\', U'é', U'^', U'ù', U'à', U'ò', U'è', U'ì'},  // 6 Italy
    {U'₧', U'$', U'@', U'¡', U'Ñ', U'¿', U'^', U'`', U'¨', U'ñ', U'}', U'~'},   // 7 Spain I
    {U'#', U'$', U'@', U'[', U'¥', U']', U'^', U'`', U'{', U'|', U'}', U'~'},   // 8 Japan
    {U'#', U'¤', U'É', U'Æ', U'Ø', U'Å', U'Ü', U'é', U'æ', U'ø', U'å', U'ü'},   // 9 Norway
    {U'#', U'$', U'É', U'Æ', U'Ø', U'Å', U'Ü', U'é', U'æ', U'ø', U'å', U'ü'},   // 10 Denmark II
    {U'#', U'$', U'á', U'¡', U'Ñ', U'¿', U'é', U'`', U'í', U'ñ', U'ó', U'ú'},   // 11 Spain II
    {U'#', U'$', U'á', U'¡', U'Ñ', U'¿', U'é', U'ü', U'í', U'ñ', U'ó', U'ú'},   // 12 Latin America
    {U'#', U'$', U'@', U'[', U'₩', U']', U'^', U'`', U'{', U'|', U'}', U'~'},   // 13 Korea
    {U'#', U'$', U'Ž', U'Š', U'Đ', U'Ć', U'Č', U'ž', U'š', U'đ', U'ć', U'č'},   // 14 Slovenia/Croatia
    {U'#', U'¥', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // 15 China
    {U'#', U'₫', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // 16 Vietnam
    {U'#', U'$', U'@', U'[', U'\\', U']', U'^', U'`', U'{', U'|', U'}', U'~'},  // 17 Arabia
};

// The names of the national sets, by n.
const char* const kNationalSetNames[kNationalSetCount] = {
    "U.S.A.", "France",     "Germany",  "U.K.",          "Denmark I", "Sweden",           "Italy", "Spain I", "Japan",
    "Norway", "Denmark II", "Spain II", "Latin America", "Korea",     "Slovenia/Croatia", "China", "Vietnam", "Arabia"};

const uint8_t kLf = 0x0A;
const uint8_t kCr = 0x0D;
const uint8_t kEsc = 0x1B;
const uint8_t kGs = 0x1D;

// Terminal cells taken by UTF-8 text in which every code point is one cell wide (all the
// characters of the tables and markers are).
int CellWidth(const std::string& text) {
    int cells = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++cells;
    return cells;
}

// Two upper-case hex digits for a byte.
std::string Hex(uint8_t b) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", b);
    return text;
}

// A command byte as shown in a marker: the character itself when printable, else 0xNN.
std::string CommandByte(uint8_t b) {
    if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
    return "0x" + Hex(b);
}

// The interpreter's state while it walks through one job.
struct Printer {
    const CodeTable* startTable;       // the power-on table, restored by ESC @
    const CodeTable* table;            // the table in force
    int nationalSet;                   // the international character set in force (ESC R n)
    int columns;                       // characters per printed line
    ReceiptLine line;                  // the line buffer: what is not printed yet
    int used;                          // characters in the line buffer (markers of commands not counted)
    std::vector<ReceiptLine> printed;  // the lines printed so far
    int maxMarkerCells;                // the room a line gives its markers, in cells
    int64_t markerCells;               // cells of markers the line buffer shows
    size_t hiddenMarkers;              // markers past the room since the last item shown
};

// Appends an item to the line buffer, with its text.
void AddItem(Printer& p, const LineItem& item, const std::string& text) {
    p.line.text += text;
    p.line.width += CellWidth(text);
    p.line.items.push_back(item);
}

// Appends a marker item with the given text, whatever room the line has left.
void ShowMarker(Printer& p, const std::string& marker) {
    LineItem item;
    item.kind = LineItem::Marker;
    item.markerAt = static_cast<uint32_t>(p.line.text.size());
    item.markerLength = static_cast<uint16_t>(marker.size());
    AddItem(p, item, marker);
}

// Shows the markers held back since the room ran out as one marker that counts them.
void ShowHiddenMarkers(Printer& p) {
    if (p.hiddenMarkers == 0) return;
    ShowMarker(p,
               "[… " + std::to_string(p.hiddenMarkers) + (p.hiddenMarkers == 1 ? " more marker]" : " more markers]"));
    p.hiddenMarkers = 0;
}

// True when the line buffer has something to print: text, or markers held back.
bool LinePending(const Printer& p) { return p.line.width > 0 || p.hiddenMarkers > 0; }

// Prints the line buffer (empty or not) and starts a new line.
void PrintLine(Printer& p) {
    ShowHiddenMarkers(p);
    p.printed.push_back(std::move(p.line));
    p.line = ReceiptLine();
    p.used = 0;
    p.markerCells = 0;
}

// The terminal text of a character or no-character item.
std::string ItemText(const LineItem& item) {
    std::string text;
    switch (item.kind) {
    case LineItem::Character:
        if (item.character == 0x00AD)
            text = "-";  // the soft hyphen prints as a hyphen; terminals would show nothing
        else
            AppendUtf8(text, item.character);
        break;
    case LineItem::NoCharacter:
        text = "⟨" + Hex(item.code) + "⟩";
        break;
    case LineItem::Marker:
        break;
    }
    return text;
}

// A marker for something the viewer shows but does not print as a character; only counted
// once the line's markers have filled their room.
void AddMarker(Printer& p, const std::string& marker) {
    if (p.markerCells >= p.maxMarkerCells) {
        ++p.hiddenMarkers;
        return;
    }
    p.markerCells += CellWidth(marker);
    ShowMarker(p, marker);
}

// One printed character (0: the table has none for the code): wraps first when the line is full.
void AddCharacter(Printer& p, char32_t c, uint8_t code) {
    if (p.used >= p.columns) PrintLine(p);
    ShowHiddenMarkers(p);
    LineItem item;
    item.kind = c == 0 ? LineItem::NoCharacter : LineItem::Character;
    item.character = c;
    item.code = code;
    AddItem(p, item, ItemText(item));
    ++p.used;
}

// Prints what is pending, then a cut mark across the paper.
void AddCut(Printer& p, bool partial) {
    if (p.used > 0 || LinePending(p)) PrintLine(p);
    std::string label = partial ? " partial cut " : " cut ";
    char fill = partial ? '-' : '=';
    int width = std::max(p.columns, static_cast<int>(label.size()));
    int left = (width - static_cast<int>(label.size())) / 2;
    int right = width - static_cast<int>(label.size()) - left;
    ReceiptLine cut;
    cut.text = std::string(left, fill) + label + std::string(right, fill);
    cut.width = width;
    cut.kind = partial ? LineKind::PartialCut : LineKind::FullCut;
    p.printed.push_back(cut);
}

// The character printed for a code from 0x20 up under the current settings; 0 for none.
char32_t CharacterFor(const Printer& p, uint8_t b) { return PrintedCharacter(*p.table, p.nationalSet, b); }

// ESC followed by the bytes from job[i]; returns the index of the first byte after the command.
size_t Escape(Printer& p, const std::vector<uint8_t>& job, size_t i) {
    if (i >= job.size()) {
        AddMarker(p, "[ESC]");
        return i;
    }
    uint8_t command = job[i++];
    bool hasValue = i < job.size();
    uint8_t n = hasValue ? job[i] : 0;
    switch (command) {
    case '@':  // initialise: the line buffer is cleared and the settings return to power-on
        if (LinePending(p)) {
            ShowHiddenMarkers(p);
            ShowMarker(p, "[cleared by ESC @]");  // shown whatever room is left
            p.line.cleared = true;
            PrintLine(p);
        }
        p.table = p.startTable;
        p.nationalSet = 0;
        return i;
    case 'R':
        if (!hasValue) break;
        if (n < kNationalSetCount)
            p.nationalSet = n;
        else
            AddMarker(p, "[ESC R 0x" + Hex(n) + "]");
        return i + 1;
    case 't':
        if (!hasValue) break;
        if (const CodeTable* table = CodeTableBySelector(n))
            p.table = table;
        else
            AddMarker(p, "[ESC t 0x" + Hex(n) + "]");
        return i + 1;
    case 0x1D:  // ESC GS t n: the line-mode family's table selection
        if (i + 1 < job.size() && job[i] == 't') {
            if (const CodeTable* table = CodeTableByLineModeSelector(job[i + 1]))
                p.table = table;
            else
                AddMarker(p, "[ESC GS t 0x" + Hex(job[i + 1]) + "]");
            return i + 2;
        }
        break;
    case 'd':  // print the line buffer and feed n lines
        if (!hasValue) break;
        PrintLine(p);
        for (int k = 1; k < n; ++k) PrintLine(p);
        return i + 1;
    case 'i':
    case 'm':
        AddCut(p, true);
        return i;
    default:
        AddMarker(p, "[ESC " + CommandByte(command) + "]");
        return i;
    }
    AddMarker(p, "[ESC " + CommandByte(command) + "]");  // a known command cut short by the end
    return i;
}

// GS followed by the bytes from job[i]; returns the index of the first byte after the command.
size_t GroupSeparator(Printer& p, const std::vector<uint8_t>& job, size_t i) {
    if (i >= job.size()) {
        AddMarker(p, "[GS]");
        return i;
    }
    uint8_t command = job[i++];
    if (command != 'V') {
        AddMarker(p, "[GS " + CommandByte(command) + "]");
        return i;
    }
    if (i >= job.size()) {
        AddMarker(p, "[GS V]");
        return i;
    }
    uint8_t m = job[i++];
    switch (m) {
    case 0:
    case 48:
        AddCut(p, false);
        return i;
    case 1:
    case 49:
        AddCut(p, true);
        return i;
    case 65:
    case 97:
    case 103:  // feed by n motion units, then cut
    case 66:
    case 98:
    case 104:
        if (i >= job.size()) {
            AddMarker(p, "[GS V " + CommandByte(m) + "]");
            return i;
        }
        AddCut(p, m == 66 || m == 98 || m == 104);
        return i + 1;
    default:
        AddMarker(p, "[GS V 0x" + Hex(m) + "]");
        return i;
    }
}

}  // namespace

const uint8_t kNationalCodes[12] = {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E};

char32_t NationalCharacter(int n, int i) {
    if (n < 0 || n >= kNationalSetCount || i < 0 || i >= 12) return 0;
    return kNationalSets[n][i];
}

const char* NationalSetName(int n) { return n >= 0 && n < kNationalSetCount ? kNationalSetNames[n] : "unknown"; }

char32_t PrintedCharacter(const CodeTable& table, int nationalSet, uint8_t code) {
    if (code < 0x20) return 0;
    if (code == 0x7F) return table.houseAt7F ? U'⌂' : 0;
    char32_t c = table.chars[code - 0x20];
    // A national set replaces the twelve codes where the table has the ASCII character.
    if (c == code)
        for (int i = 0; i < 12; ++i)
            if (kNationalCodes[i] == code) return NationalCharacter(nationalSet, i);
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return 0;  // a control prints nothing
    return c;
}

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int RowDots(const std::vector<std::vector<ReceiptLine>>& receipts, size_t row) {
    for (const std::vector<ReceiptLine>& lines : receipts)
        if (row < lines.size() && lines[row].kind != LineKind::Text) return kCutDots;
    return kLineDots;
}

std::string MarkerText(const ReceiptLine& line, const LineItem& item) {
    if (item.kind != LineItem::Marker || item.markerAt > line.text.size()) return "";
    return line.text.substr(item.markerAt, item.markerLength);
}

std::vector<ReceiptLine> RenderReceipt(const std::vector<uint8_t>& job, const CodeTable& startTable, int columns,
                                       size_t maxLines, int maxMarkerCells) {
    Printer p{&startTable,
              &startTable,
              0,
              columns < 1 ? 1 : columns,
              ReceiptLine(),
              0,
              {},
              std::max(maxMarkerCells, 0),
              0,
              0};
    size_t i = 0;
    while (i < job.size() && p.printed.size() <= maxLines) {
        uint8_t b = job[i++];
        if (b == kLf) {
            PrintLine(p);
        } else if (b == kCr) {
            // With automatic line feed off (the printer's usual setting) CR does nothing.
        } else if (b == kEsc) {
            i = Escape(p, job, i);
        } else if (b == kGs) {
            i = GroupSeparator(p, job, i);
        } else if (b < 0x20) {
            AddMarker(p, "⟨" + Hex(b) + "⟩");
        } else {
            AddCharacter(p, CharacterFor(p, b), b);
        }
    }
    if (LinePending(p)) PrintLine(p);  // text never ended by LF is shown all the same
    return p.printed;
}

std::string FormatReceipts(const std::vector<uint8_t>& job, const std::vector<const CodeTable*>& tables, int columns,
                           std::string* shortened) {
    std::vector<std::vector<ReceiptLine>> receipts;
    size_t printed = 0;  // rows the interpreter gave, up to the bound
    for (const CodeTable* table : tables) {
        receipts.push_back(RenderReceipt(job, *table, columns, kMaxPageLines, kMaxLineMarkerCells));
        printed = std::max(printed, receipts.back().size());
    }

    // The rows that fit on the longest page, each as high as a line, or a cut where any column
    // has one (as the image lays them out).
    size_t rows = 0;
    long dots = 0;
    for (; rows < printed; ++rows) {
        dots += RowDots(receipts, rows);
        if (dots > kMaxPageDots) break;
    }
    bool cutShort = rows < printed;
    ReceiptLine rest;  // the row that ends a page cut short
    rest.text = "[… the rest of the page is not shown]";
    rest.width = CellWidth(rest.text);
    if (shortened) {
        shortened->clear();
        if (cutShort) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "the page is longer than %.1f m of paper (%d dots); the text shows its first %zu lines",
                          kMaxPageDots * 0.0254 / 203, kMaxPageDots, rows);
            *shortened = text;
        }
    }

    std::vector<int> widths;
    for (size_t t = 0; t < tables.size(); ++t) {
        int width = std::max(columns, static_cast<int>(std::string(tables[t]->name).size()));
        for (size_t row = 0; row < rows && row < receipts[t].size(); ++row)
            width = std::max(width, receipts[t][row].width);
        if (cutShort) width = std::max(width, rest.width);
        widths.push_back(width);
    }

    auto rule = [](int width) {
        std::string text;
        for (int k = 0; k < width; ++k) text += "─";
        return text;
    };
    std::string out;
    for (size_t t = 0; t < tables.size(); ++t) {
        if (t > 0) out += "  ";
        std::string label = tables[t]->name;
        out += " " + label + std::string(widths[t] + 1 - label.size(), ' ');
    }
    out.erase(out.find_last_not_of(' ') + 1);
    out += "\n";
    for (size_t t = 0; t < tables.size(); ++t) out += (t > 0 ? "  ┌" : "┌") + rule(widths[t]) + "┐";
    out += "\n";
    const ReceiptLine blank;
    for (size_t row = 0; row < rows + (cutShort ? 1 : 0); ++row) {
        for (size_t t = 0; t < tables.size(); ++t) {
            const ReceiptLine& line = row == rows ? rest : row < receipts[t].size() ? receipts[t][row] : blank;
            out += (t > 0 ? "  │" : "│") + line.text + std::string(widths[t] - line.width, ' ') + "│";
        }
        out += "\n";
    }
    for (size_t t = 0; t < tables.size(); ++t) out += (t > 0 ? "  └" : "└") + rule(widths[t]) + "┘";
    out += "\n";
    return out;
}
