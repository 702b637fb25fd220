// The receipt viewer's interpreter: turns the raw bytes of a printer job into the lines an
// 80 mm receipt printer would print, in UTF-8, under a chosen character code table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A code where a table deliberately prints another character than the standard codec of its
// name: the printers' own table wins (a box drawing where the standard has nothing, a euro
// sign it added).
struct CodeDifference {
    int code;           // 0x20 to 0xFF
    char32_t printed;   // what the printers' table prints there; 0 for none
    char32_t standard;  // what the standard codec gives; 0 for none
};

// One character code table of the printer: what it prints for the codes 0x20 to 0xFF. The
// tables are generated from the field's pinned code-page data (generate_tables.js), never
// typed by hand.
struct CodeTable {
    const char* name;                   // the name as the field writes it, e.g. "cp437", "epson/katakana"
    int selector;                       // n of ESC t n in the common numbering; -1 when it has none there
    const char* description;            // what the table is for, e.g. "Cyrillic"
    const char* codec;                  // the standard codec of its name (iconv); "" when there is none
    const char32_t* chars;              // characters for 0x20 to 0xFF (224); 0 where the table has none
    bool houseAt7F;                     // the table prints 0x7F as the house glyph (the IBM PC tables)
    const char* aliases;                // other names it is found by, comma separated ("pc437,437")
    const char* languages;              // the languages it is for, comma separated ("en")
    const CodeDifference* differences;  // where it deliberately differs from codec
    int differenceCount;                // entries of differences
    const char* note;                   // codes taken from the standard rather than the data, and why; or ""
    const char* samples;                // sentences in its languages, from the data, one a line (UTF-8)
};

// The known tables, in the order of the code-page data, and the tables of the data no family
// numbers (comma separated); the data's package and version.
extern const CodeTable kCodeTables[];
extern const int kCodeTableCount;
extern const char* const kCodeTablesLeftOut;
extern const char* const kCodeTablesSource;

// The national character sets ESC R n selects: n from 0 to kNationalSetCount - 1.
const int kNationalSetCount = 18;

// The twelve codes a national character set replaces.
extern const uint8_t kNationalCodes[12];

// What national set n prints for the i-th of kNationalCodes; its name ("U.K.").
char32_t NationalCharacter(int n, int i);
const char* NationalSetName(int n);

// What a printer prints for code (0x20 to 0xFF) under table and national set; 0 when it
// prints no character for it (a code the table leaves undefined or gives a control).
char32_t PrintedCharacter(const CodeTable& table, int nationalSet, uint8_t code);

// Character styles a printed item carries (LineItem::style bits).
enum ItemStyle : uint8_t {
    kStyleBold = 1,         // emphasis (ESC E, ESC !) or double-strike (ESC G)
    kStyleUnderline1 = 2,   // underlined, 1 dot (ESC -, ESC !)
    kStyleUnderline2 = 4,   // underlined, 2 dots (ESC - 2)
    kStyleReverse = 8,      // white on black (GS B)
    kStyleUpsideDown = 16,  // turned by 180° (ESC {)
    kStyleRotated = 32,     // turned by 90° clockwise (ESC V)
};

// The character fonts: cells in dots (font A is 12×24, B 9×17, C 9×24).
const int kFontCount = 3;
const int kFontCellWidth[kFontCount] = {12, 9, 9};
const int kFontCellHeight[kFontCount] = {24, 17, 24};

// One thing on a printed line, in the order the job gave it. Kept small: a job has one per
// byte at most.
struct LineItem {
    enum Kind : uint8_t {
        Character,
        NoCharacter,
        Marker,
        DoubleByte
    };
    Kind kind = Character;      // a printed character, a code the table has no character for,
                                // a marker for a command or byte that prints nothing, or a
                                // two-byte code of the double-byte mode (one wide cell)
    uint8_t code = 0;           // Character, NoCharacter, DoubleByte: the (first) code the job sent
    uint8_t code2 = 0;          // DoubleByte: the second code
    uint8_t style = 0;          // ItemStyle bits
    uint8_t font = 0;           // 0 to 2: font A, B, C
    uint8_t widthTimes = 1;     // 1 to 8: the character size across
    uint8_t heightTimes = 1;    // 1 to 8: the character size down
    bool margin = false;        // Marker: shown in the margin only (drawer, buzzer, stored images)
    uint16_t markerLength = 0;  // Marker: the bytes of its text in the line's text
    uint32_t markerAt = 0;      // Marker: where its text starts in the line's text
    int32_t x = 0;              // Character, NoCharacter, DoubleByte: its cell's left edge in dots
                                // from the paper's print line start (alignment applied)
    uint16_t cellWidth = 0;     // dots its cell takes across, right-side spacing included
    char32_t character = 0;     // Character: what the printer prints
};

// What a printed line is: text, the cut mark the printer's cutter leaves, or a graphic (an
// image, a barcode or a 2D symbol) across the paper.
enum class LineKind {
    Text,
    FullCut,
    PartialCut,
    Graphic
};

// The barcodes and 2D symbols a printer draws (GS k, GS ( k).
enum class Symbology : uint8_t {
    None,  // an image
    UpcA,
    UpcE,
    Ean13,
    Ean8,
    Code39,
    Itf,
    Codabar,
    Code93,
    Code128,
    Gs1_128,
    DataBarOmni,
    DataBarTruncated,
    DataBarLimited,
    DataBarExpanded,
    Code128Auto,
    QrCode,
    Pdf417,
    MaxiCode,
    DataBarStacked,
    Aztec,
    DataMatrix,
};

// The name a symbology is shown by ("EAN-13", "QR").
const char* SymbologyName(Symbology s);

// What a graphic line draws. An image is its dots; a barcode or symbol its data and settings,
// drawn by the symbology library when the image is made (receipt_image.cpp).
struct Graphic {
    Symbology symbology = Symbology::None;  // None for an image
    int width = 0;                          // Image: dots across
    int height = 0;                         // Image: dots down
    std::vector<uint8_t> bits;              // Image: 1 bit a dot, row by row, (width + 7) / 8 bytes a row
    std::string data;                       // Barcode, symbol: the data as sent
    int moduleWidth = 3;                    // Barcode: GS w; symbol: the module size in dots
    int barHeight = 162;                    // Barcode: GS h, in dots
    int hriPosition = 0;                    // Barcode: 0 none, 1 above, 2 below, 3 both
    int hriFont = 0;                        // Barcode: the text's font (0 A, 1 B)
    int option1 = 0;                        // Symbol: QR/PDF417 error correction level, DataMatrix/Aztec 0
    int option2 = 0;                        // Symbol: QR model (1, 2), PDF417 columns
    int option3 = 0;                        // Symbol: PDF417 rows, MaxiCode mode
    int moduleHeight = 3;                   // Symbol: PDF417 row height in modules
};

// One printed line (or cut mark, or graphic): its items, and the same shown as terminal text.
struct ReceiptLine {
    std::string text;  // UTF-8
    int width = 0;     // terminal cells the text takes
    LineKind kind = LineKind::Text;
    std::vector<LineItem> items;                          // Text lines: characters and no-character codes take their
                                                          // cell of the paper each, markers none; cuts, graphics: empty
    bool cleared = false;                                 // ESC @ discarded the line: the printer never printed it
    int dots = 30;                                        // paper fed for the line, in dots
    int charDots = 24;                                    // Text: the tallest cell; the characters stand on its bottom
    bool upsideDown = false;                              // Text: printed turned by 180° (the line runs right to left)
    std::vector<std::pair<uint32_t, uint8_t>> styleRuns;  // Text: from where in text which style holds
    std::shared_ptr<Graphic> graphic;                     // Graphic: what it draws
    int graphicTop = 0;                                   // Graphic: the first row of the graphic this line shows
    int align = 0;                                        // Graphic: 0 left, 1 centre, 2 right within the print area
    int areaLeft = 0;     // Graphic: the print area's left edge, in dots from the print line start
    int areaWidth = 576;  // Graphic: the print area's width in dots
};

// Finds a table by name or alias ("cp437", "pc437", "437", "windows1252", "wpc1252",
// "iso-8859-7", "katakana", ...), ignoring case; null when there is no such table.
const CodeTable* FindCodeTable(const std::string& name);

// Finds the table that ESC t n selects in the chosen family's numbering (the common one unless
// Family_SetSelection chose another); null when n names no table there.
const CodeTable* CodeTableBySelector(int n);

// Finds the table that ESC GS t n selects in the line-mode family's numbering; null when n
// names no table there.
const CodeTable* CodeTableByLineModeSelector(int n);

// The names of all known tables in lower case, comma separated, for messages.
std::string CodeTableNames();

// The table's name as the command line takes it: its name in lower case ("cp437").
std::string CodeTableName(const CodeTable& table);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t c);

// Font A characters per line on 80 mm paper.
const int kFontAColumns = 48;

// The paper, in printer dots (203 dpi): a printed line takes kLineDots of it at the printer's
// default line spacing (3.75 mm), a cut mark kCutDots, any line kMinLineDots at least (a line
// spacing of 0 still moves the paper on in the viewer). The viewer shows pages of up to
// kMaxPageDots (about 8.2 m): a longer page is refused by the image and cut short by the text.
const int kLineDots = 30;
const int kCutDots = 24;
const int kMinLineDots = 1;
const int kMaxPageDots = 65535;

// Once more lines than this are printed, the page is longer than kMaxPageDots, so the
// interpreter need go no further (RenderReceipt's maxLines); it also stops once the lines it
// printed are longer than the page.
const size_t kMaxPageLines = kMaxPageDots / kMinLineDots + 1;

// The room a text line gives its markers, in terminal cells: once a line has shown this many,
// its further markers are counted and shown as one "[… N more markers]" where they came
// (before the next character, or at the end of the line). A line's characters are always
// shown; with the room, no line of any job is wider than a few cells per column plus this.
const int kMaxLineMarkerCells = 1024;

// Interprets a job as a printer whose power-on code table is startTable, with a print line of
// `columns` characters of font A (columns × 12 dots), and returns the printed lines in order.
// Every byte shows up: characters as the table prints them, commands of the ESC/POS table
// (escpos_commands.h) consumed whole by their layout and shown by their effect, and anything
// the viewer does not know, or a command cut short or malformed, as one visible marker. With maxLines, the
// interpretation stops once more than that many lines are printed, so that a job of endless feeds takes bounded memory;
// with maxMarkerCells, each line shows markers up to that many cells and counts the rest, so that a job of endless
// markers on one line does too.
std::vector<ReceiptLine> RenderReceipt(const std::vector<uint8_t>& job, const CodeTable& startTable, int columns,
                                       size_t maxLines = SIZE_MAX, int maxMarkerCells = INT32_MAX);

// The dots row `row` takes on the paper when receipts are shown side by side: the most any of
// them takes there.
int RowDots(const std::vector<std::vector<ReceiptLine>>& receipts, size_t row);

// The text a marker item shows ("[ESC x]", "⟨1B⟩", ...), kept in its line's text.
std::string MarkerText(const ReceiptLine& line, const LineItem& item);

// Renders the job once per table, each in a framed column labelled with the table's name,
// the columns side by side; returns the text, one line per row, each ending in '\n'. The
// text is bounded whatever the job: each line gives its markers kMaxLineMarkerCells of room,
// and a page longer than kMaxPageDots is shown up to there, followed by a row saying the rest
// is not shown; then, when shortened is given, it is set to a message for the operator (and
// emptied otherwise).
// With attributes, bold, underline and reverse are shown as terminal attributes (for a
// terminal only: they are control sequences).
std::string FormatReceipts(const std::vector<uint8_t>& job, const std::vector<const CodeTable*>& tables, int columns,
                           std::string* shortened = nullptr, bool attributes = false);
