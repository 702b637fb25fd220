// The ESC/POS command table and the reader that measures one command against it. Lengths are
// computed in 64 bits from the parameters and compared with the bytes available before anything
// is taken, so no layout, however its counts are set, reads past the job.
#include "escpos_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// The four introducer bytes; every prefix in the table below begins with one of them.
const uint8_t kEsc = 0x1B;
const uint8_t kGs = 0x1D;
const uint8_t kFs = 0x1C;
const uint8_t kDle = 0x10;

using L = ParameterLayout;
using U = CommandUse;
using C = CommandId;

}  // namespace

// A command is found by its longest matching prefix, so entry order does not decide between "GS (
// k" and "GS ("; between two equally long prefixes that both match, the earlier entry is kept. The
// count field is read only for Fixed layouts, and each layout's index must have a name in the
// layout list further down.
const EscPosCommand kEscPosCommands[] = {
    // Real-time commands.
    {"DLE EOT", {kDle, 0x04}, 2, L::Fixed, 1, U::Recognised, C::Other, "transmit real-time status"},
    {"DLE ENQ", {kDle, 0x05}, 2, L::Fixed, 1, U::Recognised, C::Other, "real-time request to the printer"},
    {"DLE DC4",
     {kDle, 0x14},
     2,
     L::RealTime,
     0,
     U::Margin,
     C::RealTimePulse,
     "real-time pulse to the drawer (fn 1), power-off, buffer clear"},
    // ESC commands.
    {"ESC FF", {kEsc, 0x0C}, 2, L::Fixed, 0, U::Recognised, C::Other, "print the page (page mode)"},
    {"ESC SP", {kEsc, ' '}, 2, L::Fixed, 1, U::Rendered, C::RightSpacing, "right-side character spacing"},
    {"ESC !",
     {kEsc, '!'},
     2,
     L::Fixed,
     1,
     U::Rendered,
     C::PrintMode,
     "print mode: font, emphasis, double height and width, underline"},
    {"ESC $", {kEsc, '$'}, 2, L::Fixed, 2, U::Rendered, C::AbsolutePosition, "absolute print position"},
    {"ESC %", {kEsc, '%'}, 2, L::Fixed, 1, U::Recognised, C::Other, "user-defined characters on or off"},
    {"ESC &", {kEsc, '&'}, 2, L::UserCharacters, 0, U::Recognised, C::Other, "define user-defined characters"},
    {"ESC ( A", {kEsc, '(', 'A'}, 3, L::Counted16, 0, U::Margin, C::Buzzer, "sound the buzzer"},
    {"ESC (", {kEsc, '('}, 2, L::Counted16, 0, U::Recognised, C::Other, "function block (other functions)"},
    {"ESC *", {kEsc, '*'}, 2, L::BitImage, 0, U::Rendered, C::BitImage, "bit image, 8 or 24 dots high"},
    {"ESC 4", {kEsc, '4'}, 2, L::Fixed, 1, U::Recognised, C::Other, "italic (some printers)"},
    {"ESC -", {kEsc, '-'}, 2, L::Fixed, 1, U::Rendered, C::Underline, "underline: off, 1 or 2 dots"},
    {"ESC 2", {kEsc, '2'}, 2, L::Fixed, 0, U::Rendered, C::DefaultLineSpacing, "default line spacing"},
    {"ESC 3", {kEsc, '3'}, 2, L::Fixed, 1, U::Rendered, C::LineSpacing, "line spacing in dots"},
    {"ESC =", {kEsc, '='}, 2, L::Fixed, 1, U::Recognised, C::Other, "select the peripheral device"},
    {"ESC ?", {kEsc, '?'}, 2, L::Fixed, 1, U::Recognised, C::Other, "cancel a user-defined character"},
    {"ESC @", {kEsc, '@'}, 2, L::Fixed, 0, U::Rendered, C::Initialise, "initialise the printer"},
    {"ESC B", {kEsc, 'B'}, 2, L::Fixed, 2, U::Margin, C::Buzzer, "sound the buzzer n times for t"},
    {"ESC D", {kEsc, 'D'}, 2, L::NulTerminated, 0, U::Rendered, C::TabStops, "horizontal tab stops"},
    {"ESC E", {kEsc, 'E'}, 2, L::Fixed, 1, U::Rendered, C::Emphasis, "emphasis on or off"},
    {"ESC G", {kEsc, 'G'}, 2, L::Fixed, 1, U::Rendered, C::DoubleStrike, "double-strike on or off"},
    {"ESC J", {kEsc, 'J'}, 2, L::Fixed, 1, U::Rendered, C::FeedDots, "print and feed n dots"},
    {"ESC K", {kEsc, 'K'}, 2, L::Fixed, 1, U::Recognised, C::Other, "print and feed back n dots"},
    {"ESC L", {kEsc, 'L'}, 2, L::Fixed, 0, U::Recognised, C::Other, "page mode"},
    {"ESC M", {kEsc, 'M'}, 2, L::Fixed, 1, U::Rendered, C::Font, "character font A, B or C"},
    {"ESC R", {kEsc, 'R'}, 2, L::Fixed, 1, U::Rendered, C::NationalSet, "international character set"},
    {"ESC S", {kEsc, 'S'}, 2, L::Fixed, 0, U::Recognised, C::Other, "standard mode"},
    {"ESC T", {kEsc, 'T'}, 2, L::Fixed, 1, U::Recognised, C::Other, "print direction (page mode)"},
    {"ESC U", {kEsc, 'U'}, 2, L::Fixed, 1, U::Recognised, C::Other, "unidirectional printing"},
    {"ESC V", {kEsc, 'V'}, 2, L::Fixed, 1, U::Rendered, C::Rotate90, "90° clockwise rotation"},
    {"ESC W", {kEsc, 'W'}, 2, L::Fixed, 8, U::Recognised, C::Other, "print area (page mode)"},
    {"ESC \\", {kEsc, '\\'}, 2, L::Fixed, 2, U::Rendered, C::RelativePosition, "relative print position"},
    {"ESC a", {kEsc, 'a'}, 2, L::Fixed, 1, U::Rendered, C::Justify, "justification: left, centre, right"},
    {"ESC c", {kEsc, 'c'}, 2, L::Fixed, 2, U::Recognised, C::Other, "paper sensors and panel buttons"},
    {"ESC d", {kEsc, 'd'}, 2, L::Fixed, 1, U::Rendered, C::FeedLines, "print and feed n lines"},
    {"ESC e", {kEsc, 'e'}, 2, L::Fixed, 1, U::Recognised, C::Other, "print and feed back n lines"},
    {"ESC i", {kEsc, 'i'}, 2, L::Fixed, 0, U::Rendered, C::PartialCutNow, "partial cut"},
    {"ESC m", {kEsc, 'm'}, 2, L::Fixed, 0, U::Rendered, C::PartialCutNow, "partial cut"},
    {"ESC p", {kEsc, 'p'}, 2, L::Fixed, 3, U::Margin, C::DrawerPulse, "pulse to a cash drawer"},
    {"ESC r", {kEsc, 'r'}, 2, L::Fixed, 1, U::Recognised, C::Other, "print colour"},
    {"ESC t", {kEsc, 't'}, 2, L::Fixed, 1, U::Rendered, C::CodeTable, "character code table"},
    {"ESC u", {kEsc, 'u'}, 2, L::Fixed, 1, U::Recognised, C::Other, "transmit peripheral status"},
    {"ESC v", {kEsc, 'v'}, 2, L::Fixed, 1, U::Recognised, C::Other, "transmit paper status"},
    {"ESC {", {kEsc, '{'}, 2, L::Fixed, 1, U::Rendered, C::UpsideDown, "upside-down printing"},
    {"ESC GS t",
     {kEsc, kGs, 't'},
     3,
     L::Fixed,
     1,
     U::Recognised,
     C::LineModeCodeTable,
     "character code table (line-mode numbering)"},
    // GS commands.
    {"GS !", {kGs, '!'}, 2, L::Fixed, 1, U::Rendered, C::CharacterSize, "character size 1-8 × 1-8"},
    {"GS $", {kGs, '$'}, 2, L::Fixed, 2, U::Recognised, C::Other, "absolute vertical position (page mode)"},
    {"GS ( L", {kGs, '(', 'L'}, 3, L::Counted16, 0, U::Rendered, C::Graphics, "graphics: store and print"},
    {"GS ( k", {kGs, '(', 'k'}, 3, L::Counted16, 0, U::Rendered, C::Symbol2D, "2D symbols: QR, PDF417, ..."},
    {"GS (", {kGs, '('}, 2, L::Counted16, 0, U::Recognised, C::Other, "function block (other functions)"},
    {"GS *", {kGs, '*'}, 2, L::Downloaded, 0, U::Margin, C::StoredImage, "define a downloaded image"},
    {"GS /", {kGs, '/'}, 2, L::Fixed, 1, U::Margin, C::StoredImage, "print the downloaded image"},
    {"GS 8 L", {kGs, '8', 'L'}, 3, L::Counted32, 0, U::Rendered, C::Graphics, "graphics (long form of GS ( L)"},
    {"GS :", {kGs, ':'}, 2, L::Fixed, 0, U::Recognised, C::Other, "start or end a macro"},
    {"GS B", {kGs, 'B'}, 2, L::Fixed, 1, U::Rendered, C::Reverse, "white on black on or off"},
    {"GS E", {kGs, 'E'}, 2, L::Fixed, 1, U::Recognised, C::Other, "print density or speed"},
    {"GS H", {kGs, 'H'}, 2, L::Fixed, 1, U::Rendered, C::HriPosition, "barcode text: none, above, below, both"},
    {"GS I", {kGs, 'I'}, 2, L::Fixed, 1, U::Recognised, C::Other, "transmit printer ID"},
    {"GS L", {kGs, 'L'}, 2, L::Fixed, 2, U::Rendered, C::LeftMargin, "left margin"},
    {"GS P", {kGs, 'P'}, 2, L::Fixed, 2, U::Recognised, C::Other, "motion units"},
    {"GS T", {kGs, 'T'}, 2, L::Fixed, 1, U::Recognised, C::Other, "print position to the line start"},
    {"GS V", {kGs, 'V'}, 2, L::Cut, 0, U::Rendered, C::Cut, "cut (with a feed first)"},
    {"GS W", {kGs, 'W'}, 2, L::Fixed, 2, U::Rendered, C::PrintAreaWidth, "print area width"},
    {"GS \\", {kGs, '\\'}, 2, L::Fixed, 2, U::Recognised, C::Other, "relative vertical position (page mode)"},
    {"GS ^", {kGs, '^'}, 2, L::Fixed, 3, U::Recognised, C::Other, "run a macro"},
    {"GS a", {kGs, 'a'}, 2, L::Fixed, 1, U::Recognised, C::Other, "automatic status back"},
    {"GS b", {kGs, 'b'}, 2, L::Fixed, 1, U::Recognised, C::Other, "smoothing"},
    {"GS c", {kGs, 'c'}, 2, L::Fixed, 0, U::Recognised, C::Other, "print counter"},
    {"GS f", {kGs, 'f'}, 2, L::Fixed, 1, U::Rendered, C::HriFont, "barcode text font"},
    {"GS g", {kGs, 'g'}, 2, L::Fixed, 4, U::Recognised, C::Other, "maintenance counters"},
    {"GS h", {kGs, 'h'}, 2, L::Fixed, 1, U::Rendered, C::BarcodeHeight, "barcode height in dots"},
    {"GS j", {kGs, 'j'}, 2, L::Fixed, 1, U::Recognised, C::Other, "automatic ink status back"},
    {"GS k", {kGs, 'k'}, 2, L::Barcode, 0, U::Rendered, C::Barcode, "print a barcode"},
    {"GS r", {kGs, 'r'}, 2, L::Fixed, 1, U::Recognised, C::Other, "transmit status"},
    {"GS v 0", {kGs, 'v', '0'}, 3, L::RasterImage, 0, U::Rendered, C::RasterImage, "raster image"},
    {"GS w", {kGs, 'w'}, 2, L::Fixed, 1, U::Rendered, C::BarcodeWidth, "barcode module width"},
    {"GS z", {kGs, 'z'}, 2, L::Fixed, 3, U::Recognised, C::Other, "online recovery wait"},
    // FS commands: the double-byte (kanji) mode and the stored images.
    {"FS !", {kFs, '!'}, 2, L::Fixed, 1, U::Recognised, C::Other, "double-byte print mode"},
    {"FS &", {kFs, '&'}, 2, L::Fixed, 0, U::Rendered, C::DoubleByteOn, "double-byte mode on"},
    {"FS (", {kFs, '('}, 2, L::Counted16, 0, U::Recognised, C::Other, "function block (other functions)"},
    {"FS -", {kFs, '-'}, 2, L::Fixed, 1, U::Recognised, C::Other, "double-byte underline"},
    {"FS .", {kFs, '.'}, 2, L::Fixed, 0, U::Rendered, C::DoubleByteOff, "double-byte mode off"},
    {"FS 2", {kFs, '2'}, 2, L::Fixed, 74, U::Recognised, C::Other, "define a double-byte character"},
    {"FS ?", {kFs, '?'}, 2, L::Fixed, 2, U::Recognised, C::Other, "cancel a double-byte character"},
    {"FS C", {kFs, 'C'}, 2, L::Fixed, 1, U::Recognised, C::Other, "double-byte code system"},
    {"FS S", {kFs, 'S'}, 2, L::Fixed, 2, U::Recognised, C::Other, "double-byte character spacing"},
    {"FS W", {kFs, 'W'}, 2, L::Fixed, 1, U::Recognised, C::Other, "double-byte quadruple size"},
    {"FS p", {kFs, 'p'}, 2, L::Fixed, 2, U::Margin, C::StoredImage, "print a stored (NV) image"},
    {"FS q", {kFs, 'q'}, 2, L::NvImages, 0, U::Margin, C::StoredImage, "define the stored (NV) images"},
};

// Derived from the array's size, so adding an entry needs no other edit.
const int kEscPosCommandCount = sizeof kEscPosCommands / sizeof kEscPosCommands[0];

namespace {

// The bytes a command's layout takes after its introducer, computed from the parameters at p
// (n available); sets malformed when a parameter makes the length unknowable. A result larger
// than n means the job ends first.
uint64_t ParameterBytes(const EscPosCommand& c, const uint8_t* p, size_t n, bool& malformed) {
    // Half of UINT64_MAX, so adding prefixLength cannot wrap. No real layout comes near it: the
    // largest, 255 NV images of 65535 × 65535 × 8 bytes, is about 8.8e12. EscPos_Match therefore
    // reads any value this large as "length unknown".
    const uint64_t kMore = UINT64_MAX / 2;  // "more than is there": the parameter itself is missing
    // Widens each byte to 64 bits before the arithmetic. 65535 × 65535 is about 4.3e9 and would
    // overflow a 32-bit int.
    auto at = [&](size_t k) -> uint64_t { return p[k]; };
    switch (c.layout) {
    case L::Fixed:
        return c.count;
    // The length includes the NUL: for ESC D, 8 16 0 gives 3. With fewer than 33 bytes and no NUL
    // yet, the result is "more than is there".
    case L::NulTerminated:
        for (size_t k = 0; k < n && k < 33; ++k)
            if (p[k] == 0) return k + 1;
        if (n >= 33) malformed = true;  // more stops than a printer keeps and no end
        return n >= 33 ? 33 : kMore;
    case L::Counted16:
        // pL pH count the data after them: pL = 12 and pH = 1 give 2 + 12 + 256 = 270 bytes. With
        // fewer than two bytes even the count is missing.
        return n < 2 ? kMore : 2 + at(0) + 256 * at(1);
    case L::Counted32:
        // The four count bytes are little-endian, lowest first.
        return n < 4 ? kMore : 4 + at(0) + (at(1) << 8) + (at(2) << 16) + (at(3) << 24);
    case L::BitImage: {
        // m nL nH must all be present before the mode can be checked or the column count read.
        if (n < 3) return kMore;
        uint8_t m = p[0];
        if (m != 0 && m != 1 && m != 32 && m != 33) {  // its data cannot be measured: m nL nH only
            malformed = true;
            return 3;
        }
        // Modes 32 and 33 take three bytes per column, and 0 and 1 take one. Example: m = 33, nL =
        // 100, nH = 0 gives 3 + 300 = 303.
        return 3 + (at(1) + 256 * at(2)) * (m >= 32 ? 3 : 1);
    }
    case L::RasterImage:
        // The bytes after m are two 16-bit values, and the data is their product. Example: 48 and
        // 100 give 5 + 4800 = 4805.
        return n < 5 ? kMore : 5 + (at(1) + 256 * at(2)) * (at(3) + 256 * at(4));
    case L::Barcode: {
        if (n < 1) return kMore;
        uint8_t m = p[0];
        // Modes 0 to 6 run until a NUL from p[1] on, and the NUL is counted. Until it arrives the
        // length is unknown, not just short.
        if (m <= 6) {
            for (size_t k = 1; k < n; ++k)
                if (p[k] == 0) return k + 1;
            return kMore;
        }
        // Modes 65 to 79 carry a count byte: m = 73 with 10 gives 2 + 10 = 12.
        if (m >= 65 && m <= 79) return n < 2 ? kMore : 2 + at(1);
        // Any other mode takes only m itself, so the marker stops before the unmeasurable data.
        malformed = true;
        return 1;
    }
    case L::Cut: {
        if (n < 1) return kMore;
        uint8_t m = p[0];
        // These four modes are m alone.
        if (m == 0 || m == 1 || m == 48 || m == 49) return 1;
        // These modes take one more byte after m. With only m present the result 2 exceeds the one
        // byte available, so the cut reads as truncated.
        if (m == 65 || m == 66 || m == 97 || m == 98 || m == 103 || m == 104) return 2;
        malformed = true;
        return 1;
    }
    case L::Downloaded:
        // x and y come first, then x × y × 8 bytes: x = 2 and y = 3 give 2 + 48 = 50.
        return n < 2 ? kMore : 2 + at(0) * at(1) * 8;
    case L::UserCharacters: {
        if (n < 3) return kMore;
        uint64_t y = p[0];
        // The subtraction is done in int, so c2 below c1 gives a count under 1 instead of wrapping
        // around.
        int codes = p[2] - p[1] + 1;
        if (y == 0 || codes < 1) {
            malformed = true;
            return 3;
        }
        uint64_t k = 3;
        // Each character is a width byte followed by y × width bytes. Example: y = 3, one code,
        // width 12 gives 3 + 1 + 36 = 40. Only the next width byte has to be present; data running
        // past n is caught by the caller as truncated.
        for (int code = 0; code < codes; ++code) {
            if (k >= n) return kMore;
            k += 1 + y * p[k];
        }
        return k;
    }
    case L::NvImages: {
        if (n < 1) return kMore;
        uint64_t k = 1;
        // Each image has a four-byte header of two 16-bit values, then their product × 8 bytes. A
        // count of zero gives 1.
        for (int image = 0; image < p[0]; ++image) {
            // The header must be in hand before it is read. The data after it may lie beyond n.
            if (k + 4 > n) return kMore;
            k += 4 + (at(k) + 256 * at(k + 1)) * (at(k + 2) + 256 * at(k + 3)) * 8;
        }
        return k;
    }
    case L::RealTime:
        // A first parameter of 8 makes the command 8 bytes after its prefix; any other makes it 3.
        return n < 1 ? kMore : p[0] == 8 ? 8 : 3;
    }
    // Reached only by a layout value no case names; the command is then its prefix alone.
    return 0;
}

}  // namespace

// Every entry is tried, and the one with the longest prefix that matches is kept. Near the end of
// a job, "GS (" with only two bytes left matches the generic function block, because three-byte
// prefixes no longer fit.
CommandMatch EscPos_Match(const uint8_t* at, size_t available) {
    CommandMatch match;
    const EscPosCommand* best = nullptr;
    for (int k = 0; k < kEscPosCommandCount; ++k) {
        const EscPosCommand& c = kEscPosCommands[k];
        // Prefixes longer than the bytes left are skipped so the comparison never reads past the
        // job. So are those no longer than the current best.
        if (c.prefixLength > available || (best && best->prefixLength >= c.prefixLength)) continue;
        bool same = true;
        for (int b = 0; b < c.prefixLength && same; ++b) same = at[b] == c.prefix[b];
        if (same) best = &c;
    }
    if (!best) {
        // Unknown: command stays null, and the match spans the introducer and the byte after it,
        // or what remains (0 when nothing does).
        match.length = available < 2 ? available : 2;
        return match;
    }
    match.command = best;
    bool malformed = false;
    // Cannot underflow, since only prefixes that fit were compared.
    size_t rest = available - best->prefixLength;
    uint64_t bytes = ParameterBytes(*best, at + best->prefixLength, rest, malformed);
    if (malformed) {
        match.status = CommandStatus::Malformed;
        // Capped at what remains. For example, a bit image with a bad mode and fewer than three
        // bytes left still ends at the job's end.
        match.length = best->prefixLength + (bytes < rest ? bytes : rest);
    } else if (bytes > rest) {
        match.status = CommandStatus::Truncated;
        // Everything left is taken. declared is the full length when the counts were read and 0
        // when they were not. Example: GS ( k with pL = 44 and pH = 1 declares 3 + 302 = 305, and
        // with 15 bytes left the length is 15.
        match.length = available;
        match.declared = bytes >= UINT64_MAX / 2 ? 0 : best->prefixLength + bytes;
    } else {
        match.status = CommandStatus::Whole;
        match.length = best->prefixLength + bytes;
    }
    return match;
}

// Both name lists are indexed by an enum's numeric value, so their order has to follow the enum's.
std::string EscPos_CommandList() {
    static const char* const kLayouts[] = {"fixed",        "up to NUL",       "pL pH count",
                                           "p1-p4 count",  "m nL nH columns", "m xL xH yL yH raster",
                                           "m data",       "m [n]",           "x y data",
                                           "y c1 c2 data", "n images",        "fn data"};
    static const char* const kUses[] = {"drawn", "margin", "recognised"};
    std::string out = "command    parameters              shown       what it does\n";
    for (int k = 0; k < kEscPosCommandCount; ++k) {
        const EscPosCommand& c = kEscPosCommands[k];
        std::string layout = kLayouts[static_cast<int>(c.layout)];
        // A fixed layout shows its size instead: 0 as "none", 1 as "1 byte", 74 as "74 bytes".
        if (c.layout == L::Fixed)
            layout = c.count == 0 ? "none" : std::to_string(c.count) + " byte" + (c.count > 1 ? "s" : "");
        // The columns take 10 + 1 + 23 + 1 + 11 + 1 = 47 characters, which leaves 33 of 80 for the
        // description. snprintf cuts a row that would overrun the buffer.
        char head[80];
        std::snprintf(head, sizeof head, "%-10s %-23s %-11s ", c.name, layout.c_str(), kUses[static_cast<int>(c.use)]);
        // The description is folded at word ends into the last 33 columns, so that a line
        // fits an 80-column terminal.
        std::string what = c.what, indent(std::strlen(head), ' ');
        out += head;
        while (what.size() > 33) {
            // This is the last space at or before index 33. "real-time pulse to the drawer (fn 1),
            // power-off, buffer clear" breaks at index 33, after "(fn", leaving "1), power-off,
            // buffer clear".
            size_t cut = what.rfind(' ', 33);
            // With no usable space the text is cut hard at 33 characters. A space at index 0 would
            // otherwise give an empty line.
            if (cut == std::string::npos || cut == 0) cut = 33;
            out += what.substr(0, cut) + "\n" + indent;
            // The space is dropped only when the cut fell on one; a hard cut keeps every
            // character.
            what = what.substr(cut + (what[cut] == ' ' ? 1 : 0));
        }
        out += what + "\n";
    }
    // The footer lists the single-byte controls, which are not in the table, and shows the marker
    // forms for unknown, truncated and malformed commands.
    out +=
        "HT, LF, CR, FF and CAN are drawn or recognised; a command not in this list\n"
        "shows as a marker such as [ESC x]; one cut short by the end of the job, or\n"
        "with a parameter no printer takes, is one marker such as\n"
        "[GS ( k: 12 of 300 bytes] or [GS k 0x07].\n";
    return out;
}
