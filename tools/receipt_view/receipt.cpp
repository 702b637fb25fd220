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

#include "escpos_commands.h"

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

const uint8_t kHt = 0x09;
const uint8_t kLf = 0x0A;
const uint8_t kFf = 0x0C;
const uint8_t kCr = 0x0D;
const uint8_t kDle = 0x10;
const uint8_t kCan = 0x18;
const uint8_t kEsc = 0x1B;
const uint8_t kFs = 0x1C;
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

// The settings of the printer that shape what it prints (ESC @ restores them).
struct Settings {
    uint8_t style = 0;            // ItemStyle bits in force
    bool emphasis = false;        // ESC E / ESC ! bit 3
    bool doubleStrike = false;    // ESC G
    int underline = 0;            // 0, 1 or 2 dots
    int font = 0;                 // 0 A, 1 B, 2 C
    int widthTimes = 1;           // 1 to 8
    int heightTimes = 1;          // 1 to 8
    bool reverse = false;         // GS B
    bool upsideDown = false;      // ESC {
    bool rotated = false;         // ESC V
    int rightSpacing = 0;         // ESC SP, dots right of each character
    int lineSpacing = kLineDots;  // ESC 2 / ESC 3
    int justify = 0;              // ESC a: 0 left, 1 centre, 2 right
    int leftMargin = 0;           // GS L, dots
    int areaWidth = -1;           // GS W, dots; -1: to the end of the print line
    std::vector<int> tabs;        // ESC D, in character widths of the font then; empty: every 8
    bool tabsSet = false;         // ESC D was given (an empty list clears every stop)
    int tabUnit = 12;             // the character width the stops were set in
    int hriPosition = 0;          // GS H
    int hriFont = 0;              // GS f
    int barHeight = 162;          // GS h
    int moduleWidth = 3;          // GS w
    bool doubleByte = false;      // FS & ... FS .
};

// The 2D symbol settings GS ( k stores before it prints (one set per symbology).
struct SymbolSettings {
    int qrModel = 2, qrModule = 3, qrLevel = 0;  // QR: model, module size, error correction (L)
    std::string qrData;
    int pdfColumns = 0, pdfRows = 0, pdfModule = 3, pdfHeight = 3, pdfLevel = 1;
    std::string pdfData;
    int maxiMode = 2;
    std::string maxiData;
    int dataBarModule = 2;
    std::string dataBarData;
    int aztecModule = 3;
    std::string aztecData;
    int matrixModule = 3;
    std::string matrixData;
};

// The interpreter's state while it walks through one job.
struct Printer {
    const CodeTable* startTable;       // the power-on table, restored by ESC @
    const CodeTable* table;            // the table in force
    int nationalSet;                   // the international character set in force (ESC R n)
    int columns;                       // characters of font A per print line
    int lineDots;                      // the print line, in dots (columns × 12)
    ReceiptLine line;                  // the line buffer: what is not printed yet
    int used;                          // characters and codes in the line buffer (markers not counted)
    int x;                             // where the next character goes, in dots from the area's left
    int textColumn;                    // terminal columns of paper the line's text has shown
    uint8_t textStyle;                 // the style of the line's text so far
    int64_t pageDots;                  // dots of the lines printed so far
    std::vector<ReceiptLine> printed;  // the lines printed so far
    int maxMarkerCells;                // the room a line gives its markers, in cells
    int64_t markerCells;               // cells of markers the line buffer shows
    size_t hiddenMarkers;              // markers past the room since the last item shown
    Settings settings;                 // what ESC @ resets
    SymbolSettings symbols;            // GS ( k's stored symbols
    std::shared_ptr<Graphic> stored;   // GS ( L function 112: the image in the print buffer
    bool pendingBitImage;              // an ESC * image was printed as a line of its own: the
                                       // line feed that prints it is still to come
};

// The print area's left edge and width in dots, as the settings and the paper give them.
int AreaLeft(const Printer& p) { return std::min(p.settings.leftMargin, p.lineDots - 1); }
int AreaWidth(const Printer& p) {
    int room = p.lineDots - AreaLeft(p);
    return p.settings.areaWidth < 0 ? room : std::max(1, std::min(p.settings.areaWidth, room));
}

// Appends text to the line buffer, in the style given.
void AddText(Printer& p, const std::string& text, uint8_t style) {
    if (style != p.textStyle) {
        p.line.styleRuns.emplace_back(static_cast<uint32_t>(p.line.text.size()), style);
        p.textStyle = style;
    }
    p.line.text += text;
    p.line.width += CellWidth(text);
}

// Appends an item to the line buffer, with its text.
void AddItem(Printer& p, const LineItem& item, const std::string& text) {
    AddText(p, text, item.kind == LineItem::Marker ? 0 : item.style);
    p.line.items.push_back(item);
}

// Appends a marker item with the given text, whatever room the line has left.
void ShowMarker(Printer& p, const std::string& marker, bool margin = false) {
    LineItem item;
    item.kind = LineItem::Marker;
    item.margin = margin;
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

// Whether the line buffer holds a printed cell (a character, a code, a double-byte code).
bool CellsPending(const Printer& p) {
    for (const LineItem& item : p.line.items)
        if (item.kind != LineItem::Marker) return true;
    return false;
}

// True when the line buffer has something to print: text, or markers held back.
bool LinePending(const Printer& p) { return p.line.width > 0 || p.hiddenMarkers > 0 || !p.line.items.empty(); }

// Starts a new line buffer.
void NewLine(Printer& p) {
    p.line = ReceiptLine();
    p.used = 0;
    p.x = 0;
    p.textColumn = 0;
    p.textStyle = 0;
    p.markerCells = 0;
}

// Adds a line to the page.
void Emit(Printer& p, ReceiptLine&& line) {
    p.pendingBitImage = false;
    p.pageDots += line.dots;
    p.printed.push_back(std::move(line));
}

// Prints the line buffer (empty or not), feeding `feed` dots (the line spacing when negative),
// and starts a new line: the characters are placed by the justification in force.
void PrintLine(Printer& p, int feed = -1) {
    ShowHiddenMarkers(p);
    ReceiptLine& line = p.line;
    int tallest = 0, right = 0;
    for (const LineItem& item : line.items) {
        if (item.kind == LineItem::Marker) continue;
        tallest = std::max(tallest, kFontCellHeight[item.font] * item.heightTimes);
        right = std::max(right, item.x + item.cellWidth);
    }
    int left = AreaLeft(p), width = AreaWidth(p);
    int shift = p.settings.justify == 1 ? (width - right) / 2 : p.settings.justify == 2 ? width - right : 0;
    shift = std::max(shift, 0);
    bool flip = p.settings.upsideDown;
    for (LineItem& item : line.items) {
        if (item.kind == LineItem::Marker) continue;
        int x = item.x + shift;
        // Upside down, the line is turned as a whole: it runs right to left within the area.
        item.x = left + (flip ? std::max(0, width - x - item.cellWidth) : x);
    }
    line.upsideDown = flip;
    line.charDots = tallest > 0 ? tallest : kFontCellHeight[0];
    int spacing = feed >= 0 ? feed : p.settings.lineSpacing;
    line.dots = std::max(kMinLineDots, std::max(spacing, tallest));
    // The text view lays the line out in columns of font A: the justification moves it too.
    int lead = (shift + left) / kFontCellWidth[0];
    if (lead > 0 && !line.items.empty()) {
        std::string pad(lead, ' ');
        line.text.insert(0, pad);
        line.width += lead;
        for (LineItem& item : line.items)
            if (item.kind == LineItem::Marker) item.markerAt += lead;
        for (auto& run : line.styleRuns) run.first += lead;
        if (!line.styleRuns.empty() && line.styleRuns[0].first == static_cast<uint32_t>(lead))
            line.styleRuns[0].first = 0;
    }
    Emit(p, std::move(line));
    NewLine(p);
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
    case LineItem::DoubleByte:
        text = "⟨" + Hex(item.code) + Hex(item.code2) + "⟩";
        break;
    case LineItem::Marker:
        break;
    }
    return text;
}

// A marker for something the viewer shows but does not print as a character; only counted
// once the line's markers have filled their room.
void AddMarker(Printer& p, const std::string& marker, bool margin = false) {
    if (p.markerCells >= p.maxMarkerCells) {
        ++p.hiddenMarkers;
        return;
    }
    p.markerCells += CellWidth(marker);
    ShowMarker(p, marker, margin);
}

// The style bits of the settings in force.
uint8_t StyleNow(const Settings& s) {
    uint8_t style = 0;
    if (s.emphasis || s.doubleStrike) style |= kStyleBold;
    if (s.underline == 1) style |= kStyleUnderline1;
    if (s.underline == 2) style |= kStyleUnderline2;
    if (s.reverse) style |= kStyleReverse;
    if (s.upsideDown) style |= kStyleUpsideDown;
    if (s.rotated) style |= kStyleRotated;
    return style;
}

// One printed cell (a character, a code without one, a double-byte code) in the settings in
// force: wraps first when it does not fit on the line.
void AddCell(Printer& p, LineItem item, int cellsAcross) {
    const Settings& s = p.settings;
    int width = (kFontCellWidth[s.font] * cellsAcross + s.rightSpacing) * s.widthTimes;
    if (p.x > 0 && p.x + width > AreaWidth(p)) PrintLine(p);
    ShowHiddenMarkers(p);
    p.pendingBitImage = false;
    item.style = StyleNow(s);
    item.font = static_cast<uint8_t>(s.font);
    item.widthTimes = static_cast<uint8_t>(s.widthTimes);
    item.heightTimes = static_cast<uint8_t>(s.heightTimes);
    item.x = p.x;
    item.cellWidth = static_cast<uint16_t>(std::min(width, 65535));
    // The text view: a cell starts at its column of font A, and a wide one is padded to its width.
    int column = p.x / kFontCellWidth[0];
    if (column > p.textColumn) {
        AddText(p, std::string(column - p.textColumn, ' '), 0);
        p.textColumn = column;
    }
    std::string text = ItemText(item);
    int across = std::max(1, (width + kFontCellWidth[0] / 2) / kFontCellWidth[0]);
    int shown = item.kind == LineItem::Character ? 1 : 2;
    if (across > shown) text += std::string(across - shown, ' ');
    AddItem(p, item, text);
    p.textColumn += std::max(across, shown);
    p.x += width;
    ++p.used;
}

// One printed character (0: the table has none for the code).
void AddCharacter(Printer& p, char32_t c, uint8_t code) {
    LineItem item;
    item.kind = c == 0 ? LineItem::NoCharacter : LineItem::Character;
    item.character = c;
    item.code = code;
    AddCell(p, item, 1);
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
    cut.dots = kCutDots;
    Emit(p, std::move(cut));
}

// The character printed for a code from 0x20 up under the current settings; 0 for none.
char32_t CharacterFor(const Printer& p, uint8_t b) { return PrintedCharacter(*p.table, p.nationalSet, b); }

// The highest rows of an image a graphic line shows: taller images take several lines.
const int kGraphicSliceDots = 256;

// Prints what is pending, then a graphic across the print area as lines of its own, shown in
// the text as label.
void AddGraphic(Printer& p, std::shared_ptr<Graphic> graphic, const std::string& label, int estimatedDots) {
    if (LinePending(p)) PrintLine(p);
    // An image is shown in slices of kGraphicSliceDots; a symbol is one line, its height told
    // when it is drawn (estimatedDots until then).
    bool image = graphic->symbology == Symbology::None;
    int height = image ? graphic->height : estimatedDots;
    int slice = image ? kGraphicSliceDots : std::max(height, kMinLineDots);
    int top = 0;
    do {
        ReceiptLine line;
        line.kind = LineKind::Graphic;
        line.graphic = graphic;
        line.graphicTop = top;
        line.dots = std::max(kMinLineDots, std::min(slice, height - top));
        line.align = p.settings.justify;
        line.areaLeft = AreaLeft(p);
        line.areaWidth = AreaWidth(p);
        if (top == 0) {
            int lead = p.settings.justify == 0
                           ? line.areaLeft / kFontCellWidth[0]
                           : std::max(0, (line.areaLeft + (line.areaWidth - CellWidth(label) * kFontCellWidth[0]) /
                                                              (p.settings.justify == 1 ? 2 : 1)) /
                                             kFontCellWidth[0]);
            line.text = std::string(lead, ' ') + label;
            line.width = CellWidth(line.text);
        }
        Emit(p, std::move(line));
        top += slice;
    } while (top < height && p.pageDots <= kMaxPageDots);
}

// The terminal label of an image.
std::string ImageLabel(int width, int height) {
    return "[image " + std::to_string(width) + "×" + std::to_string(height) + " dots]";
}

// An image of width × height dots from job bytes: raster rows (rowBytes a row, first bit left)
// or, when columns, ESC * columns of `columnBytes` bytes (first bit top). The image is clipped
// to the paper before anything is allocated: the dots past the print line are never kept.
std::shared_ptr<Graphic> MakeImage(const uint8_t* data, int width, int height, size_t rowBytes, bool columns,
                                   int columnBytes, int scaleX, int scaleY, int lineDots) {
    auto g = std::make_shared<Graphic>();
    int shownWidth = std::min(width * scaleX, lineDots);
    int shownHeight = std::min(height * scaleY, kMaxPageDots);
    g->width = shownWidth;
    g->height = shownHeight;
    size_t stride = (static_cast<size_t>(shownWidth) + 7) / 8;
    g->bits.assign(stride * shownHeight, 0);
    for (int y = 0; y < shownHeight; ++y) {
        int sy = y / scaleY;
        for (int x = 0; x < shownWidth; ++x) {
            int sx = x / scaleX;
            bool dot = columns ? (data[static_cast<size_t>(sx) * columnBytes + sy / 8] >> (7 - sy % 8)) & 1
                               : (data[static_cast<size_t>(sy) * rowBytes + sx / 8] >> (7 - sx % 8)) & 1;
            if (dot) g->bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return g;
}

// A 16-bit little-endian number at p.
int Word(const uint8_t* p) { return p[0] | (p[1] << 8); }

// The symbologies of GS k, by m (0 to 6 and 65 to 79), and the names shown for them.
Symbology BarcodeSymbology(uint8_t m) {
    static const Symbology kFunctionA[] = {Symbology::UpcA,   Symbology::UpcE, Symbology::Ean13,  Symbology::Ean8,
                                           Symbology::Code39, Symbology::Itf,  Symbology::Codabar};
    static const Symbology kFunctionB[] = {Symbology::UpcA,           Symbology::UpcE,
                                           Symbology::Ean13,          Symbology::Ean8,
                                           Symbology::Code39,         Symbology::Itf,
                                           Symbology::Codabar,        Symbology::Code93,
                                           Symbology::Code128,        Symbology::Gs1_128,
                                           Symbology::DataBarOmni,    Symbology::DataBarTruncated,
                                           Symbology::DataBarLimited, Symbology::DataBarExpanded,
                                           Symbology::Code128Auto};
    if (m <= 6) return kFunctionA[m];
    if (m >= 65 && m <= 79) return kFunctionB[m - 65];
    return Symbology::None;
}

// The data of a barcode as the symbology library takes it: CODE128's code set selections
// ({A, {B, {C) and function characters are turned into its escapes.
std::string BarcodeText(Symbology s, const uint8_t* data, size_t n) {
    std::string text(reinterpret_cast<const char*>(data), n);
    if (s != Symbology::Code128 && s != Symbology::Gs1_128) return text;
    std::string out;
    for (size_t k = 0; k < n; ++k) {
        if (data[k] == '{' && k + 1 < n) {
            uint8_t c = data[++k];
            if (c == '{') out += '{';
            // {A, {B, {C select a code set, {S shifts, {1 to {4 are function characters: the
            // library chooses the sets itself and reads the same bars; FNC1 starts GS1 data.
            continue;
        }
        out += static_cast<char>(data[k]);
    }
    return out;
}

// What is shown of data in a label: printable ASCII as it is, anything else as ⟨XX⟩.
std::string LabelText(const std::string& data) {
    std::string out;
    size_t shown = 0;
    for (unsigned char c : data) {
        if (++shown > 80) {
            out += "…";
            break;
        }
        if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else
            out += "⟨" + Hex(c) + "⟩";
    }
    return out;
}

// GS k: a barcode, m and its data at d (n bytes).
void PrintBarcode(Printer& p, uint8_t m, const uint8_t* d, size_t n) {
    auto g = std::make_shared<Graphic>();
    g->symbology = BarcodeSymbology(m);
    g->data = BarcodeText(g->symbology, d, n);
    g->moduleWidth = p.settings.moduleWidth;
    g->barHeight = p.settings.barHeight;
    g->hriPosition = p.settings.hriPosition;
    g->hriFont = p.settings.hriFont;
    int hri = (g->hriPosition & 1 ? 24 : 0) + (g->hriPosition & 2 ? 24 : 0);
    std::string label = std::string("[") + SymbologyName(g->symbology) + " " + LabelText(g->data) + "]";
    AddGraphic(p, g, label, g->barHeight + hri);
}

// GS ( k: a 2D symbol function; cn selects the symbology, fn what to do, d its parameters.
void Symbol2D(Printer& p, uint8_t cn, uint8_t fn, const uint8_t* d, size_t n) {
    SymbolSettings& s = p.symbols;
    auto value = [&](size_t k, int otherwise) { return k < n ? d[k] : otherwise; };
    // fn 65 to 69: settings; 80: store the data (after m); 81: print; 82, 83: status, recognised.
    auto print = [&](Symbology symbology, const std::string& data, int module, int o1, int o2, int o3, int height,
                     int estimate) {
        auto g = std::make_shared<Graphic>();
        g->symbology = symbology;
        g->data = data;
        g->moduleWidth = std::max(1, module);
        g->option1 = o1;
        g->option2 = o2;
        g->option3 = o3;
        g->moduleHeight = height;
        AddGraphic(p, g, std::string("[") + SymbologyName(symbology) + " " + LabelText(data) + "]", estimate);
    };
    std::string stored = n > 1 ? std::string(reinterpret_cast<const char*>(d + 1), n - 1) : std::string();
    switch (cn) {
    case 49:  // QR
        if (fn == 65) s.qrModel = value(0, 50) - 48;
        if (fn == 67) s.qrModule = value(0, 3);
        if (fn == 69) s.qrLevel = std::max(0, std::min(3, value(0, 48) - 48));
        if (fn == 80) s.qrData = stored;
        if (fn == 81) print(Symbology::QrCode, s.qrData, s.qrModule, s.qrLevel + 1, s.qrModel, 0, 0, 29 * s.qrModule);
        break;
    case 48:  // PDF417
        if (fn == 65) s.pdfColumns = value(0, 0);
        if (fn == 66) s.pdfRows = value(0, 0);
        if (fn == 67) s.pdfModule = value(0, 3);
        if (fn == 68) s.pdfHeight = value(0, 3);
        if (fn == 69) s.pdfLevel = value(0, 48) == 48 ? value(1, 49) - 48 : 1;
        if (fn == 80) s.pdfData = stored;
        if (fn == 81)
            print(Symbology::Pdf417, s.pdfData, s.pdfModule, s.pdfLevel, s.pdfColumns, s.pdfRows, s.pdfHeight,
                  10 * s.pdfModule * s.pdfHeight);
        break;
    case 50:  // MaxiCode
        if (fn == 65) s.maxiMode = value(0, 50) - 48;
        if (fn == 80) s.maxiData = stored;
        if (fn == 81) print(Symbology::MaxiCode, s.maxiData, 3, 0, 0, s.maxiMode, 0, 100);
        break;
    case 51:  // GS1 DataBar (stacked)
        if (fn == 67) s.dataBarModule = value(0, 2);
        if (fn == 80) s.dataBarData = stored;
        if (fn == 81)
            print(Symbology::DataBarStacked, s.dataBarData, s.dataBarModule, 0, 0, 0, 0, 40 * s.dataBarModule);
        break;
    case 53:  // Aztec
        if (fn == 67) s.aztecModule = value(0, 3);
        if (fn == 80) s.aztecData = stored;
        if (fn == 81) print(Symbology::Aztec, s.aztecData, s.aztecModule, 0, 0, 0, 0, 23 * s.aztecModule);
        break;
    case 54:  // DataMatrix
        if (fn == 67) s.matrixModule = value(0, 3);
        if (fn == 80) s.matrixData = stored;
        if (fn == 81) print(Symbology::DataMatrix, s.matrixData, s.matrixModule, 0, 0, 0, 0, 18 * s.matrixModule);
        break;
    default:
        break;
    }
}

// GS ( L / GS 8 L: m fn [parameters] at d (n bytes). Function 112 stores a raster image in the
// print buffer, 50 prints it; 69 prints a stored (NV) image, a margin marker; the rest change
// nothing the paper shows.
void Graphics(Printer& p, const uint8_t* d, size_t n, const std::string& name) {
    if (n < 2) return;
    uint8_t fn = d[1];
    if (fn == 112 && n >= 10) {  // a raster image into the print buffer
        int a = d[2], bx = d[3], by = d[4];
        int width = Word(d + 6), height = Word(d + 8);
        size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
        (void)a;
        if (bx < 1 || bx > 2 || by < 1 || by > 2 || rowBytes * height > n - 10) {
            AddMarker(p, "[" + name + " 112: malformed]");
            return;
        }
        p.stored = MakeImage(d + 10, width, height, rowBytes, false, 0, bx, by, p.lineDots);
    } else if (fn == 50 || fn == 2) {
        if (p.stored) AddGraphic(p, p.stored, ImageLabel(p.stored->width, p.stored->height), 0);
        p.stored.reset();
    } else if (fn == 69 || fn == 85) {
        AddMarker(p, "[stored image]", true);
    }
}

// Acts on one whole command of the table; `at` is its first byte, `length` its bytes.
void Command(Printer& p, const EscPosCommand& c, const uint8_t* at, size_t length) {
    const uint8_t* d = at + c.prefixLength;  // its parameters
    size_t n = length - c.prefixLength;
    uint8_t v = n > 0 ? d[0] : 0;
    Settings& s = p.settings;
    switch (c.id) {
    case CommandId::Other:
        if (c.use == CommandUse::Margin) AddMarker(p, std::string("[") + c.name + "]", true);
        return;
    case CommandId::Initialise:  // the line buffer is cleared and the settings return to power-on
        if (LinePending(p)) {
            ShowHiddenMarkers(p);
            ShowMarker(p, "[cleared by ESC @]");  // shown whatever room is left
            p.line.cleared = true;
            PrintLine(p);
        }
        p.table = p.startTable;
        p.nationalSet = 0;
        s = Settings();
        p.symbols = SymbolSettings();
        p.stored.reset();
        return;
    case CommandId::RightSpacing:
        s.rightSpacing = v;
        return;
    case CommandId::PrintMode:
        s.font = v & 1;
        s.emphasis = v & 8;
        s.heightTimes = v & 16 ? 2 : 1;
        s.widthTimes = v & 32 ? 2 : 1;
        s.underline = v & 128 ? 1 : 0;
        return;
    case CommandId::AbsolutePosition:
        if (Word(d) < AreaWidth(p)) p.x = Word(d);
        return;
    case CommandId::RelativePosition: {
        int to = p.x + static_cast<int16_t>(Word(d));
        if (to >= 0 && to < AreaWidth(p)) p.x = to;
        return;
    }
    case CommandId::Underline:
        s.underline = v == 1 || v == 49 ? 1 : v == 2 || v == 50 ? 2 : 0;
        return;
    case CommandId::DefaultLineSpacing:
        s.lineSpacing = kLineDots;
        return;
    case CommandId::LineSpacing:
        s.lineSpacing = v;
        return;
    case CommandId::TabStops:
        s.tabs.clear();
        s.tabsSet = true;
        s.tabUnit = kFontCellWidth[s.font] * s.widthTimes + s.rightSpacing;
        for (size_t k = 0; k + 1 < n; ++k)
            if (s.tabs.empty() || d[k] > s.tabs.back()) s.tabs.push_back(d[k]);
        return;
    case CommandId::Emphasis:
        s.emphasis = v & 1;
        return;
    case CommandId::DoubleStrike:
        s.doubleStrike = v & 1;
        return;
    case CommandId::FeedDots:
        PrintLine(p, v);
        return;
    case CommandId::FeedLines:
        PrintLine(p);
        for (int k = 1; k < v && p.pageDots <= kMaxPageDots; ++k) PrintLine(p);
        return;
    case CommandId::Font:
        s.font = v == 1 || v == 49 ? 1 : v == 2 || v == 50 ? 2 : 0;
        return;
    case CommandId::NationalSet:
        if (v < kNationalSetCount)
            p.nationalSet = v;
        else
            AddMarker(p, "[ESC R 0x" + Hex(v) + "]");
        return;
    case CommandId::Rotate90:
        s.rotated = v == 1 || v == 2 || v == 49 || v == 50;
        return;
    case CommandId::Justify:
        s.justify = v == 1 || v == 49 ? 1 : v == 2 || v == 50 ? 2 : 0;
        return;
    case CommandId::CodeTable:
        if (const CodeTable* table = CodeTableBySelector(v))
            p.table = table;
        else
            AddMarker(p, "[ESC t 0x" + Hex(v) + "]");
        return;
    case CommandId::LineModeCodeTable:  // the line-mode family's table selection
        if (const CodeTable* table = CodeTableByLineModeSelector(v))
            p.table = table;
        else
            AddMarker(p, "[ESC GS t 0x" + Hex(v) + "]");
        return;
    case CommandId::UpsideDown:
        s.upsideDown = v & 1;
        return;
    case CommandId::PartialCutNow:
        AddCut(p, true);
        return;
    case CommandId::DrawerPulse:
        AddMarker(p,
                  std::string("[drawer ") + (v & 1 ? "2" : "1") + " pulse " + std::to_string(n > 1 ? d[1] * 2 : 0) +
                      " ms]",
                  true);
        return;
    case CommandId::Buzzer:
        AddMarker(p, "[buzzer]", true);
        return;
    case CommandId::RealTimePulse:
        if (v == 1) AddMarker(p, std::string("[drawer ") + (n > 1 && d[1] == 1 ? "2" : "1") + " pulse]", true);
        return;
    case CommandId::CharacterSize:
        s.widthTimes = ((v >> 4) & 7) + 1;
        s.heightTimes = (v & 7) + 1;
        return;
    case CommandId::Graphics: {
        bool longForm = c.prefix[1] == '8';
        size_t skip = longForm ? 4 : 2;
        if (n >= skip) Graphics(p, d + skip, n - skip, c.name);
        return;
    }
    case CommandId::Symbol2D:
        if (n >= 4) Symbol2D(p, d[2], d[3], d + 4, n - 4);
        return;
    case CommandId::Reverse:
        s.reverse = v & 1;
        return;
    case CommandId::HriPosition:
        s.hriPosition = v >= 48 ? (v - 48) & 3 : v & 3;
        return;
    case CommandId::HriFont:
        s.hriFont = v == 1 || v == 49 ? 1 : 0;
        return;
    case CommandId::BarcodeHeight:
        if (v > 0) s.barHeight = v;
        return;
    case CommandId::BarcodeWidth:
        if (v >= 1 && v <= 6) s.moduleWidth = v;
        return;
    case CommandId::Barcode:
        if (v <= 6)
            PrintBarcode(p, v, d + 1, n - 2);  // without the NUL
        else
            PrintBarcode(p, v, d + 2, n - 2);
        return;
    case CommandId::RasterImage: {
        int mode = d[0] & 3;
        int rowBytes = Word(d + 1), height = Word(d + 3);
        if (rowBytes == 0 || height == 0) return;
        auto g = MakeImage(d + 5, rowBytes * 8, height, rowBytes, false, 0, mode & 1 ? 2 : 1, mode & 2 ? 2 : 1,
                           p.lineDots);
        AddGraphic(p, g, ImageLabel(g->width, g->height), 0);
        return;
    }
    case CommandId::BitImage: {
        int m = d[0], columns = Word(d + 1);
        if (columns == 0) return;
        int bytes = m >= 32 ? 3 : 1;
        int scaleX = m == 0 || m == 32 ? 2 : 1;
        int scaleY = m >= 32 ? 1 : 3;  // 8-dot images are printed at a third of the density down
        // A bit image prints in the line buffer's place: a line of its own as high as it is.
        auto g = MakeImage(d + 3, columns, bytes * 8, 0, true, bytes, scaleX, scaleY, p.lineDots);
        if (LinePending(p)) PrintLine(p);
        ReceiptLine line;
        line.kind = LineKind::Graphic;
        line.graphic = g;
        line.align = s.justify;
        line.areaLeft = AreaLeft(p);
        line.areaWidth = AreaWidth(p);
        line.dots = std::max(kMinLineDots, std::max(s.lineSpacing, g->height));
        line.text = ImageLabel(g->width, g->height);
        line.width = CellWidth(line.text);
        Emit(p, std::move(line));
        p.pendingBitImage = true;
        return;
    }
    case CommandId::LeftMargin:  // printers take the margin and the width only at a line's start
        if (!CellsPending(p)) s.leftMargin = Word(d);
        return;
    case CommandId::PrintAreaWidth:
        if (!CellsPending(p)) s.areaWidth = Word(d);
        return;
    case CommandId::Cut:
        AddCut(p, v == 1 || v == 49 || v == 66 || v == 98 || v == 104);
        return;
    case CommandId::StoredImage:
        AddMarker(p, std::string("[stored image: ") + c.name + "]", true);
        return;
    case CommandId::DoubleByteOn:
        s.doubleByte = true;
        return;
    case CommandId::DoubleByteOff:
        s.doubleByte = false;
        return;
    }
}

// The command at job[i - 1] (ESC, GS, FS or DLE); returns the index of the first byte after it.
size_t ReadCommand(Printer& p, const std::vector<uint8_t>& job, size_t i) {
    CommandMatch match = EscPos_Match(&job[i - 1], job.size() - (i - 1));
    const uint8_t* at = &job[i - 1];
    static const char* const kIntroducers[] = {"DLE", "ESC", "GS", "FS"};
    const char* introducer = at[0] == 0x10   ? kIntroducers[0]
                             : at[0] == kEsc ? kIntroducers[1]
                             : at[0] == kGs  ? kIntroducers[2]
                                             : kIntroducers[3];
    switch (match.status) {
    case CommandStatus::Whole:
        Command(p, *match.command, at, match.length);
        break;
    case CommandStatus::Unknown:
        if (match.length < 2)
            AddMarker(p, std::string("[") + introducer + "]");
        else
            AddMarker(p, std::string("[") + introducer + " " + CommandByte(at[1]) + "]");
        break;
    case CommandStatus::Truncated:
        if (match.declared > 0)
            AddMarker(p, std::string("[") + match.command->name + ": " + std::to_string(match.length) + " of " +
                             std::to_string(match.declared) + " bytes]");
        else
            AddMarker(p, std::string("[") + match.command->name + "]");
        break;
    case CommandStatus::Malformed: {
        const uint8_t* param = at + match.command->prefixLength;
        AddMarker(p, std::string("[") + match.command->name + " 0x" + Hex(param[0]) + "]");
        break;
    }
    }
    return i - 1 + match.length;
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
    int dots = kMinLineDots;
    for (const std::vector<ReceiptLine>& lines : receipts)
        if (row < lines.size()) dots = std::max(dots, lines[row].dots);
    return dots;
}

const char* SymbologyName(Symbology s) {
    static const char* const kNames[] = {"image",
                                         "UPC-A",
                                         "UPC-E",
                                         "EAN-13",
                                         "EAN-8",
                                         "CODE39",
                                         "ITF",
                                         "CODABAR",
                                         "CODE93",
                                         "CODE128",
                                         "GS1-128",
                                         "GS1 DataBar Omnidirectional",
                                         "GS1 DataBar Truncated",
                                         "GS1 DataBar Limited",
                                         "GS1 DataBar Expanded",
                                         "CODE128",
                                         "QR",
                                         "PDF417",
                                         "MaxiCode",
                                         "GS1 DataBar Stacked",
                                         "Aztec",
                                         "DataMatrix"};
    return kNames[static_cast<int>(s)];
}

std::string MarkerText(const ReceiptLine& line, const LineItem& item) {
    if (item.kind != LineItem::Marker || item.markerAt > line.text.size()) return "";
    return line.text.substr(item.markerAt, item.markerLength);
}

std::vector<ReceiptLine> RenderReceipt(const std::vector<uint8_t>& job, const CodeTable& startTable, int columns,
                                       size_t maxLines, int maxMarkerCells) {
    Printer p{};
    p.startTable = &startTable;
    p.table = &startTable;
    p.columns = columns < 1 ? 1 : columns;
    p.lineDots = p.columns * kFontCellWidth[0];
    p.maxMarkerCells = std::max(maxMarkerCells, 0);
    NewLine(p);
    size_t i = 0;
    while (i < job.size() && p.printed.size() <= maxLines && p.pageDots <= kMaxPageDots) {
        uint8_t b = job[i++];
        if (b == kLf) {
            if (p.pendingBitImage && !LinePending(p))
                p.pendingBitImage = false;  // the feed that prints the image's line
            else
                PrintLine(p);
        } else if (b == kCr || b == kFf || b == kCan) {
            // With automatic line feed off (the printer's usual setting) CR does nothing; FF and
            // CAN act on page mode's buffer only.
        } else if (b == kHt) {
            const Settings& s = p.settings;
            int to = -1;
            if (!s.tabsSet) {
                int unit = 8 * kFontCellWidth[0];
                to = (p.x / unit + 1) * unit;
            } else {
                for (int stop : s.tabs)
                    if (stop * s.tabUnit > p.x) {
                        to = stop * s.tabUnit;
                        break;
                    }
            }
            if (to >= 0 && to < AreaWidth(p)) p.x = to;
        } else if (b == kEsc || b == kGs || b == kFs || b == kDle) {
            i = ReadCommand(p, job, i);
        } else if (b < 0x20) {
            AddMarker(p, "⟨" + Hex(b) + "⟩");
        } else if (p.settings.doubleByte && b >= 0x81 && b <= 0xFE && i < job.size() && job[i] >= 0x40) {
            LineItem item;
            item.kind = LineItem::DoubleByte;
            item.code = b;
            item.code2 = job[i++];
            AddCell(p, item, 2);
        } else {
            AddCharacter(p, CharacterFor(p, b), b);
        }
    }
    if (LinePending(p)) PrintLine(p);  // text never ended by LF is shown all the same
    return p.printed;
}

namespace {

// A line's text with its styles as terminal attributes (bold, underline, reverse), reset at its end.
std::string StyledText(const ReceiptLine& line) {
    if (line.styleRuns.empty()) return line.text;
    std::string out;
    size_t from = 0;
    for (const auto& run : line.styleRuns) {
        out += line.text.substr(from, run.first - from);
        from = run.first;
        out += "\x1b[0";
        if (run.second & kStyleBold) out += ";1";
        if (run.second & (kStyleUnderline1 | kStyleUnderline2)) out += run.second & kStyleUnderline2 ? ";21" : ";4";
        if (run.second & kStyleReverse) out += ";7";
        out += "m";
    }
    out += line.text.substr(from) + "\x1b[0m";
    return out;
}

}  // namespace

std::string FormatReceipts(const std::vector<uint8_t>& job, const std::vector<const CodeTable*>& tables, int columns,
                           std::string* shortened, bool attributes) {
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
            out += (t > 0 ? "  │" : "│") + (attributes ? StyledText(line) : line.text) +
                   std::string(widths[t] - line.width, ' ') + "│";
        }
        out += "\n";
    }
    for (size_t t = 0; t < tables.size(); ++t) out += (t > 0 ? "  └" : "└") + rule(widths[t]) + "┘";
    out += "\n";
    return out;
}
