// Tests of the receipt viewer: what it shows for characters under each national set and code
// table, how lines wrap and end, the cut marks, and that nothing it does not know is hidden.
#include "../lib/private_dir.h"
#include "receipt.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The printed lines of a job as plain UTF-8 strings.
std::vector<std::string> Lines(const Bytes& job, const char* table = "pc437", int columns = 48) {
    std::vector<std::string> out;
    for (const ReceiptLine& line : RenderReceipt(job, *FindCodeTable(table), columns)) out.push_back(line.text);
    return out;
}

// The one line a job of a single line prints.
std::string OneLine(const Bytes& job, const char* table = "pc437") {
    std::vector<std::string> lines = Lines(job, table);
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? std::string("<no line>") : lines[0];
}

// Each national set n rewrites only the twelve codes of the comment above, so the expected strings
// list exactly twelve characters per row, in the same order as the bytes appended below.
TEST(ReceiptView, NationalSetsReplaceTheirTwelveCodes) {
    // ESC R n, then the twelve codes # $ @ [ \ ] ^ ` { | } ~: the characters of each set as
    // the printers' manuals chart them.
    const char* const published[] = {
        "#$@[\\]^`{|}~",  // 0 U.S.A.
        "#$à°ç§^`éùè¨",   // 1 France
        "#$§ÄÖÜ^`äöüß",   // 2 Germany
        "£$@[\\]^`{|}~",  // 3 U.K.
        "#$@ÆØÅ^`æøå~",   // 4 Denmark I
        "#¤ÉÄÖÅÜéäöåü",   // 5 Sweden
        "#$@°\\é^ùàòèì",  // 6 Italy
        "₧$@¡Ñ¿^`¨ñ}~",   // 7 Spain I
        "#$@[¥]^`{|}~",   // 8 Japan
        "#¤ÉÆØÅÜéæøåü",   // 9 Norway
        "#$ÉÆØÅÜéæøåü",   // 10 Denmark II
        "#$á¡Ñ¿é`íñóú",   // 11 Spain II
        "#$á¡Ñ¿éüíñóú",   // 12 Latin America
        "#$@[₩]^`{|}~",   // 13 Korea
        "#$ŽŠĐĆČžšđćč",   // 14 Slovenia/Croatia
        "#¥@[\\]^`{|}~",  // 15 China
        "#₫@[\\]^`{|}~",  // 16 Vietnam
        "#$@[\\]^`{|}~",  // 17 Arabia
    };
    // Ties the rows to kNationalSetCount at compile time: adding or removing a set without a
    // matching row stops the build instead of reading past the array.
    static_assert(sizeof published / sizeof published[0] == kNationalSetCount, "one row per set");
    for (int n = 0; n < kNationalSetCount; ++n) {
        // 0x1B is ESC; ESC R n selects national set n before the twelve codes are sent.
        Bytes job = {0x1B, 'R', static_cast<uint8_t>(n)};
        job.insert(job.end(), {0x23, 0x24, 0x40, 0x5B, 0x5C, 0x5D, 0x5E, 0x60, 0x7B, 0x7C, 0x7D, 0x7E});
        // The message names the set, so one failing row among eighteen is easy to find.
        EXPECT_EQ(OneLine(job), published[n]) << "ESC R " << n << " (" << NationalSetName(n) << ")";
    }
    // 0x41 is not one of the twelve codes, so the German set leaves it as 'A'.
    EXPECT_EQ(OneLine({0x1B, 'R', 2, 0x41}), "A");              // a code outside the twelve is never replaced
    // Under the U.K. set only 0x23 becomes £; 0x9C is £ because the default pc437 table maps it
    // so, as in the next test.
    EXPECT_EQ(OneLine({0x1B, 'R', 3, 0x9C}), "£");              // nor one of the upper half: the table decides
    // 18 is one past the last row (0 to 17): the command is shown as a marker with its value in
    // hex, and the set in force is unchanged, so '#' prints as itself.
    EXPECT_EQ(OneLine({0x1B, 'R', 18, '#'}), "[ESC R 0x12]#");  // a set the viewer does not know
}

// Each case renders one byte alone under the named table, so the single printed character is the
// table's entry for that code.
TEST(ReceiptView, CodeTablesShowTheUpperHalfAndDel) {
    struct Case {
        const char* table;
        uint8_t code;
        const char* shown;
    };
    const Case cases[] = {
        {"pc437", 0x9C, "£"},      {"pc437", 0xA3, "ú"},      {"pc437", 0xE1, "ß"},   {"pc437", 0xB3, "│"},
        {"pc437", 0x7F, "⌂"},      {"pc850", 0x9C, "£"},      {"pc850", 0xD5, "ı"},   {"pc858", 0xD5, "€"},
        {"pc850", 0xF0, "-"},  // the soft hyphen, which a terminal would not show
        {"wpc1252", 0xA3, "£"},    {"wpc1252", 0x80, "€"},    {"wpc1252", 0x9C, "œ"}, {"wpc1252", 0xFF, "ÿ"},
        {"wpc1252", 0x81, "⟨81⟩"}, {"wpc1252", 0x7F, "⟨7F⟩"},  // codes with no character
        {"pc866", 0x80, "А"},      {"pc852", 0x85, "ů"},
    };
    // The table names here go through the same lookup as the aliases test, so "pc437" and
    // "wpc1252" are accepted spellings.
    for (const Case& c : cases) {
        // std::hex is set only inside the failure message's stream, so the code is reported in
        // hexadecimal there.
        EXPECT_EQ(OneLine({c.code}, c.table), c.shown) << c.table << ", code 0x" << std::hex << int(c.code);
    }
}

// Each job starts under the default pc437 unless a table is named, and ESC t n then changes the
// table for every later byte of the same job.
TEST(ReceiptView, EscTSwitchesTheTableAndEscAtRestoresThePowerOnSettings) {
    // ESC t 16 gives 0xA3 the £ that wpc1252 gives it in the previous test, instead of pc437's ú.
    EXPECT_EQ(OneLine({0x1B, 't', 16, 0xA3}), "£");
    EXPECT_EQ(OneLine({0x1B, 't', 19, 0xD5}), "€");
    // Starting from wpc1252, ESC t 0 gives pc437's ú at 0xA3, so switching works from any starting
    // table, not only the default.
    EXPECT_EQ(OneLine({0x1B, 't', 0, 0xA3}, "wpc1252"), "ú");
    // ESC @ undoes both the ESC t 16 and the ESC R 3 before them: 0xA3 is ú again and 0x23 is '#'
    // rather than the U.K. £.
    EXPECT_EQ(OneLine({0x1B, 't', 16, 0x1B, 'R', 3, 0x1B, '@', 0xA3, 0x23}), "ú#");
    // Two switches in one line: the same code 0xC0 prints a different character after each switch,
    // so a switch takes effect only from the next byte on.
    EXPECT_EQ(OneLine({0x1B, 't', 46, 0xC0, 0x1B, 't', 17, 0xC0}), "А└");
    EXPECT_EQ(OneLine({0x1B, 't', 1, 0x80, 0xB1, 0xE0, '\\'}), "▁ｱ═\\");      // the printers' katakana has graphics
    // The same code 0x80 is a character under table 53 but a control under table 15, where it
    // takes the ⟨80⟩ form of a code with no character.
    EXPECT_EQ(OneLine({0x1B, 't', 53, 0x80, 0x1B, 't', 15, 0x80}), "Ђ⟨80⟩");  // a C1 control prints nothing
}

TEST(ReceiptView, TableNamesAndAliases) {
    // The field's names, and the viewer's earlier labels and the usual spellings as aliases.
    struct Case {
        const char* asked;
        const char* found;
    };
    // Each case pairs a spelling with the canonical name stored in table->name; the PC437, WPC1252
    // and Star/Katakana cases show that matching ignores case.
    const Case cases[] = {
        {"cp437", "cp437"},
        {"PC437", "cp437"},
        {"cp1252", "windows1252"},
        {"windows-1252", "windows1252"},
        {"WPC1252", "windows1252"},
        {"858", "cp858"},
        {"iso-8859-15", "iso8859-15"},
        {"KZ1048", "rk1048"},
        {"katakana", "epson/katakana"},
        {"Star/Katakana", "star/katakana"},
        {"iso8859-2", "epson/iso8859-2"},
        {"thai11", "thai11"},
    };
    for (const Case& c : cases) {
        const CodeTable* table = FindCodeTable(c.asked);
        // ASSERT ends the whole test on the first unknown name, so the next line never
        // dereferences a null table.
        ASSERT_NE(table, nullptr) << c.asked;
        EXPECT_STREQ(table->name, c.found) << c.asked;
    }
    // Unknown names, the empty name and a lone comma are all rejected with a null result rather
    // than with a default table.
    EXPECT_EQ(FindCodeTable("8859-7"), nullptr);
    EXPECT_EQ(FindCodeTable("pc999"), nullptr);
    EXPECT_EQ(FindCodeTable(""), nullptr);
    EXPECT_EQ(FindCodeTable(","), nullptr);
}

TEST(ReceiptView, LineFeedsCarriageReturnsAndWrapping) {
    struct Case {
        const char* what;
        Bytes job;
        std::vector<std::string> lines;
    };
    // 48 is the default column count of Lines, so full is exactly one paper line; fullLine,
    // overLine and twoFull are 48, 49 and 96 bytes.
    const std::string full(48, 'a');
    Bytes fullLine(48, 'a');
    Bytes overLine(49, 'a');
    Bytes twoFull(96, 'a');
    // with copies its first argument and appends the tail, so each case builds its own job from
    // the shared buffers.
    auto with = [](Bytes b, std::initializer_list<uint8_t> tail) {
        b.insert(b.end(), tail);
        return b;
    };
    // In the full-line case the LF does not add a blank line after a line that wrapped exactly at
    // 48, while the 49th 'a' alone starts a second line.
    const Case cases[] = {
        {"CR LF ends one line", {'a', 'b', 0x0D, 0x0A, 'c', 0x0D, 0x0A}, {"ab", "c"}},
        {"CR alone prints nothing", {'a', 0x0D, 'b', 0x0A}, {"ab"}},
        {"LF on an empty buffer feeds a blank line", {0x0A, 0x0A, 'x', 0x0A}, {"", "", "x"}},
        {"a full line then LF is one line", with(fullLine, {0x0A}), {full}},
        {"the 49th character starts a new line", with(overLine, {0x0A}), {full, "a"}},
        {"two full lines", with(twoFull, {0x0A}), {full, full}},
        {"text without a final LF is still shown", {'e', 'n', 'd'}, {"end"}},
        {"ESC d 3 prints and feeds three lines", {'x', 0x1B, 'd', 3, 'y'}, {"x", "", "", "y"}},
    };
    // Each case compares the whole list of lines, so an extra or missing blank line fails it.
    for (const Case& c : cases) EXPECT_EQ(Lines(c.job), c.lines) << c.what;
}

// 47 characters and a marker, then 'b': if the marker took columns, 'b' would wrap onto a second
// line.
TEST(ReceiptView, CommandMarkersDoNotTakeRoomOnThePaper) {
    Bytes job(47, 'a');
    job.insert(job.end(), {0x1B, 'x', 'b', 0x0A});  // an unknown command between two characters
    std::vector<std::string> lines = Lines(job);
    ASSERT_EQ(lines.size(), 1u);
    // '[ESC x]' sits between the 47th and 48th character and 'b' is the 48th column, so the line
    // stays whole.
    EXPECT_EQ(lines[0], std::string(47, 'a') + "[ESC x]b");
}

TEST(ReceiptView, CutsDrawACutLineAfterThePendingText) {
    // 17 + 13 + 18 = 48 cells for the partial cut and 21 + 5 + 22 = 48 for the full one, so a cut
    // line is as wide as the paper at 48 columns.
    const std::string partial = std::string(17, '-') + " partial cut " + std::string(18, '-');
    const std::string full = std::string(21, '=') + " cut " + std::string(22, '=');
    struct Case {
        const char* what;
        Bytes job;
        std::vector<std::string> lines;
    };
    // GS V modes 0, 48, 65, 97 and 103 draw a full cut; 1, 66, 98 and 104 a partial one. Modes 65
    // and up take one more byte, which is why 'n' in the mode 66 case is consumed and never
    // printed.
    const Case cases[] = {
        {"ESC i", {'a', 0x0A, 0x1B, 'i'}, {"a", partial}},
        {"ESC m", {0x1B, 'm'}, {partial}},
        {"GS V 0", {0x1D, 'V', 0}, {full}},
        {"GS V 48", {0x1D, 'V', 48}, {full}},
        {"GS V 1", {0x1D, 'V', 1}, {partial}},
        {"GS V 66 n takes its feed value", {0x1D, 'V', 66, 'n', 'z', 0x0A}, {partial, "z"}},
        {"GS V 65 n", {0x1D, 'V', 65, 3}, {full}},
        {"GS V 97 n", {0x1D, 'V', 97, 3}, {full}},
        {"GS V 98 n", {0x1D, 'V', 98, 3}, {partial}},
        {"GS V 103 n", {0x1D, 'V', 103, 3}, {full}},
        {"GS V 104 n", {0x1D, 'V', 104, 3}, {partial}},
        {"pending text is printed before the cut", {'t', 'x', 0x1B, 'i', 'y'}, {"tx", partial, "y"}},
    };
    // In the last case the pending "tx" becomes its own line before the cut line, and 'y' starts a
    // fresh line after it.
    for (const Case& c : cases) EXPECT_EQ(Lines(c.job), c.lines) << c.what;
}

TEST(ReceiptView, WhatTheViewerDoesNotKnowIsShown) {
    struct Case {
        const char* what;
        Bytes job;
        const char* shown;
    };
    // Markers give values in hex (0x40, 0x63 for 99, 0x10); bytes with no named command show as
    // ⟨hex⟩, while 0x1C shows as [FS]. A command cut off by the end of the job says how many of
    // its bytes arrived.
    const Case cases[] = {
        {"unknown ESC command", {'a', 0x1B, 'x', 'b'}, "a[ESC x]b"},
        {"ESC with a control byte", {0x1B, 0x07}, "[ESC 0x07]"},
        {"unknown GS command", {0x1D, 'x', 'k'}, "[GS x]k"},
        {"control bytes", {0x00, 0x07, 0x1C}, "⟨00⟩⟨07⟩[FS]"},
        {"national set the viewer does not know", {0x1B, 'R', 0x40, '#'}, "[ESC R 0x40]#"},
        {"code table the viewer does not know", {0x1B, 't', 99, 0x9C}, "[ESC t 0x63]£"},
        {"GS V with an unknown mode", {0x1D, 'V', 0x10}, "[GS V 0x10]"},
        {"ESC at the very end", {'a', 0x1B}, "a[ESC]"},
        {"ESC R cut short", {0x1B, 'R'}, "[ESC R: 2 of 3 bytes]"},
        {"GS V cut short", {0x1D, 'V'}, "[GS V]"},
        {"GS V 66 without its value", {0x1D, 'V', 66}, "[GS V: 3 of 4 bytes]"},
    };
    // OneLine also checks that each of these jobs prints exactly one line.
    for (const Case& c : cases) EXPECT_EQ(OneLine(c.job), c.shown) << c.what;
}

TEST(ReceiptView, LinesKeepTheirItemsInOrder) {
    // What the image draws: characters and codes without one take a column, markers keep their
    // text, and cuts are lines of their own kind.
    std::vector<ReceiptLine> lines = RenderReceipt({'a', 0x1B, 'x', 0x81, 0x1B, 'R', 3, '#', 0x0A, 0x1D, 'V', 1},
                                                   *FindCodeTable("wpc1252"), 48);
    ASSERT_EQ(lines.size(), 2u);
    const std::vector<LineItem>& items = lines[0].items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, LineItem::Character);
    EXPECT_EQ(items[0].character, U'a');
    EXPECT_EQ(items[1].kind, LineItem::Marker);
    // A marker's text is read through MarkerText with its line, not from the item alone.
    EXPECT_EQ(MarkerText(lines[0], items[1]), "[ESC x]");
    EXPECT_EQ(items[2].kind, LineItem::NoCharacter);
    EXPECT_EQ(items[2].code, 0x81);
    // The U.K. set turns '#' into £ even under windows1252, because the national set replaces 0x23
    // before the table is consulted.
    EXPECT_EQ(items[3].character, U'£');
    EXPECT_EQ(lines[0].kind, LineKind::Text);
    EXPECT_EQ(lines[1].kind, LineKind::PartialCut);
    // A cut line carries no items; only its kind tells how it is drawn.
    EXPECT_TRUE(lines[1].items.empty());
    // at(0) throws rather than reading past the end if the render yields no line.
    EXPECT_EQ(RenderReceipt({0x1D, 'V', 0}, *FindCodeTable("pc437"), 48).at(0).kind, LineKind::FullCut);
}

TEST(ReceiptView, EscAtShowsTheTextItClears) {
    // ESC @ drops the pending "lost" but leaves a note on that line, and 'k' starts a new line
    // after it.
    EXPECT_EQ(Lines({'l', 'o', 's', 't', 0x1B, '@', 'k', 0x0A}),
              (std::vector<std::string>{"lost[cleared by ESC @]", "k"}));
}

TEST(ReceiptView, SideBySideColumnsAreLabelledAndAligned) {
    // Under pc437 the first line reads '#' as U.K. £, 0x9C as £ and 0xA3 as ú; under windows1252
    // the same bytes give £, œ and £. The second line holds the lone 0x81.
    Bytes job = {0x1B, 'R', 3, '#', ' ', 0x9C, ' ', 0xA3, 0x0D, 0x0A, 0x81, 0x0A, 0x1B, 'i'};
    std::string text = FormatReceipts(job, {FindCodeTable("pc437"), FindCodeTable("wpc1252")}, 48);
    std::vector<std::string> rows;
    // Only text up to the last '\n' becomes rows, so the count of six relies on FormatReceipts
    // ending its text with a newline.
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        rows.push_back(text.substr(start, end - start));
    ASSERT_EQ(rows.size(), 6u) << text;  // labels, top, two lines, cut, bottom
    // The first column's label starts the label row, after one leading space.
    EXPECT_EQ(rows[0].find(" cp437"), 0u);
    EXPECT_NE(rows[0].find("windows1252"), std::string::npos);
    EXPECT_NE(rows[2].find("│£ £ ú"), std::string::npos) << rows[2];
    EXPECT_NE(rows[2].find("│£ œ £"), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("⟨81⟩"), std::string::npos) << rows[3];  // windows1252 has no 0x81
    // Counts bytes that are not UTF-8 continuation bytes (10xxxxxx), i.e. code points, taking each
    // as one terminal cell.
    auto cells = [](const std::string& s) {
        int n = 0;
        for (unsigned char c : s) n += (c & 0xC0) != 0x80;
        return n;
    };
    // Every row from the top frame down must have the top frame's cell count; the label row is
    // left out of this check.
    for (size_t r = 1; r < rows.size(); ++r)
        EXPECT_EQ(cells(rows[r]), cells(rows[1])) << "row " << r << ": " << rows[r];
}

TEST(ReceiptView, MarkersPastTheLinesRoomAreCountedWhereTheyCame) {
    // With room for two four-cell markers: what follows is counted, and the count shows before
    // the next character, the cleared mark, the cut or the end of the line.
    const std::string partial = " partial cut ";  // as wide as its label on two columns
    // Each case renders at 2 columns with pc437; room is the last argument of RenderReceipt, and 8
    // cells fit two ⟨01⟩ markers of four cells each.
    struct Case {
        const char* what;
        int room;
        Bytes job;
        std::vector<std::string> lines;
    };
    // In the first case four 0x01 bytes give two shown markers and two counted. In the last, room
    // 4 fits one marker; "aa" already fills the two columns, and since markers take no column, 'b'
    // still wraps as it would without them.
    const Case cases[] = {
        {"a run past the room", 8, {1, 1, 1, 1, 'a', 0x0A}, {"⟨01⟩⟨01⟩[… 2 more markers]a"}},
        {"characters are always shown",
         8,
         {1, 1, 1, 'a', 0x1B, 'x', 'b'},
         {"⟨01⟩⟨01⟩[… 1 more marker]a[… 1 more marker]b"}},
        {"ESC @ still says it cleared the line",
         8,
         {1, 1, 1, 0x1B, '@', 'k'},
         {"⟨01⟩⟨01⟩[… 1 more marker][cleared by ESC @]", "k"}},
        {"a cut prints the count first", 8, {1, 1, 1, 0x1B, 'i'}, {"⟨01⟩⟨01⟩[… 1 more marker]", partial}},
        {"a line of nothing but hidden markers", 0, {1, 1, 0x0A, 1}, {"[… 2 more markers]", "[… 1 more marker]"}},
        {"wrapping is unchanged", 4, {'a', 'a', 1, 1, 'b'}, {"aa⟨01⟩[… 1 more marker]", "b"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        for (const ReceiptLine& line : RenderReceipt(c.job, *FindCodeTable("pc437"), 2, SIZE_MAX, c.room))
            lines.push_back(line.text);
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST(ReceiptView, TheTextOfAnyJobIsBounded) {
    // Jobs that would make gigabytes of text: the page is shown up to the longest page the
    // viewer shows (65535 dots: 2184 lines of 30 dots, or 2730 cuts of 24), then a row says the
    // rest is not shown; a line's markers past their room are counted.
    auto repeat = [](Bytes unit, size_t times) {
        // Builds a job of unit repeated times times, so multi-megabyte jobs need no literal data.
        Bytes job;
        for (size_t k = 0; k < times; ++k) job.insert(job.end(), unit.begin(), unit.end());
        return job;
    };
    // 512 × 1024 = 524288 markers on one line, then as many line feeds to push the page past its
    // length.
    Bytes wide = repeat({0x01}, 512 * 1024);
    Bytes feeds = repeat({0x0A}, 512 * 1024);
    wide.insert(wide.end(), feeds.begin(), feeds.end());
    const std::string rest = "[… the rest of the page is not shown]";
    struct Case {
        const char* what;
        Bytes job;
        size_t rows;
        bool shortened;
        std::string shows;
    };
    // 2184 × 30 = 65520 dots fits in 65535, while 2185 lines would need 65550; 2730 cuts × 24 =
    // 65520 as well. In the first case 349525 × 3 = 1048575 bytes, each ESC d feeding 255 lines.
    // In the wide case 524288 − 524032 = 256 markers are shown before the count.
    const Case cases[] = {
        {"1 MiB of ESC d 255", repeat({0x1B, 'd', 255}, 349525), 2184 + 1, true, rest},
        {"a wide run of markers, then line feeds", wide, 2184 + 1, true, "⟨01⟩[… 524032 more markers]│"},
        {"a page of 2184 lines is shown whole", repeat({0x0A}, 2184), 2184, false, "│\n└"},
        {"one line more is cut short", repeat({0x0A}, 2185), 2184 + 1, true, rest},
        {"a page of 2730 cuts is shown whole", repeat({0x1D, 'V', 0}, 2730), 2730, false, " cut "},
    };
    for (const Case& c : cases) {
        // Pre-filled so that a case expecting no shortening passes only if FormatReceipts empties
        // the string.
        std::string shortened = "left over";
        std::string text = FormatReceipts(c.job, {FindCodeTable("pc437"), FindCodeTable("wpc1252")}, 48, &shortened);
        // Three of the newline-ended rows are the label row and the two frames, so what is left is
        // the printed lines plus any "rest" row.
        size_t rows = std::count(text.begin(), text.end(), '\n') - 3;  // less labels and frames
        EXPECT_EQ(rows, c.rows) << c.what;
        // Checks that the text stays under 8 MiB, even for a job that would expand to gigabytes.
        EXPECT_LT(text.size(), 8u << 20) << c.what;
        EXPECT_EQ(!shortened.empty(), c.shortened) << c.what << ": " << shortened;
        EXPECT_NE(text.find(c.shows), std::string::npos) << c.what;
        if (c.shortened) {
            EXPECT_EQ(shortened,
                      "the page is longer than 8.2 m of paper (65535 dots); the text shows its first 2184 lines");
            // The "rest" row must appear once per column: the second search starts past the first
            // hit.
            size_t first = text.find("│" + rest);
            ASSERT_NE(first, std::string::npos) << c.what;
            EXPECT_NE(text.find("│" + rest, first + 1), std::string::npos) << c.what << ": not in both columns";
        }
    }
}

// True when text is well-formed UTF-8 (what a terminal needs to show it as meant).
bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = text[i];
        // The lead byte sets the count of continuation bytes: 0xxxxxxx gives 0, 110xxxxx 1,
        // 1110xxxx 2, 11110xxx 3. Any other lead, such as a stray continuation byte, gets 9, which
        // the next line rejects.
        size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 9;
        // A sequence whose last byte would fall at or past the end of the text is invalid, e.g. a
        // 2-byte lead as the final byte.
        if (extra > 3 || (extra > 0 && i + extra >= text.size())) return false;
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

TEST(ReceiptView, AnyBytesGiveWellFormedLinesOfTheStatedWidth) {
    // Jobs of random bytes, weighted towards the command introducers and their values, cut off
    // anywhere: every line must be valid UTF-8 and as wide as it says (the columns rely on it).
    const uint8_t interesting[] = {0x1B, 0x1D, 'V', 'R', 't',  'd',  '@',  'i',  0,    1,    3,
                                   16,   48,   65,  66,  0x0A, 0x0D, 0x7F, 0x80, 0x81, 0xAD, 0xFF};
    // A fixed seed gives the same 2000 jobs on every run, so the round in a failure message
    // reproduces it.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        // Linear congruential step; only the upper 16 bits are returned, as the low bits of such a
        // generator repeat with short periods.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 2000; ++round) {
        // Job lengths run from 0 to 63 bytes, so the empty job is included.
        Bytes job(next() % 64);
        // About half the bytes come from the list above and the rest are any byte value.
        for (uint8_t& b : job) b = next() % 2 ? interesting[next() % sizeof interesting] : static_cast<uint8_t>(next());
        for (const char* table : {"pc437", "wpc1252", "pc866"}) {
            // At 8 columns lines wrap often, so wrapping is tested together with markers and cuts.
            for (const ReceiptLine& line : RenderReceipt(job, *FindCodeTable(table), 8)) {
                ASSERT_TRUE(ValidUtf8(line.text)) << "round " << round;
                int cells = 0;
                for (unsigned char c : line.text) cells += (c & 0xC0) != 0x80;
                // The stated width must equal the counted code points, the same count the
                // side-by-side columns are aligned by.
                ASSERT_EQ(line.width, cells) << "round " << round << ": " << line.text;
            }
        }
    }
}

// Runs the receipt-view program (after the environment settings env, if any); returns its exit
// status and fills what it wrote.
int RunViewer(const std::string& args, std::string& output, const std::string& env = "") {
    // COLUMNS=80 makes the program size its output to an 80-column terminal; 2>&1 puts error
    // messages into the same output. args and env go to the shell unquoted, so they must hold no
    // spaces or shell characters in a path.
    std::string command = "COLUMNS=80 " + env + " " + RECEIPT_VIEW_PROGRAM + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    char chunk[4096];
    size_t got;
    output.clear();
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    int status = pclose(pipe);
    // An exit by signal or a failed popen gives -1, which matches none of the expected statuses 0
    // to 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ReceiptViewProgram, ExitStatusAndMessages) {
    // An empty name means the folder could not be made, and the assertion stops the test before
    // any file is written.
    const std::string dir = MakePrivateDir("receipt-view-test");
    ASSERT_FALSE(dir.empty());
    // A job of a line under the U.K. set, a page one line longer than shown, and an empty job.
    const std::string path = dir + "/job.bin", longPath = dir + "/long.bin", emptyPath = dir + "/empty.bin";
    const std::string samplePath = dir + "/sample.bin";
    // ESC @, ESC R 3, '#', a space, 0x9C, CR LF and ESC i: under the U.K. set and pc437 both '#'
    // and 0x9C print £, giving "£ £". sizeof job − 1 drops the literal's closing NUL.
    const char job[] = "\x1b@\x1bR\x03# \x9c\r\n\x1bi";
    ASSERT_TRUE(WriteFile(path, std::string(job, sizeof job - 1)));
    // 2185 line feeds are one line more than the 2184 shown, so this page is shortened.
    ASSERT_TRUE(WriteFile(longPath, std::string(2185, '\n')));
    ASSERT_TRUE(WriteFile(emptyPath, ""));

    struct Case {
        std::string args;
        int status;
        std::string says;
    };
    // Statuses expected: 0 on success, 2 for misuse of options, 1 when a file cannot be read or
    // written, no table fits the readings, or the page is cut short, and 3 when --identify is not
    // yet decided. The sample page written by the -o case is read back by the two cases after it,
    // so their order matters.
    const Case cases[] = {
        {path, 0, "£ £"},
        {emptyPath, 0, "(an empty job: 0 bytes, nothing printed)"},
        {std::string("--table pc437,wpc1252 ") + path, 0, "take 102 columns, more than the 80 of the terminal"},
        {"--identify 224=Ó,239=´,232=Þ,208=ð,213=€,213=€", 0, "After 6 answers: cp858 (Euro).\n"},
        {"--identify 224=Ó,239=´,232=Þ,208=ð,213=€,213=€", 0, "Java/.NET IBM00858"},
        {"--identify 224=Ó,239=´,232=Þ,208=ð,213=€,213=€", 0, "  ESC t 6: hp; ESC GS t 4: star-prnt\n"},
        {"--identify 224=Ó,239=´,232=Þ,208=ð,213=€,213=€ --family star-prnt", 0,
         "Select it with ESC GS t 4 (1B 1D 74 04) on the star-prnt family.\n"
         "Print `receipt-view --sample cp858 --family star-prnt | lp -o raw`"},
        {"--identify=224=а,227=г,141=Ќ,142=Ћ --family=hp", 0, "Select it with ESC t 13 (1B 74 0D) on the hp family"},
        {"--identify=224=а,227=г,141=Ќ,142=Ћ", 0, "send ESC R 3 (the U.K. set), then 35"},
        // One reading against cp858 and two against every other table: cp858, said so.
        {"--identify 224=Ó,239=´,232=Þ,208=ð,213=€,213=€,128=x", 0, "Your reading at 128 disagrees with it"},
        {"--identify 213=€,156=£", 3, "Not yet decided: read code "},
        {"--identify 224=Ó,239=´,232=Þ,208=ð,213=€", 3, "cp858 (Euro)\ncp850 (Multilingual)  [disagrees at 213]\n"},
        {"--identify 224=Ó,239=´,232=Þ,208=ð,213=€", 3, "read code 213 once more and add it"},
        {"--identify 213=€,156=ж,35=#", 1, "No known table prints these"},
        {"--list", 0, "windows1251      ESC t 46     Cyrillic\n"},
        {"--list", 0, "cp437            ESC t 0      USA, Standard Europe\n"},
        {"--list", 0, "cp874            -- lacks it  Thai\n"},  // 21 is thai11 there
        {"--list", 0, "thai11           ESC t 21     Thai (Character Code 11)\n"},
        {"--list --family hp", 0, "windows1252      ESC t 8      Latin\n"},
        {"--list --family=HP", 0, "cp874            ESC t 11     Thai\n"},
        {"--list --family star-prnt", 0, "windows1252      ESC GS t 32  Latin\n"},
        {"--list --long", 0, "    differs from IBM857 at 1 codes: 213 €/none (printers'/standard)\n"},
        {"--list --long", 0, "    ESC t 16: bixolon, citizen, epson/legacy, epson, fujitsu,"},
        {"--list --long", 0, "left empty as ISO-8859-7 has them: 174, 210, 255"},
        {"--list --family nosuch", 2, "unknown printer family 'nosuch'; --families lists them"},
        {"--families", 0, "epson           ESC t n     42 tables  (the common numbering, the default)\n"},
        {"--families", 0, "star-prnt       ESC GS t n  40 tables\n    Star mC-Print2,"},
        {"--long", 2, "--long goes with --list"},
        {"--sample nosuch", 2, "unknown code table 'nosuch'"},
        {"--sample cp874", 1, "the epson family has no number for cp874; its numbers:\n  ESC t 11: hp;"},
        {"-o x.bin --list", 2, "-o names the file of --sample"},
        {"--sample cp437 " + path, 2, "read no job file"},
        {"--sample cp437 -o /nonexistent/page.bin", 1, "cannot write /nonexistent/page.bin"},
        {"--sample cp858 --family hp -o " + samplePath, 0, "wrote the sample page of cp858 ("},
        {"--family hp " + samplePath, 0, "│cp858  ESC t 6  (hp)"},  // read back by hp's numbering
        {"--family hp " + samplePath, 0, "│213 €"},
        {"--identify 300=x", 2, "is not CODE=CHARACTER"},
        {std::string("--identify 213=€ ") + path, 2, "read no job file"},
        {"--list --identify", 2, "one at a time"},
        {"--commands", 0, "GS ( k     pL pH count             drawn       2D symbols"},
        {"--commands", 0, "ESC p      3 bytes                 margin      pulse to a cash drawer"},
        {std::string("--commands ") + path, 2, "read no job file"},
        {std::string("--table pc437,wpc1252 ") + path, 0, "windows1252"},
        {std::string("--table=cp1252 ") + path, 0, "£ œ"},
        {"/nonexistent/job.bin", 1, "cannot read /nonexistent/job.bin"},
        {longPath, 1, "[… the rest of the page is not shown]"},
        {longPath, 1, longPath + ": the page is longer than 8.2 m of paper"},
        {"", 2, "usage:"},
        {std::string("--table pc999 ") + path, 2, "unknown code table 'pc999'"},
        {std::string("--columns 0 ") + path, 2, "--columns"},
        {"--bogus", 2, "unknown option"},
        {"--help", 0, "usage:"},
        {"--help", 0, "--png OUT.png"},
        {"--help", 0, "8.2 m (65535 dots)"},
        {"--key", 0, "Code 156: £ in "},
    };
    // Each case runs the program afresh and looks only for its expected fragment, so one output
    // can serve several cases.
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunViewer(c.args, output), c.status) << c.args << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.args << "\n" << output;
    }
    // Emphasis is a terminal attribute only on a terminal: into a pipe the text has no control.
    const std::string boldPath = dir + "/bold.bin";
    // The literal is split after \x1b because a following 'E' would be read as another hex digit
    // of the escape; ESC E 1 turns emphasis on.
    ASSERT_TRUE(WriteFile(boldPath,
                          "\x1b"
                          "E\x01"
                          "bold\n"));
    std::string output;
    EXPECT_EQ(RunViewer(boldPath, output), 0);
    EXPECT_NE(output.find("│bold "), std::string::npos) << output;
    // No ESC byte at all may reach a pipe, so no terminal attribute is sent.
    EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
    // What the program says about its tables and itself fits an 80-column terminal.
    for (const char* args : {"--help", "--list", "--commands", "--list --long", "--list --long --family star-prnt",
                             "--list --family pos-8360", "--families", "--sample cp874", "--list --family x"}) {
        std::string output;
        RunViewer(args, output);
        // The last piece counts even without a final newline, since end falls back to the output's
        // size.
        for (size_t start = 0, end; start < output.size(); start = end + 1) {
            end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            std::string line = output.substr(start, end - start);
            int cells = 0;
            for (unsigned char c : line) cells += (c & 0xC0) != 0x80;
            EXPECT_LE(cells, 80) << args << ": " << line;
        }
    }
    // Removes each file written above, then the folder, which rmdir removes only if it is empty.
    for (const std::string& f : {path, longPath, emptyPath, samplePath, boldPath}) unlink(f.c_str());
    rmdir(dir.c_str());
}

// What the viewer tells the operator outside a receipt's own rendering fits an 80-column
// terminal: the help, the lists, the key, and the answers of --identify.
TEST(ReceiptViewProgram, MessagesFitEightyColumns) {
    // Failing runs such as --bogus and 300=x are included, so their error text must fit too.
    const char* const commands[] = {"--help",
                                    "--list",
                                    "--key",
                                    "--bogus",
                                    "--identify 213=€",
                                    "--identify 224=Ó,239=´,232=Þ,208=ð,213=€,213=€",
                                    "--identify 35=#,36=%",
                                    "--identify 224=Ó,239=´,232=Þ,208=ð,213=€",
                                    "--identify 300=x"};
    for (const char* command : commands) {
        std::string output;
        RunViewer(command, output);
        size_t start = 0;
        while (start < output.size()) {
            size_t end = output.find('\n', start);
            if (end == std::string::npos) end = output.size();
            int cells = 0;
            // Counts code points in the bytes from start to end, like the other cell counts,
            // without copying the line.
            for (size_t k = start; k < end; ++k) cells += (static_cast<unsigned char>(output[k]) & 0xC0) != 0x80;
            EXPECT_LE(cells, 80) << command << ": " << output.substr(start, end - start);
            start = end + 1;
        }
    }
}

TEST(ReceiptViewProgram, PngImagesAndTheirMessages) {
    // Only the font file's presence is checked; without it the test is skipped rather than failed.
    if (access("/usr/share/fonts/opentype/terminus/terminus-normal.otb", R_OK) != 0)
        GTEST_SKIP() << "the font of the image is not installed (package fonts-terminus-otb)";
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array, not a string
    // literal.
    char dir[] = "/tmp/receipt-view-png-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string d = dir;
    const std::string job = d + "/job.bin";
    FILE* f = std::fopen(job.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // ESC @, "hello" and a line feed, then ESC i: one text line and a cut.
    std::fputs("\x1b@hello\n\x1bi", f);
    std::fclose(f);

    struct Case {
        std::string env;
        std::string args;
        int status;
        std::string says;
        std::string made;
    };
    // One column gives an image 688 wide, two columns 1352. Two job files with one --png name give
    // -1 and -2 suffixed files, --columns with --png and ten tables are usage errors, and a
    // missing fallback font is reported while the image is still made.
    const Case cases[] = {
        {"", "--png " + d + "/one.png " + job, 0, "in " + d + "/one.png (688x", d + "/one.png"},
        {"", "--table pc437,wpc1252 --png=" + d + "/two.png " + job, 0, "(1352x", d + "/two.png"},
        {"", "--png " + d + "/many.png " + job + " " + job, 0, d + "/many-2.png", d + "/many-1.png"},
        {"", "--png " + d + "/bad.png /nonexistent/job.bin", 1, "cannot read /nonexistent/job.bin", ""},
        {"", "--png " + d + "/none/x.png " + job, 1, "cannot write " + d + "/none/x.png", ""},
        {"", "--columns 42 --png " + d + "/c.png " + job, 2, "--columns is for the text", ""},
        {"", "--table 437,437,437,437,437,437,437,437,437,437 --png " + d + "/t.png " + job, 2, "at most 9", ""},
        {"RECEIPT_VIEW_FONT=/nonexistent/font.otb", "--png " + d + "/f.png " + job, 1,
         "cannot read the font /nonexistent/font.otb", ""},
        {"RECEIPT_VIEW_FONT=" + job, "--png " + d + "/f.png " + job, 1, "cannot read the font " + job, ""},
        {"RECEIPT_VIEW_FALLBACK_FONT=/nonexistent/u.pcf", "--png " + d + "/u.png " + job, 0,
         "cannot read the fallback font /nonexistent/u.pcf", d + "/u.png"},
        // A chart folder named with a final '/' is made; one inside a missing folder is not.
        {"", "--chart " + d + "/charts/ --table cp437", 0, "in " + d + "/charts/cp437.png", d + "/charts/cp437.png"},
        {"", "--chart " + d + "/none/charts/ --table cp437", 1, "cannot make the folder " + d + "/none/charts/", ""},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(RunViewer(c.args, output, c.env), c.status) << c.args << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.args << "\n" << output;
        if (!c.made.empty()) {
            EXPECT_EQ(access(c.made.c_str(), R_OK), 0) << c.args << ": no " << c.made;
        }
        // On success only image messages are printed: the receipt's own text, "hello", must not
        // appear.
        if (c.status == 0) {
            EXPECT_EQ(output.find("hello"), std::string::npos) << "the text was shown too:\n" << output;
        }
    }

    // An image is never written through a symbolic link planted at its path; a character
    // device named directly is written to.
    const std::string target = d + "/target", link = d + "/link.png";
    f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
    // link.png points at a file holding "keep", and dangling.png at a path that does not exist; a
    // write through either would change or create the file.
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/new.png", (d + "/dangling.png").c_str()), 0);
    struct Refusal {
        std::string args;
        std::string says;
    };
    const Refusal refusals[] = {
        {"--png " + link + " " + job, "cannot write " + link + ": it is a symbolic link"},
        {"--chart " + link + " --table pc437", "cannot write " + link + ": it is a symbolic link"},
        {"--png " + d + "/dangling.png " + job, "it is a symbolic link"},
        {"--png " + d + " " + job, "it is a folder"},
    };
    for (const Refusal& r : refusals) {
        std::string output;
        EXPECT_EQ(RunViewer(r.args, output), 1) << r.args << "\n" << output;
        EXPECT_NE(output.find(r.says), std::string::npos) << r.args << "\n" << output;
    }
    // Eight zero bytes: reading at most seven keeps a final NUL for the string comparison.
    char kept[8] = "";
    f = std::fopen(target.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // Exactly four bytes read back shows the target was neither truncated nor extended.
    EXPECT_EQ(std::fread(kept, 1, sizeof kept - 1, f), 4u);
    std::fclose(f);
    EXPECT_STREQ(kept, "keep");
    // The dangling link's target must still not exist after the refused write.
    EXPECT_EQ(access("/nonexistent/new.png", F_OK), -1);
    std::string output;
    // /dev/null is a character device named directly, so both the image and the chart are written
    // to it with status 0.
    EXPECT_EQ(RunViewer("--png /dev/null " + job, output), 0) << output;
    EXPECT_EQ(RunViewer("--chart /dev/null --table wpc1251", output), 0) << output;

    // Charts: one file for one table, NAME-suffixed files for several.
    EXPECT_EQ(RunViewer("--chart " + d + "/chart.png --table pc858", output), 0) << output;
    EXPECT_NE(output.find("drew the chart of cp858 in " + d + "/chart.png"), std::string::npos) << output;
    // With no --table a chart is drawn for every table, each in all-NAME.png.
    EXPECT_EQ(RunViewer("--chart " + d + "/all.png", output), 0) << output;
    for (int t = 0; t < kCodeTableCount; ++t) {
        std::string name = CodeTableName(kCodeTables[t]);
        // A '/' in a table name would point into a subfolder, so it becomes '-' in the file name.
        std::replace(name.begin(), name.end(), '/', '-');  // epson/katakana: all-epson-katakana.png
        std::string made = d + "/all-" + name + ".png";
        EXPECT_EQ(access(made.c_str(), R_OK), 0) << "no " << made;
    }
    // Removes the whole temporary folder, including the charts and images written above.
    EXPECT_EQ(std::system(("rm -rf '" + d + "'").c_str()), 0);
}

}  // namespace
