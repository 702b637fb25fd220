// Glyph bitmaps from bitmap fonts, through FreeType. The primary font has strikes of exactly
// the cell sizes the image uses, so its glyphs are copied dot for dot; the fallback (Unifont,
// 8×16 and 16×16) is scaled to the cell by nearest neighbour, which for an 8×16 glyph in a
// 12×24 cell is a factor of 1.5 both ways.
#include "glyphs.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <unordered_map>
#include <unordered_set>
#include <utility>

const char* const kGlyphFontPath = "/usr/share/fonts/opentype/terminus/terminus-normal.otb";
const char* const kFallbackGlyphFontPath = "/usr/share/fonts/X11/misc/unifont.pcf.gz";

struct GlyphFonts {
    FT_Library library = nullptr;                     // the FreeType instance both faces belong to
    FT_Face primary = nullptr;                        // the font with strikes of the cell sizes
    FT_Face fallback = nullptr;                       // the font for what the primary lacks; null when none
    std::unordered_map<uint64_t, GlyphBitmap> drawn;  // glyphs drawn so far, by cell size and character
    std::unordered_set<uint64_t> missing;             // characters no font has, by cell size
};

namespace {

// The index of the face's strike of exactly width×height dots; -1 when it has none.
int StrikeOf(FT_Face face, int width, int height) {
    for (int i = 0; i < face->num_fixed_sizes; ++i)
        if (face->available_sizes[i].width == width && face->available_sizes[i].height == height) return i;
    return -1;
}

// Renders glyph c of the face at its selected strike as a one-bit bitmap; false when the face
// has no glyph for c or FreeType fails on it.
bool RenderMono(FT_Face face, char32_t c) {
    FT_UInt index = FT_Get_Char_Index(face, c);
    if (index == 0) return false;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
    return face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
}

// Whether the dot at (x, y) of the rendered one-bit bitmap is inked.
bool Dot(const FT_Bitmap& bitmap, int x, int y) {
    const unsigned char* row = bitmap.buffer + static_cast<ptrdiff_t>(y) * bitmap.pitch;
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

// Copies the primary font's glyph into the cell at the strike's baseline; false when the font
// has no such strike or glyph.
bool FromPrimary(GlyphFonts& fonts, char32_t c, GlyphBitmap& glyph) {
    int strike = StrikeOf(fonts.primary, glyph.width, glyph.height);
    if (strike < 0 || FT_Select_Size(fonts.primary, strike) != 0) return false;
    if (!RenderMono(fonts.primary, c)) return false;
    const FT_GlyphSlot slot = fonts.primary->glyph;
    int ascent = static_cast<int>(fonts.primary->size->metrics.ascender >> 6);
    int top = ascent - slot->bitmap_top;
    for (int y = 0; y < static_cast<int>(slot->bitmap.rows); ++y) {
        for (int x = 0; x < static_cast<int>(slot->bitmap.width); ++x) {
            int cx = slot->bitmap_left + x;
            int cy = top + y;
            if (cx < 0 || cy < 0 || cx >= glyph.width || cy >= glyph.height) continue;
            if (Dot(slot->bitmap, x, y)) glyph.dots[cy * glyph.width + cx] = 1;
        }
    }
    return true;
}

// Scales the fallback font's glyph (its whole cell, baseline included) into the cell; false
// when there is no fallback or it has no glyph for c.
bool FromFallback(GlyphFonts& fonts, char32_t c, GlyphBitmap& glyph) {
    if (!fonts.fallback || fonts.fallback->num_fixed_sizes < 1) return false;
    if (FT_Select_Size(fonts.fallback, 0) != 0 || !RenderMono(fonts.fallback, c)) return false;
    const FT_GlyphSlot slot = fonts.fallback->glyph;
    int cellHeight = fonts.fallback->available_sizes[0].height;
    int cellWidth = static_cast<int>(slot->advance.x >> 6);
    int ascent = static_cast<int>(fonts.fallback->size->metrics.ascender >> 6);
    if (cellHeight <= 0 || cellWidth <= 0) return false;
    for (int y = 0; y < glyph.height; ++y) {
        int sy = y * cellHeight / glyph.height - (ascent - slot->bitmap_top);
        if (sy < 0 || sy >= static_cast<int>(slot->bitmap.rows)) continue;
        for (int x = 0; x < glyph.width; ++x) {
            int sx = x * cellWidth / glyph.width - slot->bitmap_left;
            if (sx < 0 || sx >= static_cast<int>(slot->bitmap.width)) continue;
            if (Dot(slot->bitmap, sx, sy)) glyph.dots[y * glyph.width + x] = 1;
        }
    }
    return true;
}

}  // namespace

GlyphFonts* OpenGlyphFonts(const std::string& primaryPath, const std::string& fallbackPath, std::string& error,
                           std::string& warning) {
    GlyphFonts* fonts = new GlyphFonts;
    if (FT_Init_FreeType(&fonts->library) != 0) {
        error = "the font library FreeType did not start";
        delete fonts;
        return nullptr;
    }
    if (FT_New_Face(fonts->library, primaryPath.c_str(), 0, &fonts->primary) != 0) {
        fonts->primary = nullptr;
        error = "cannot read the font " + primaryPath;
        if (primaryPath == kGlyphFontPath) error += " (installed by the package fonts-terminus-otb)";
    } else if (StrikeOf(fonts->primary, 12, 24) < 0) {
        error = "the font " + primaryPath + " has no 12x24 glyphs";
    }
    if (!error.empty()) {
        CloseGlyphFonts(fonts);
        return nullptr;
    }
    if (!fallbackPath.empty() && FT_New_Face(fonts->library, fallbackPath.c_str(), 0, &fonts->fallback) != 0) {
        fonts->fallback = nullptr;
        warning = "cannot read the fallback font " + fallbackPath;
        if (fallbackPath == kFallbackGlyphFontPath) warning += " (installed by the package xfonts-unifont)";
        warning += ": characters the main font lacks are drawn as boxes";
    }
    return fonts;
}

void CloseGlyphFonts(GlyphFonts* fonts) {
    if (!fonts) return;
    if (fonts->fallback) FT_Done_Face(fonts->fallback);
    if (fonts->primary) FT_Done_Face(fonts->primary);
    if (fonts->library) FT_Done_FreeType(fonts->library);
    delete fonts;
}

const GlyphBitmap* LoadGlyph(GlyphFonts& fonts, char32_t c, int width, int height) {
    uint64_t key = (static_cast<uint64_t>(width) << 48) | (static_cast<uint64_t>(height) << 32) | c;
    auto found = fonts.drawn.find(key);
    if (found != fonts.drawn.end()) return &found->second;
    if (fonts.missing.count(key)) return nullptr;
    GlyphBitmap glyph;
    glyph.width = width;
    glyph.height = height;
    glyph.dots.assign(static_cast<size_t>(width) * height, 0);
    if (!FromPrimary(fonts, c, glyph)) {
        glyph.dots.assign(static_cast<size_t>(width) * height, 0);
        if (!FromFallback(fonts, c, glyph)) {
            fonts.missing.insert(key);
            return nullptr;
        }
    }
    return &fonts.drawn.emplace(key, std::move(glyph)).first->second;
}
