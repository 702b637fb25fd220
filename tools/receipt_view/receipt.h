// The receipt viewer's interpreter: turns the raw bytes of a printer job into the lines an
// 80 mm receipt printer would print, in UTF-8, under a chosen character code table.
#pragma once

#include <cstddef>
#include <cstdint>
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

// One thing on a printed line, in the order the job gave it. Kept small: a job has one per
// byte at most.
struct LineItem {
    enum Kind : uint8_t {
        Character,
        NoCharacter,
        Marker
    };
    Kind kind = Character;      // a printed character, a code the table has no character for,
                                // or a marker for a command or byte that prints nothing
    uint8_t code = 0;           // Character, NoCharacter: the code the job sent
    uint16_t markerLength = 0;  // Marker: the bytes of its text in the line's text
    uint32_t markerAt = 0;      // Marker: where its text starts in the line's text
    char32_t character = 0;     // Character: what the printer prints
};

// What a printed line is: text, or the cut mark the printer's cutter leaves.
enum class LineKind {
    Text,
    FullCut,
    PartialCut
};

// One printed line (or cut mark): its items, and the same shown as terminal text.
struct ReceiptLine {
    std::string text;  // UTF-8
    int width = 0;     // terminal cells the text takes
    LineKind kind = LineKind::Text;
    std::vector<LineItem> items;  // Text lines: characters and no-character codes take one
                                  // column of the paper each, markers none; cuts: empty
    bool cleared = false;         // ESC @ discarded the line: the printer never printed it
};

// Finds a table by name or alias ("cp437", "pc437", "437", "windows1252", "wpc1252",
// "iso-8859-7", "katakana", ...), ignoring case; null when there is no such table.
const CodeTable* FindCodeTable(const std::string& name);

// Finds the table that ESC t n selects in the chosen family's numbering (the common one unless
// SetSelectionFamily chose another); null when n names no table there.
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
// default line spacing (3.75 mm), a cut mark kCutDots. The viewer shows pages of up to
// kMaxPageDots (about 8.2 m): a longer page is refused by the image and cut short by the text.
const int kLineDots = 30;
const int kCutDots = 24;
const int kMaxPageDots = 65535;

// Every line or cut takes kCutDots at least: once more lines than this are printed, the page
// is longer than kMaxPageDots, so the interpreter need go no further (RenderReceipt's maxLines).
const size_t kMaxPageLines = kMaxPageDots / kCutDots + 1;

// The room a text line gives its markers, in terminal cells: once a line has shown this many,
// its further markers are counted and shown as one "[… N more markers]" where they came
// (before the next character, or at the end of the line). A line's characters are always
// shown; with the room, no line of any job is wider than a few cells per column plus this.
const int kMaxLineMarkerCells = 1024;

// Interprets a job as a printer whose power-on code table is startTable, with `columns`
// characters per line, and returns the printed lines in order. Every byte shows up:
// characters as the table prints them, commands by their effect, and anything the viewer
// does not know as a visible marker. With maxLines, the interpretation stops once more than
// that many lines are printed, so that a job of endless feeds takes bounded memory; with
// maxMarkerCells, each line shows markers up to that many cells and counts the rest, so that
// a job of endless markers on one line does too.
std::vector<ReceiptLine> RenderReceipt(const std::vector<uint8_t>& job, const CodeTable& startTable, int columns,
                                       size_t maxLines = SIZE_MAX, int maxMarkerCells = INT32_MAX);

// The dots row `row` takes on the paper when receipts are shown side by side: kCutDots where
// any of them has a cut mark there, else kLineDots.
int RowDots(const std::vector<std::vector<ReceiptLine>>& receipts, size_t row);

// The text a marker item shows ("[ESC x]", "⟨1B⟩", ...), kept in its line's text.
std::string MarkerText(const ReceiptLine& line, const LineItem& item);

// Renders the job once per table, each in a framed column labelled with the table's name,
// the columns side by side; returns the text, one line per row, each ending in '\n'. The
// text is bounded whatever the job: each line gives its markers kMaxLineMarkerCells of room,
// and a page longer than kMaxPageDots is shown up to there, followed by a row saying the rest
// is not shown; then, when shortened is given, it is set to a message for the operator (and
// emptied otherwise).
std::string FormatReceipts(const std::vector<uint8_t>& job, const std::vector<const CodeTable*>& tables, int columns,
                           std::string* shortened = nullptr);
