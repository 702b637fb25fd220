// The ESC/POS commands the receipt viewer knows: for each, its name, how its parameters are laid
// out (so that it is consumed whole, whatever the viewer makes of it), and what the viewer does
// with it. The interpreter (receipt.cpp) and `receipt-view --commands` read the same table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// How a command's parameters follow its introducing bytes.
enum class ParameterLayout : uint8_t {
    Fixed,           // `count` parameter bytes
    NulTerminated,   // bytes up to and with a NUL (ESC D: at most 32 stops)
    Counted16,       // pL pH, then pL + pH × 256 bytes (GS ( x, FS ( x, ESC ( x)
    Counted32,       // p1 p2 p3 p4, then that many bytes (GS 8 L)
    BitImage,        // m nL nH, then (nL + nH × 256) columns of 1 or 3 bytes (ESC *)
    RasterImage,     // m xL xH yL yH, then (xL + xH × 256) × (yL + yH × 256) bytes (GS v 0)
    Barcode,         // m, then data up to a NUL (m 0 to 6) or n and n bytes (m 65 to 79) (GS k)
    Cut,             // m, and for m 65, 66, 97, 98, 103 and 104 a feed value n (GS V)
    Downloaded,      // x y, then x × y × 8 bytes (GS *)
    UserCharacters,  // y c1 c2, then for each code x and y × x bytes (ESC &)
    NvImages,        // n, then n images of xL xH yL yH and their x × y × 8 bytes (FS q)
    RealTime,        // fn, then 7 bytes for fn 8 and 2 for any other (DLE DC4)
};

// What the viewer does with a command.
enum class CommandUse : uint8_t {
    Rendered,    // drawn, or changes what is drawn
    Margin,      // shown as a marker in the margin: the printer does something off the paper
    Recognised,  // consumed whole and not shown: it changes nothing the paper shows
};

// The commands the interpreter acts on, by what they do.
enum class CommandId : uint8_t {
    Other,  // recognised or shown in the margin only
    Initialise,
    RightSpacing,
    PrintMode,
    AbsolutePosition,
    RelativePosition,
    BitImage,
    Underline,
    DefaultLineSpacing,
    LineSpacing,
    TabStops,
    Emphasis,
    DoubleStrike,
    FeedDots,
    FeedLines,
    Font,
    NationalSet,
    Rotate90,
    Justify,
    CodeTable,
    LineModeCodeTable,
    UpsideDown,
    PartialCutNow,
    DrawerPulse,
    Buzzer,
    CharacterSize,
    Graphics,
    Symbol2D,
    Reverse,
    HriPosition,
    HriFont,
    BarcodeHeight,
    BarcodeWidth,
    Barcode,
    RasterImage,
    LeftMargin,
    PrintAreaWidth,
    Cut,
    StoredImage,
    DoubleByteOn,
    DoubleByteOff,
    RealTimePulse,
};

// One command of the table.
struct EscPosCommand {
    const char* name;        // as the reference writes it: "ESC a", "GS ( k", "DLE DC4"
    uint8_t prefix[3];       // the bytes that introduce it
    uint8_t prefixLength;    // 1 to 3
    ParameterLayout layout;  // how its parameters follow
    uint8_t count;           // Fixed: the parameter bytes
    CommandUse use;          // what the viewer does with it
    CommandId id;            // what the interpreter acts on
    const char* what;        // what it does, in a few words
};

extern const EscPosCommand kEscPosCommands[];
extern const int kEscPosCommandCount;

// The outcome of reading one command.
enum class CommandStatus : uint8_t {
    Whole,      // all its bytes are there
    Truncated,  // the job ends before its last byte: the rest of the job is its data
    Malformed,  // a parameter no printer accepts, with which its length cannot be told
    Unknown,    // no command of the table starts with these bytes
};

// One command read from a job.
struct CommandMatch {
    const EscPosCommand* command = nullptr;  // null for an unknown command
    CommandStatus status = CommandStatus::Unknown;
    size_t length = 0;    // bytes it takes, introducer included (never more than were available)
    size_t declared = 0;  // Truncated: the bytes its layout asked for
};

// Reads the command at `at` (whose first byte is ESC, GS, FS or DLE) from the `available`
// bytes there. An unknown command takes its introducer and the byte after it (if any); a
// truncated one all that is available; a malformed one its introducer and the parameters read.
CommandMatch EscPos_Match(const uint8_t* at, size_t available);

// The table as `receipt-view --commands` prints it: one command a line, its name, its
// parameters, and whether it is drawn, shown in the margin or only recognised.
std::string EscPos_CommandList();
