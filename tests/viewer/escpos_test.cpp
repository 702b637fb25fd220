// Tests of the ESC/POS command table and the interpreter's reading of it: every command is
// consumed whole and none of its parameter bytes reaches the paper; commands cut short or
// malformed become one marker; sizes and justification are laid out in the text; the
// receipts a till's encoder makes show no parameter byte and no unknown command.
#include "../lib/private_dir.h"
#include "escpos_commands.h"
#include "receipt.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Every job is rendered with code page pc437 on 48 columns.
std::vector<ReceiptLine> Render(const Bytes& job) { return RenderReceipt(job, *FindCodeTable("pc437"), 48); }

// The lines' texts joined by newlines.
std::string Text(const std::vector<ReceiptLine>& lines) {
    std::string out;
    for (const ReceiptLine& line : lines) out += line.text + "\n";
    return out;
}

// The markers of the lines that are not margin markers (drawer, buzzer, stored images).
std::vector<std::string> PaperMarkers(const std::vector<ReceiptLine>& lines) {
    std::vector<std::string> out;
    for (const ReceiptLine& line : lines)
        for (const LineItem& item : line.items)
            if (item.kind == LineItem::Marker && !item.margin) out.push_back(MarkerText(line, item));
    return out;
}

// A well-formed instance of each command of the table whose parameters are all 'Z' (or, where
// the layout needs them, counts and NULs): written so that a parameter byte shown as text
// would show as Z.
Bytes Instance(const EscPosCommand& c) {
    // The command's prefix bytes come first; the layout decides the parameter bytes that follow.
    Bytes b(c.prefix, c.prefix + c.prefixLength);
    auto add = [&b](std::initializer_list<uint8_t> more) { b.insert(b.end(), more); };
    switch (c.layout) {
    case ParameterLayout::Fixed:
        b.insert(b.end(), c.count, 'Z');
        // 'Z' is 90, so a feed count left as 'Z' would make 90 blank lines.
        if (c.id == CommandId::FeedLines) b.back() = 2;  // not 90 blank lines
        break;
    case ParameterLayout::NulTerminated:
        add({'Z', 'Z', 0});
        break;
    case ParameterLayout::Counted16:
        // A 16-bit little-endian count of 3, then three parameter bytes.
        add({3, 0, '1', 'Z', 'Z'});
        break;
    case ParameterLayout::Counted32:
        // The same with a 32-bit count: 3, 0, 0, 0.
        add({3, 0, 0, 0, '0', 'Z', 'Z'});
        break;
    case ParameterLayout::BitImage:
        // Mode 33 and a width of 2 columns; the last test's mode 33 case shows 24 dots per column,
        // so three bytes per column, six data bytes.
        add({33, 2, 0, 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'});
        break;
    case ParameterLayout::RasterImage:
        // Two bytes across and two rows, so four data bytes.
        add({0, 2, 0, 2, 0, 'Z', 'Z', 'Z', 'Z'});
        break;
    case ParameterLayout::Barcode:
        // Barcode type 4 with data "12" ended by its NUL.
        add({4, '1', '2', 0});
        break;
    case ParameterLayout::Cut:
        add({66, 'Z'});
        break;
    case ParameterLayout::Downloaded:
        add({1, 1, 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'});
        break;
    case ParameterLayout::UserCharacters:
        // Three bytes per column, one character code pair, two columns: 3 × 2 = 6 data bytes.
        add({3, 'Z', 'Z', 2, 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'});
        break;
    case ParameterLayout::NvImages:
        add({1, 1, 0, 1, 0, 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z', 'Z'});
        break;
    case ParameterLayout::RealTime:
        add({1, 0, 'Z'});
        break;
    }
    return b;
}

TEST(EscPosCommands, EveryCommandIsConsumedWholeAndNoParameterByteIsPrinted) {
    // Each command of the table is checked twice: matched on its own, then rendered inside a job.
    for (int k = 0; k < kEscPosCommandCount; ++k) {
        const EscPosCommand& c = kEscPosCommands[k];
        Bytes command = Instance(c);
        CommandMatch match = EscPos_Match(command.data(), command.size());
        EXPECT_EQ(match.command, &c) << c.name;
        EXPECT_EQ(match.status, CommandStatus::Whole) << c.name;
        EXPECT_EQ(match.length, command.size()) << c.name;

        // The job is 'a', the command, then 'b'; a missing 'b' shows the command took a byte
        // beyond its end.
        Bytes job(command.size() + 2, 'a');
        std::copy(command.begin(), command.end(), job.begin() + 1);
        job.back() = 'b';
        std::vector<ReceiptLine> lines = Render(job);
        std::string text = Text(lines);
        EXPECT_EQ(text.find('Z'), std::string::npos) << c.name << " shows a parameter:\n" << text;
        EXPECT_NE(text.find('b'), std::string::npos) << c.name << " took the byte after it:\n" << text;
        for (const std::string& marker : PaperMarkers(lines))
            EXPECT_TRUE(c.id == CommandId::CodeTable || c.id == CommandId::LineModeCodeTable ||
                        c.id == CommandId::NationalSet || c.id == CommandId::Initialise)
                << c.name << " left a marker " << marker;
    }
}

TEST(EscPosCommands, CutShortOrMalformedCommandsAreOneMarker) {
    struct Case {
        const char* what;
        Bytes job;
        const char* shown;
    };
    const Case cases[] = {
        {"a function block cut short", {0x1D, '(', 'k', 10, 0, '1', 'P', '0', 'x'}, "[GS ( k: 9 of 15 bytes]"},
        {"a block whose count is missing", {0x1D, '(', 'k', 3}, "[GS ( k]"},
        {"a 4 GB graphics block",
         {0x1D, '8', 'L', 0xFF, 0xFF, 0xFF, 0xFF, '0', 'p'},
         "[GS 8 L: 9 of 4294967302 bytes]"},
        {"a raster image larger than the job",
         {0x1D, 'v', '0', 0, 0xFF, 0xFF, 0xFF, 0xFF, 1},
         "[GS v 0: 9 of 4294836233 bytes]"},
        {"a bit image of an unknown density", {0x1B, '*', 5, 1, 0, 'q'}, "[ESC * 0x05]q"},
        {"a barcode of an unknown type", {0x1D, 'k', 7, '1', 0}, "[GS k 0x07]1⟨00⟩"},
        {"a barcode without its NUL", {0x1D, 'k', 4, '1', '2'}, "[GS k]"},
        {"a real-time pulse cut short", {0x10, 0x14, 1, 0}, "[DLE DC4: 4 of 5 bytes]"},
    };
    for (const Case& c : cases) {
        std::string text = Text(Render(c.job));
        EXPECT_EQ(text, std::string(c.shown) + "\n") << c.what;
    }
    // ESC D takes at most 32 stops and its NUL: without a NUL in 33 bytes it is malformed,
    // and what follows is read again.
    Bytes tabs = {0x1B, 'D'};
    for (int k = 1; k <= 40; ++k) tabs.push_back(static_cast<uint8_t>(k));
    std::string text = Text(Render(tabs));
    EXPECT_EQ(text.find("[ESC D 0x01]"), 0u) << text;
}

TEST(EscPosCommands, LengthsAreCheckedBeforeAnythingIsKept) {
    // A raster image 65535 bytes across (524280 dots) and 16 rows: the image keeps what the
    // paper shows, 576 dots across.
    Bytes job = {0x1D, 'v', '0', 0, 0xFF, 0xFF, 16, 0};
    job.resize(job.size() + 65535u * 16, 0xFF);
    std::vector<ReceiptLine> lines = Render(job);
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].kind, LineKind::Graphic);
    EXPECT_EQ(lines[0].graphic->width, 576);
    // 576 dots are 72 bytes per row, and 72 × 16 rows are kept.
    EXPECT_EQ(lines[0].graphic->bits.size(), 72u * 16);
    EXPECT_EQ(lines[0].text, "[image 576×16 dots]");
}

TEST(EscPosCommands, TheTableListsWhatIsDrawnAndWhatIsOnlyRecognised) {
    std::string list = EscPos_CommandList();
    // Each listed command shows its parameter layout and whether it is drawn, drawn in the margin
    // or only recognised.
    for (const char* line :
         {"ESC a      1 byte                  drawn", "ESC p      3 bytes                 margin",
          "ESC GS t   1 byte                  recognised", "GS ( k     pL pH count             drawn"})
        EXPECT_NE(list.find(line), std::string::npos) << line << "\n" << list;
}

TEST(ReceiptText, SizesAndJustificationAreLaidOutInColumns) {
    const std::string doubled = "a b ";
    struct Case {
        const char* what;
        Bytes job;
        std::vector<std::string> lines;
    };
    Bytes wide = {0x1D, '!', 0x10};
    wide.insert(wide.end(), 24, 'w');
    wide.push_back('x');
    const Case cases[] = {
        {"centred", {0x1B, 'a', 1, 'a', 'b', 0x0A}, {std::string(23, ' ') + "ab"}},
        {"right", {0x1B, 'a', 2, 'a', 'b', 0x0A}, {std::string(46, ' ') + "ab"}},
        {"double width", {0x1D, '!', 0x11, 'a', 'b', 0x0A}, {"a b "}},
        {"double width centred", {0x1B, 'a', '1', 0x1D, '!', 0x10, 'a', 'b', 0x0A}, {std::string(22, ' ') + "a b "}},
        {"24 double-width characters fill the 48 columns",
         wide,
         {"w w w w w w w w w w w w w w w w w w w w w w w w ", "x "}},
        {"left margin", {0x1D, 'L', 24, 0, 'a', 0x0A}, {"  a"}},
        {"absolute position", {0x1B, '$', 120, 0, 'a', 0x0A}, {"          a"}},
        {"tab to the next stop of 8", {'a', 0x09, 'b', 0x0A}, {"a       b"}},
        {"tab stops set by ESC D", {0x1B, 'D', 3, 0, 'a', 0x09, 'b', 0x0A}, {"a  b"}},
        {"ESC @ forgets the settings", {0x1D, '!', 0x11, 0x1B, '@', 'a', 'b', 0x0A}, {"ab"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines;
        for (const ReceiptLine& line : Render(c.job)) lines.push_back(line.text);
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

TEST(ReceiptText, StylesAreTerminalAttributesOnlyWhenAsked) {
    // Bold with ESC E, underline with ESC -, reverse with GS B, each switched off again before the
    // next.
    Bytes job = {0x1B, 'E', 1, 'b', 0x1B, 'E', 0, 0x1B, '-', 1, 'u', 0x1B, '-', 0, 0x1D, 'B', 1, 'r', 0x0A};
    std::vector<const CodeTable*> tables = {FindCodeTable("pc437")};
    std::string plain = FormatReceipts(job, tables, 48);
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    // Without the flag only the letters appear, inside the receipt's border.
    EXPECT_NE(plain.find("│bur   "), std::string::npos) << plain;
    std::string styled = FormatReceipts(job, tables, 48, nullptr, true);
    // With the flag each run gets its terminal attribute (1 bold, 4 underline, 7 reverse) and a
    // reset at the end.
    EXPECT_NE(styled.find("│\x1b[0;1mb\x1b[0;4mu\x1b[0;7mr\x1b[0m   "), std::string::npos) << styled;
}

TEST(ReceiptText, DoubleByteCodesAreOneWideCell) {
    // FS & starts double-byte codes, so 0x82 0xA0 is one pair; FS . ends them, so the later 0x82
    // is a single pc437 byte.
    std::vector<ReceiptLine> lines = Render({0x1C, '&', 0x82, 0xA0, 'a', 0x1C, '.', 0x82, 0x0A});
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].items.size(), 3u);
    EXPECT_EQ(lines[0].items[0].kind, LineItem::DoubleByte);
    // The pair takes one cell 24 dots wide, so 'a' starts at dot 24.
    EXPECT_EQ(lines[0].items[0].cellWidth, 24);
    EXPECT_EQ(lines[0].items[1].x, 24);
    EXPECT_EQ(lines[0].text, "⟨82A0⟩aé");
}

TEST(ReceiptText, BarcodesAndImagesAreLabelled) {
    struct Case {
        const char* what;
        Bytes job;
        const char* shown;
    };
    const Case cases[] = {
        {"EAN-13, function A",
         {0x1D, 'k', 2, '4', '0', '0', '6', '3', '8', '1', '3', '3', '3', '9', '3', '1', 0},
         "[EAN-13 4006381333931]"},
        {"CODE128 with its code set", {0x1D, 'k', 73, 5, '{', 'B', 'a', 'b', 'c'}, "[CODE128 abc]"},
        {"QR code", {0x1D, '(', 'k', 5, 0, '1', 'P', '0', 'h', 'i', 0x1D, '(', 'k', 3, 0, '1', 'Q', '0'}, "[QR hi]"},
        {"raster image", {0x1D, 'v', '0', 0, 1, 0, 2, 0, 0xFF, 0x81}, "[image 8×2 dots]"},
        {"bit image, 24 dots", {0x1B, '*', 33, 1, 0, 1, 2, 3}, "[image 1×24 dots]"},
        {"graphics stored, then printed",
         {0x1D, '(', 'L', 12, 0, '0', 112, '0', 1, 1, '1', 8, 0, 2, 0, 0xFF, 0x81, 0x1D, '(', 'L', 2, 0, '0', '2'},
         "[image 8×2 dots]"},
        {"graphics, long form, double size",
         {0x1D, '8', 'L', 11, 0, 0, 0, '0', 112, '0', 2, 2, '1', 8, 0, 1, 0, 0xFF, 0x1D, '8', 'L', 2, 0, 0, 0, '0', 2},
         "[image 16×2 dots]"},
        {"a stored image", {0x1C, 'p', 1, 0}, "[stored image: FS p]"},
        {"drawer pulse", {0x1B, 'p', 0, 25, 250}, "[drawer 1 pulse 50 ms]"},
    };
    for (const Case& c : cases) EXPECT_EQ(Text(Render(c.job)), std::string(c.shown) + "\n") << c.what;
}

// The bytes of a file; empty when it cannot be read.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, which the callers treat as missing.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The encoder fixtures, each kept as <name>.bin in the fixture directory.
const char* const kEncoderReceipts[] = {"till", "barcodes", "styles", "raster"};

TEST(EncoderReceipts, ShowNoParameterByteAndNoUnknownCommand) {
    for (const char* name : kEncoderReceipts) {
        Bytes job = ReadFile(std::string(RECEIPT_FIXTURES_DIR) + "/" + name + ".bin");
        ASSERT_FALSE(job.empty()) << name;
        // Every fixture is rendered with pc858 and must leave no paper marker.
        std::vector<ReceiptLine> lines = RenderReceipt(job, *FindCodeTable("pc858"), 48);
        EXPECT_EQ(PaperMarkers(lines), std::vector<std::string>()) << name << "\n" << Text(lines);
        std::string text = Text(lines);
        // ⟨ marks bytes shown by their code, so none may appear.
        EXPECT_EQ(text.find("⟨"), std::string::npos) << name << "\n" << text;
        // No line may be wider than the 48 columns.
        for (const ReceiptLine& line : lines) EXPECT_LE(line.width, 48) << name << ": " << line.text;
    }
    std::string till = Text(
        RenderReceipt(ReadFile(std::string(RECEIPT_FIXTURES_DIR) + "/till.bin"), *FindCodeTable("pc437"), 48));
    for (const char* shown : {"C A F É   4 2", "Espresso", "€ 2,50", "Total € 5,60", "[EAN-13 4006381333931]",
                              "[QR https://example.org/r/42]", "[drawer 1 pulse 100 ms]", "partial cut"})
        EXPECT_NE(till.find(shown), std::string::npos) << shown << "\n" << till;
}

TEST(EncoderReceipts, TheEncoderMakesTheKeptBytes) {
    std::string module = ENCODER_MODULE;
    // Without node, or without the encoder module in the build tree, the test is skipped.
    if (std::system("node --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
    if (ReadFile(module).empty()) GTEST_SKIP() << "the encoder is not installed in the build tree (scripts/setup)";
    const std::string dir = MakePrivateDir("receipt-encoder");
    ASSERT_FALSE(dir.empty());
    // The script is handed the module path and a private directory to write the receipts into.
    std::string command = std::string("node ") + RECEIPT_FIXTURES_DIR + "/make_receipts.mjs '" + module + "' " + dir;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    for (const char* name : kEncoderReceipts) {
        std::string made = dir + "/" + name + ".bin";
        // Each receipt made now must match the kept fixture byte for byte.
        EXPECT_EQ(ReadFile(made), ReadFile(std::string(RECEIPT_FIXTURES_DIR) + "/" + name + ".bin")) << name;
        std::remove(made.c_str());
    }
    // rmdir only removes an empty directory, so every made file is removed before it.
    rmdir(dir.c_str());
}

}  // namespace
