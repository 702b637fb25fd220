// The renderer: screen-buffer cells to the bytes a VT terminal receives.
#include "platform/posix/console_render.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

struct GlyphCase {
    uint8_t ch;
    const char* utf8;
};

// Control bytes show as the console's glyphs, high bytes as their Windows-1252 characters.
TEST(ConsoleRender, ShowsEachByteAsItsCharacter) {
    const GlyphCase cases[] = {
        {'A', "A"},       {0x00, " "},      {0x01, "\u263A"}, {0x07, "\u2022"}, {0x0A, "\u25D9"},
        {0x0D, "\u266A"}, {0x1B, "\u2190"}, {0x7F, "\u2302"}, {0x80, "\u20AC"}, {0x81, "\uFFFD"},
        {0x9F, "\u0178"}, {0xA0, "\u00A0"}, {0xA3, "\u00A3"}, {0xE9, "\u00E9"}, {0xFF, "\u00FF"},
    };
    for (const GlyphCase& c : cases) {
        std::string out;
        ConsoleRender_Glyph(c.ch, &out);
        EXPECT_EQ(out, c.utf8) << "byte 0x" << std::hex << int(c.ch);
    }
}

struct SgrCase {
    uint16_t attr;
    const char* sgr;
};

// The console's colour bits (blue 1, green 2, red 4, intensity 8) become the ANSI colours.
TEST(ConsoleRender, ShowsAttributeColours) {
    const SgrCase cases[] = {
        {0x07, "\x1b[0;37;40m"},  {0x0F, "\x1b[0;97;40m"},     {0x1F, "\x1b[0;97;44m"},
        {0x01, "\x1b[0;34;40m"},  {0x04, "\x1b[0;31;40m"},     {0x4E, "\x1b[0;93;41m"},
        {0xF0, "\x1b[0;30;107m"}, {0x8007, "\x1b[0;37;40;4m"}, {0x4007, "\x1b[0;37;40;7m"},
    };
    for (const SgrCase& c : cases) {
        std::string out;
        ConsoleRender_Sgr(c.attr, &out);
        EXPECT_EQ(out, c.sgr) << "attribute 0x" << std::hex << c.attr;
    }
}

// A small buffer and a terminal that has shown it once.
class RenderFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ConsoleModel_Init(&model, 6, 3, 0x07);
        model.mode = 0;
        ConsoleScreen_Invalidate(&screen, 6, 3);
        std::string first;
        ConsoleRender_Update(&screen, &model, &first);
    }
    std::string update() {
        std::string out;
        ConsoleRender_Update(&screen, &model, &out);
        return out;
    }
    ConsoleModel model;
    ConsoleScreen screen;
};

TEST_F(RenderFixture, SendsOnlyWhatChanged) {
    EXPECT_EQ(update(), "");
    ConsoleModel_SetCursor(&model, 2, 1);
    ConsoleModel_Write(&model, "x", 1);
    EXPECT_EQ(update(), "\x1b[2;3Hx");
    ConsoleModel_FillAttr(&model, 0x1F, 1, 0, 0);
    EXPECT_EQ(update(), "\x1b[1;1H\x1b[0;97;44m \x1b[2;4H");
    ConsoleModel_SetCursor(&model, 0, 2);
    EXPECT_EQ(update(), "\x1b[3;1H");
}

// Unchanged cells between two changes (the spaces between words) are sent again when that is
// shorter than placing the cursor; never cells of another colour or a non-ASCII glyph.
TEST_F(RenderFixture, BridgesShortGapsOfUnchangedCells) {
    ConsoleModel_Write(&model, "a  b", 4);
    EXPECT_EQ(update(), "a  b");
    ConsoleModel_SetCursor(&model, 0, 1);
    ConsoleModel_Write(&model, "c  d", 4);
    ConsoleModel_FillAttr(&model, 0x1F, 1, 1, 1);
    EXPECT_EQ(update(), "\x1b[2;1Hc\x1b[0;97;44m \x1b[2;4H\x1b[0;37;40md");
}

// After a non-ASCII glyph, whose width the terminal may see otherwise, the cursor is placed anew.
TEST_F(RenderFixture, PlacesTheCursorAfterEachNonAsciiGlyph) {
    ConsoleModel_Write(&model,
                       "\xE9"
                       "ab",
                       3);
    EXPECT_EQ(update(), "\u00E9\x1b[1;2Hab");
}

TEST_F(RenderFixture, RepaintsEverythingAfterAResize) {
    ConsoleModel_Resize(&model, 4, 2);
    std::string out = update();
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    EXPECT_EQ(screen.width, 4);
    EXPECT_EQ(update(), "");
}

// Every byte value in the cells, in every colour: the output holds no control byte except the
// renderer's own cursor, colour and erase sequences, and no C1 control in UTF-8.
TEST(ConsoleRender, NoCellByteReachesTheTerminalAsAControl) {
    ConsoleModel model;
    ConsoleModel_Init(&model, 16, 16, 0x07);
    model.mode = 0;
    for (int k = 0; k < 256; ++k) {
        char ch = static_cast<char>(k);
        ConsoleModel_Write(&model, &ch, 1);
        ConsoleModel_FillAttr(&model, static_cast<uint16_t>(k | (k << 8)), 1, k % 16, k / 16);
        if (k % 16 == 15 && k < 255) ConsoleModel_SetCursor(&model, 0, k / 16 + 1);
    }
    ConsoleScreen screen;
    ConsoleScreen_Invalidate(&screen, 16, 16);
    std::string out;
    ConsoleRender_Update(&screen, &model, &out);

    std::string text = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*[HmJ]"), "");
    int glyphs = 0;
    for (size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        ASSERT_FALSE(b < 0x20 || b == 0x7F) << "control byte 0x" << std::hex << int(b) << " at " << std::dec << i;
        size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        ASSERT_LE(i + len, text.size());
        if (len == 2) {
            unsigned cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            ASSERT_FALSE(cp >= 0x80 && cp < 0xA0) << "C1 control U+" << std::hex << cp;
        }
        i += len;
        ++glyphs;
    }
    EXPECT_EQ(glyphs, 256);
}

TEST(ConsoleRender, TitleTextLosesItsControls) {
    std::string out;
    ConsoleRender_PlainText(
        "A\x1b]0;x\x07"
        "B\x80\x81\x9c",
        100, &out);
    EXPECT_EQ(out, "A]0;xB\u20AC\u0153");
    out.clear();
    ConsoleRender_PlainText("abcdef", 3, &out);
    EXPECT_EQ(out, "abc");
}

}  // namespace
