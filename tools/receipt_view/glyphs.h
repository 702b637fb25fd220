// Glyph bitmaps for the receipt image, read at run time from bitmap fonts installed on the
// system: a 12×24 font for the printer's font A, and a fallback font for what it lacks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Where the fonts are installed: the 12×24 font and the fallback.
extern const char* const kGlyphFontPath;          // Terminus, from fonts-terminus-otb
extern const char* const kFallbackGlyphFontPath;  // Unifont, from xfonts-unifont

// A glyph drawn into a character cell: one byte per dot, row by row, nonzero where ink is.
struct GlyphBitmap {
    int width = 0;              // dots across the cell
    int height = 0;             // dots down the cell
    std::vector<uint8_t> dots;  // width * height bytes
};

struct GlyphFonts;  // the open fonts and the glyphs drawn from them so far

// Opens the primary font (it must have a width×height strike for each size asked later:
// 12×24 and 6×12) and, unless fallbackPath is empty, the fallback; null with a message in
// error when the primary font cannot be used. A fallback that cannot be opened is left out
// and named in warning.
GlyphFonts* OpenGlyphFonts(const std::string& primaryPath, const std::string& fallbackPath, std::string& error,
                           std::string& warning);

// Closes the fonts; null is allowed.
void CloseGlyphFonts(GlyphFonts* fonts);

// Draws character c into a cell of width×height dots (12×24 or 6×12) from the primary font,
// else from the fallback scaled to the cell; null when no font has a glyph for c. The bitmap
// stays valid until the fonts are closed.
const GlyphBitmap* LoadGlyph(GlyphFonts& fonts, char32_t c, int width, int height);
