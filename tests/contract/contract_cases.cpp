// The contract cases. Each case makes its calls through the Win32 surface only and notes what
// they answer; handle values differ between platforms, so a case notes whether a handle was
// made, or which of its own handles a call gave back, never the value.
#include "tests/contract/contract_cases.h"

#include <cstring>

// ---- Transcript ----------------------------------------------------------------------------

void Transcript::Note(const std::string& what, long long value) { text_ += what + " " + std::to_string(value) + "\n"; }

// Appends the value together with the thread's last error, then resets that error to 0. For
// example, SetBkMode refusing mode 7 returns 0 with error 87, which gives the line "bk_unknown 0
// 87".
void Transcript::NoteError(const std::string& what, long long value) {
    text_ += what + " " + std::to_string(value) + " " + std::to_string(GetLastError()) + "\n";
    // Many calls leave the last error untouched when they succeed. Without this reset, a later
    // NoteError after such a call would repeat this code where 0 belongs.
    SetLastError(0);
}

// A success is noted as "what 1" with no error field, and a failure as "what 0 error". The two
// kinds of expected line therefore differ in length, as with "cosmetic 1" against "no_brush 0 87".
void Transcript::NoteOutcome(const std::string& what, bool ok) {
    if (ok) {
        Note(what, 1);
    } else {
        NoteError(what, 0);
    }
}

// The brackets keep leading and trailing spaces visible in the expected text, as in "row2_end [
// abcdh]", where five blank cells come before the letters.
void Transcript::NoteText(const std::string& what, const std::string& text) { text_ += what + " [" + text + "]\n"; }

// Shows a case by its name alone, not by its function pointer or its expected transcript.
void PrintTo(const ContractCase& c, std::ostream* os) { *os << c.name; }

namespace {

// ---- GDI -----------------------------------------------------------------------------------

// A solid brush description of a pen.
LOGBRUSH Solid(COLORREF color) {
    // The fields are, in order, style, colour and hatch. The hatch is 0 because a solid brush uses
    // none.
    LOGBRUSH lb = {BS_SOLID, color, 0};
    return lb;
}

// A DC on the contract printer through the "WINSPOOL" driver with no device mode, so the driver's
// defaults apply. The expected transcripts give such a DC 203 for LOGPIXELSX.
HDC PrinterDC(void) { return CreateDCA("WINSPOOL", Contract_PrinterName(), nullptr, nullptr); }

// Each SetTextAlign or SetBkMode call answers the value it replaces, so the second call of each
// pair reports what the first one set. For example, align_second is 30, which is TA_BASELINE (24)
// plus TA_CENTER (6), and bk_second is 1, the TRANSPARENT just set.
void DcAnswersItsSettingsAndCaps(Transcript* t) {
    HDC dc = PrinterDC();
    t->Note("made", dc != nullptr);
    t->Note("logpixelsx", GetDeviceCaps(dc, LOGPIXELSX));
    t->Note("logpixelsy", GetDeviceCaps(dc, LOGPIXELSY));
    t->Note("horzres", GetDeviceCaps(dc, HORZRES));
    t->Note("vertres", GetDeviceCaps(dc, VERTRES));
    t->Note("other_cap", GetDeviceCaps(dc, 12));
    t->Note("align_first", SetTextAlign(dc, TA_BASELINE | TA_CENTER));
    t->Note("align_second", SetTextAlign(dc, 0));
    t->Note("bk_first", SetBkMode(dc, TRANSPARENT));
    t->Note("bk_second", SetBkMode(dc, OPAQUE));
    // Mode 7 is refused with 87. The next call answers 2 (OPAQUE), which shows that the refusal
    // left the earlier mode in place.
    t->NoteError("bk_unknown", SetBkMode(dc, 7));
    t->Note("bk_after_refusal", SetBkMode(dc, OPAQUE));
    t->Note("delete", DeleteDC(dc));
}

// The "DISPLAY" driver is refused for a printer name (error 50), and an empty, absent or unknown
// device name is refused with 1801. The driver texts "", null and lowercase "winspool" all make a
// DC, which covers both driver texts the connection code can pass.
void DcNeedsThePrinterDriverAndAName(Transcript* t) {
    t->NoteError("other_driver", CreateDCA("DISPLAY", Contract_PrinterName(), nullptr, nullptr) != nullptr);
    t->NoteError("empty_device", CreateDCA("WINSPOOL", "", nullptr, nullptr) != nullptr);
    t->NoteError("no_device", CreateDCA("WINSPOOL", nullptr, nullptr, nullptr) != nullptr);
    t->NoteError("unknown_printer", CreateDCA("WINSPOOL", "nosuchprinter", nullptr, nullptr) != nullptr);
    const char* drivers[] = {"", nullptr, "winspool"};
    for (const char* driver : drivers) {
        HDC dc = CreateDCA(driver, Contract_PrinterName(), nullptr, nullptr);
        t->Note(std::string("driver_") + (driver ? driver : "null"), dc != nullptr);
        DeleteDC(dc);
    }
}

// A flagged print quality sets the x resolution and a flagged y resolution sets y, so the case
// expects 180 and 360. The page height in pixels scales with y: 2374 × 360 / 203 ≈ 4210.
void DeviceModeResolutionChoosesTheDcs(Transcript* t) {
    DEVMODEA dm = {};
    dm.dmSize = sizeof dm;
    dm.dmFields = DM_PRINTQUALITY | DM_YRESOLUTION;
    dm.dmPrintQuality = 180;
    dm.dmYResolution = 360;
    HDC dc = CreateDCA("WINSPOOL", Contract_PrinterName(), nullptr, &dm);
    t->Note("x", GetDeviceCaps(dc, LOGPIXELSX));
    t->Note("y", GetDeviceCaps(dc, LOGPIXELSY));
    t->Note("vertres", GetDeviceCaps(dc, VERTRES));
    DeleteDC(dc);
    // Without the resolution flag the quality is not a resolution.
    dm.dmFields = 0;
    dc = CreateDCA("WINSPOOL", Contract_PrinterName(), nullptr, &dm);
    // With no flags the DC falls back to the driver default, so the expected answer is 203, the
    // same as PrinterDC gives.
    t->Note("unflagged", GetDeviceCaps(dc, LOGPIXELSX));
    DeleteDC(dc);
}

// After DeleteDC the handle is stale, so every call on it is expected to fail with error 6. A pen
// handle passed where a DC belongs is refused the same way.
void DeletedDcRefusesEveryCall(Transcript* t) {
    HDC dc = PrinterDC();
    LOGBRUSH lb = Solid(0);
    HPEN pen = ExtCreatePen(PS_COSMETIC, 1, &lb, 0, nullptr);
    DeleteDC(dc);
    // A failed SetTextAlign returns GDI_ERROR, which is noted as the UINT 4294967295 rather than
    // as -1.
    t->NoteError("align", SetTextAlign(dc, 0));
    t->NoteError("bk", SetBkMode(dc, OPAQUE));
    t->NoteError("caps", GetDeviceCaps(dc, LOGPIXELSX));
    t->NoteError("select", SelectObject(dc, pen) != nullptr);
    t->NoteError("caps_of_a_pen", GetDeviceCaps(reinterpret_cast<HDC>(pen), LOGPIXELSX));
    t->NoteError("align_of_a_pen", SetTextAlign(reinterpret_cast<HDC>(pen), 0));
    // The pen was never selected, because the select above failed, so deleting it is expected to
    // succeed.
    t->Note("pen_free", DeleteObject(pen));
}

// One ExtCreatePen call and whether it makes a pen.
struct PenRow {
    const char* what;
    DWORD style;
    DWORD width;
    UINT brushStyle;  // 99: no brush at all
    DWORD count;      // dash entries
};

// The expected results: a cosmetic pen is taken only with width 1 and a solid brush, while a
// geometric pen also takes width 0 and a hatched brush. The user style (7) is taken only with
// dashes, and 2 dash entries pass where 0 and 17 are refused with 87.
void ExtCreatePenTakesOnlyWhatGoesTogether(Transcript* t) {
    const DWORD dashes[17] = {4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4};
    const DWORD geometric = PS_GEOMETRIC | PS_JOIN_MITER | PS_ENDCAP_FLAT;
    const PenRow rows[] = {
        {"cosmetic", PS_COSMETIC, 1, BS_SOLID, 0},
        {"geometric", geometric, 2, BS_SOLID, 0},
        {"geometric_width_0", geometric, 0, BS_SOLID, 0},
        {"geometric_hatched", geometric, 3, 2, 0},
        {"geometric_user_style", PS_GEOMETRIC | 7, 2, BS_SOLID, 2},
        {"no_brush", PS_COSMETIC, 1, 99, 0},
        {"cosmetic_wide", PS_COSMETIC, 2, BS_SOLID, 0},
        {"cosmetic_hatched", PS_COSMETIC, 1, 2, 0},
        {"cosmetic_inside_frame", PS_COSMETIC | 6, 1, BS_SOLID, 0},
        {"cosmetic_alternate", PS_COSMETIC | 8, 1, BS_SOLID, 0},
        {"geometric_alternate", PS_GEOMETRIC | 8, 1, BS_SOLID, 0},
        {"geometric_pattern_brush", geometric, 2, 3, 0},
        {"unknown_type", 0x20000, 1, BS_SOLID, 0},
        {"unknown_bit", PS_COSMETIC | 0x100000, 1, BS_SOLID, 0},
        {"unknown_dash", PS_COSMETIC | 9, 1, BS_SOLID, 0},
        {"unknown_cap", PS_GEOMETRIC | 0x300, 2, BS_SOLID, 0},
        {"unknown_join", PS_GEOMETRIC | 0x3000, 2, BS_SOLID, 0},
        {"user_style_without_dashes", PS_GEOMETRIC | 7, 2, BS_SOLID, 0},
        {"user_style_17_dashes", PS_GEOMETRIC | 7, 2, BS_SOLID, 17},
        {"dashes_without_user_style", geometric, 2, BS_SOLID, 2},
    };
    for (const PenRow& r : rows) {
        LOGBRUSH lb = {r.brushStyle, RGB(1, 2, 3), 0};
        // Rows with a count of 0 pass a null dash pointer. Row 99 passes no LOGBRUSH at all.
        HPEN pen = ExtCreatePen(r.style, r.width, r.brushStyle == 99 ? nullptr : &lb, r.count,
                                r.count ? dashes : nullptr);
        t->NoteOutcome(r.what, pen != nullptr);
        // Each pen made is deleted at once, so no row's pen survives into the next row.
        if (pen) DeleteObject(pen);
    }
}

// The first select on a fresh DC hands back the stock pen and the stock brush, and these two
// differ. Once pen2 replaces pen1, pen1 is no longer selected and can be deleted. Putting the
// stock pen back returns pen2, which frees pen2 for deletion too.
void SelectionReturnsWhatItReplaces(Transcript* t) {
    HDC dc = PrinterDC();
    LOGBRUSH lb = Solid(0);
    HPEN pen1 = ExtCreatePen(PS_GEOMETRIC | PS_JOIN_MITER | PS_ENDCAP_FLAT, 2, &lb, 0, nullptr);
    HPEN pen2 = ExtCreatePen(PS_COSMETIC, 1, &lb, 0, nullptr);
    HBRUSH brush = CreateSolidBrush(RGB(0, 0, 0));
    t->Note("made", pen1 && pen2 && brush);
    HGDIOBJ stockPen = SelectObject(dc, pen1);
    HGDIOBJ stockBrush = SelectObject(dc, brush);
    t->Note("stock_pen_given", stockPen != nullptr);
    t->Note("stock_brush_given", stockBrush != nullptr && stockBrush != stockPen);
    t->Note("pen2_replaces_pen1", SelectObject(dc, pen2) == static_cast<HGDIOBJ>(pen1));
    t->Note("replaced_pen_deleted", DeleteObject(pen1));
    // Selecting a deleted pen, a DC or an unknown value is expected to fail with 6, each with the
    // current pen left selected.
    t->NoteError("deleted_pen_selected", SelectObject(dc, pen1) != nullptr);
    t->NoteError("dc_selected", SelectObject(dc, dc) != nullptr);
    t->NoteError("unknown_selected", SelectObject(dc, reinterpret_cast<HGDIOBJ>(0x1234)) != nullptr);
    t->Note("stock_pen_back", SelectObject(dc, stockPen) == static_cast<HGDIOBJ>(pen2));
    t->Note("pen2_deleted", DeleteObject(pen2));
    // Deleting the DC frees the brush still selected into it.
    t->Note("dc_deleted", DeleteDC(dc));
    t->Note("brush_deleted", DeleteObject(brush));
}

// Deleting a pen or brush that is still selected is refused with 170, and the pen stays selected.
// This is the rule behind MakeCurrent selecting the new object before deleting the old one, and
// behind Print_ReleaseAll deleting the DC first.
void SelectedObjectCannotBeDeleted(Transcript* t) {
    HDC dc = PrinterDC();
    LOGBRUSH lb = Solid(0);
    HPEN pen1 = ExtCreatePen(PS_COSMETIC, 1, &lb, 0, nullptr);
    HPEN pen2 = ExtCreatePen(PS_COSMETIC, 1, &lb, 0, nullptr);
    HBRUSH brush = CreateSolidBrush(0);
    SelectObject(dc, pen1);
    SelectObject(dc, brush);
    t->NoteError("selected_pen", DeleteObject(pen1));
    t->NoteError("selected_brush", DeleteObject(brush));
    t->Note("pen_kept", SelectObject(dc, pen2) == static_cast<HGDIOBJ>(pen1));
    DeleteDC(dc);
    // Once their DC is gone, all three objects delete normally.
    t->Note("pen1", DeleteObject(pen1));
    t->Note("pen2", DeleteObject(pen2));
    t->Note("brush", DeleteObject(brush));
}

// A second DeleteObject or DeleteDC on the same handle fails with 6. DeleteObject refuses a DC
// outright, and the DC still answers 203 afterwards.
void ObjectsAreDeletedOnceAndDcsOnlyByDeleteDC(Transcript* t) {
    HDC dc = PrinterDC();
    HBRUSH brush = CreateSolidBrush(RGB(9, 9, 9));
    t->Note("brush", DeleteObject(brush));
    t->NoteError("brush_again", DeleteObject(brush));
    t->NoteError("dc_as_object", DeleteObject(dc));
    t->Note("dc_still_usable", GetDeviceCaps(dc, LOGPIXELSX));
    t->Note("dc", DeleteDC(dc));
    t->NoteError("dc_again", DeleteDC(dc));
}

// ---- Heaps ---------------------------------------------------------------------------------

void HeapBlocksLiveUntilFreedOrDestroyed(Transcript* t) {
    // The same parameters as Mem_Create: 4096 bytes initially and no maximum. The case expects
    // blocks that come back zeroed, a distinct non-null block for size 0, growth past 1 MiB, and a
    // refusal with error 8 for the largest size_t.
    HANDLE heap = HeapCreate(0, 4096, 0);
    t->Note("heap", heap != nullptr);
    unsigned char* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
    bool allZero = zeroed != nullptr;
    for (int k = 0; zeroed && k < 64; ++k) allZero = allZero && zeroed[k] == 0;
    t->Note("zeroed", allZero);
    void* empty = HeapAlloc(heap, 0, 0);
    t->Note("empty_block", empty != nullptr && empty != zeroed);
    void* large = HeapAlloc(heap, 0, 1 << 20);
    t->Note("grows", large != nullptr);
    t->NoteError("impossible_size", HeapAlloc(heap, 0, static_cast<SIZE_T>(-1)) != nullptr);
    t->Note("free", HeapFree(heap, 0, zeroed));
    // The heap itself accepts a null block and answers 1.
    t->Note("free_null", HeapFree(heap, 0, nullptr));
    t->Note("free_large", HeapFree(heap, 0, large));
    // The zero-size block is still allocated here, and destroying the heap succeeds regardless, as
    // Mem_Destroy depends on.
    t->Note("destroy_with_a_block_left", HeapDestroy(heap));
}

// A heap bounded at 64 bytes: 48 bytes fit, a further 32 do not (error 8), but a further 16 do.
// Freeing the 48-byte block makes room for 32 again. An initial size above the maximum is refused
// with 87.
void BoundedHeapRefusesWhatDoesNotFit(Transcript* t) {
    HANDLE heap = HeapCreate(0, 0, 64);
    t->Note("heap", heap != nullptr);
    void* a = HeapAlloc(heap, 0, 48);
    t->Note("fits", a != nullptr);
    t->NoteError("too_much", HeapAlloc(heap, 0, 32) != nullptr);
    t->Note("rest_fits", HeapAlloc(heap, 0, 16) != nullptr);
    HeapFree(heap, 0, a);
    t->Note("room_again", HeapAlloc(heap, 0, 32) != nullptr);
    t->Note("destroy", HeapDestroy(heap));
    t->NoteError("start_above_bound", HeapCreate(0, 128, 64) != nullptr);
}

// A block freed into another heap, or freed a second time, is refused with 87. A destroyed heap
// refuses a second destroy and any free with 6, and refuses allocation with 8.
void HeapRefusesBlocksAndHeapsThatAreNotLive(Transcript* t) {
    HANDLE a = HeapCreate(0, 0, 0);
    HANDLE b = HeapCreate(0, 0, 0);
    void* block = HeapAlloc(a, 0, 8);
    t->NoteError("into_other_heap", HeapFree(b, 0, block));
    t->Note("free", HeapFree(a, 0, block));
    t->NoteError("free_twice", HeapFree(a, 0, block));
    t->Note("destroy", HeapDestroy(b));
    t->NoteError("destroy_twice", HeapDestroy(b));
    t->NoteError("free_into_destroyed", HeapFree(b, 0, block));
    t->NoteError("alloc_from_destroyed", HeapAlloc(b, 0, 8) != nullptr);
    HeapDestroy(a);
}

// ---- Console -------------------------------------------------------------------------------

HANDLE Out(void) { return GetStdHandle(STD_OUTPUT_HANDLE); }
// Each call fetches the standard handle anew, so after a fresh AllocConsole these return the new
// console's handles. The freed-console case keeps the old handle in a local to test it.
HANDLE In(void) { return GetStdHandle(STD_INPUT_HANDLE); }

// Notes the cursor position as "what x,y" (two values in one line).
void NoteCursor(Transcript* t, const std::string& what) {
    // The record is zeroed first, so a failed query is noted as "0,0" rather than as leftover
    // stack contents.
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    GetConsoleScreenBufferInfo(Out(), &info);
    t->NoteText(what, std::to_string(info.dwCursorPosition.X) + "," + std::to_string(info.dwCursorPosition.Y));
}

// Row y from column x on, count characters.
std::string Cells(int x, int y, int count) {
    // substr clips count at the row's end and throws std::out_of_range when x lies past it.
    return Contract_Row(y).substr(static_cast<size_t>(x), static_cast<size_t>(count));
}

void Write(const char* text) {
    DWORD written = 0;
    // The byte count comes from strlen, so the NUL is never written. The number of bytes written
    // is discarded.
    WriteConsoleA(Out(), text, static_cast<DWORD>(strlen(text)), &written, nullptr);
}

// The process already has a console, so AllocConsole is expected to fail with 5. The buffer is
// 80x25 with attribute 7, and its window covers the whole buffer. A null record is refused with
// 87, the input handle with 6, and a null title with 87.
void ConsoleStartsAsTheProcessesOwn(Transcript* t) {
    t->NoteError("alloc", AllocConsole());
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    t->Note("info", GetConsoleScreenBufferInfo(Out(), &info));
    t->NoteText("size", std::to_string(info.dwSize.X) + "x" + std::to_string(info.dwSize.Y));
    t->NoteText("cursor", std::to_string(info.dwCursorPosition.X) + "," + std::to_string(info.dwCursorPosition.Y));
    t->Note("attr", info.wAttributes);
    t->NoteText("window", std::to_string(info.srWindow.Left) + "," + std::to_string(info.srWindow.Top) + "," +
                              std::to_string(info.srWindow.Right) + "," + std::to_string(info.srWindow.Bottom));
    t->NoteText("largest",
                std::to_string(info.dwMaximumWindowSize.X) + "x" + std::to_string(info.dwMaximumWindowSize.Y));
    t->NoteText("row0", Contract_Row(0));
    t->NoteError("info_without_record", GetConsoleScreenBufferInfo(Out(), nullptr));
    t->NoteError("info_of_input", GetConsoleScreenBufferInfo(In(), &info));
    t->NoteError("std_unknown", GetStdHandle(5) == INVALID_HANDLE_VALUE);
    t->NoteError("title_null", SetConsoleTitleA(nullptr));
    t->Note("title", SetConsoleTitleA("contract"));
}

// Valid positions are 0–79 by 0–24. Each out-of-range place is refused with 87 and leaves the
// cursor where the previous call put it, which is 79,24.
void CursorStaysInsideTheBuffer(Transcript* t) {
    const COORD places[] = {{0, 0}, {79, 24}, {80, 0}, {0, 25}, {-1, 3}, {3, -1}, {12, 7}};
    for (COORD c : places) {
        t->NoteOutcome("at_" + std::to_string(c.X) + "," + std::to_string(c.Y), SetConsoleCursorPosition(Out(), c));
        NoteCursor(t, "cursor");
    }
    t->NoteError("on_input", SetConsoleCursorPosition(In(), COORD{1, 1}));
}

// With mode 0 nothing wraps. Writing "abcdefgh" from column 75 puts a–d in columns 75–78, then e,
// f, g and h each overwrite column 79, so the row ends in "abcdh" and row 3 stays blank.
void ModeZeroPutsEveryByteInACellAndKeepsTheLastColumn(Transcript* t) {
    t->Note("mode", SetConsoleMode(Out(), 0));
    SetConsoleCursorPosition(Out(), COORD{75, 2});
    DWORD written = 0;
    t->Note("write", WriteConsoleA(Out(), "abcdefgh", 8, &written, nullptr));
    t->Note("written", written);
    t->NoteText("row2_end", Cells(70, 2, 10));
    t->NoteText("row3_start", Cells(0, 3, 5));
    NoteCursor(t, "cursor");
    SetConsoleCursorPosition(Out(), COORD{0, 4});
    // Eight bytes, with each control byte stored as a cell of its own. The cursor ends at column 8
    // of row 4.
    Write("a\r\n\tb\x07\x08z");
    t->NoteText("controls_as_cells", Cells(0, 4, 9));
    NoteCursor(t, "cursor_after_controls");
}

// With mode 3, "abc" at column 78 wraps its 'c' to row 2, column 0. A tab from column 3 moves to
// column 8, two backspaces bring the cursor from 9 back to 7, and the bell moves nothing. A tab at
// column 77 jumps to the next row's start.
void ModeThreeActsOnControlsWrapsAndScrolls(Transcript* t) {
    t->Note("mode", SetConsoleMode(Out(), 3));
    SetConsoleCursorPosition(Out(), COORD{0, 0});
    Write("top");
    SetConsoleCursorPosition(Out(), COORD{78, 1});
    Write("abc");
    t->NoteText("row1_end", Cells(76, 1, 4));
    t->NoteText("row2_start", Cells(0, 2, 3));
    NoteCursor(t, "after_wrap");
    Write("\r\n");
    NoteCursor(t, "after_crlf");
    SetConsoleCursorPosition(Out(), COORD{3, 5});
    Write("\tx");
    t->NoteText("tab", Cells(0, 5, 10));
    Write("\b\b\a");
    NoteCursor(t, "after_backspaces");
    // The line feed alone also returns to column 0: 'y' lands at column 0 and the cursor ends at
    // 1,6.
    Write("\ny");
    NoteCursor(t, "after_lf");
    SetConsoleCursorPosition(Out(), COORD{77, 5});
    Write("\t");
    NoteCursor(t, "tab_at_row_end");
    SetConsoleCursorPosition(Out(), COORD{0, 24});
    // A CRLF on the last row scrolls the buffer up one row. "bottom" ends on row 23, 'z' on row
    // 24, and "top" is scrolled off row 0.
    Write("bottom\r\nz");
    t->NoteText("row0_after_scroll", Cells(0, 0, 3));
    t->NoteText("row23", Cells(0, 23, 6));
    t->NoteText("row24", Cells(0, 24, 2));
    NoteCursor(t, "after_scroll");
    // Back, space, back: how a line read erases its last character.
    SetConsoleCursorPosition(Out(), COORD{0, 10});
    Write("ab\b \b");
    t->NoteText("erased", Cells(0, 10, 3));
    NoteCursor(t, "after_erase");
}

// The expected results: output modes 0 to 3 are taken and 4, 7 and 0x10 are refused with 87. For
// input, 0x7, 0x1, 0x3, 0x0 and 0x3FF are taken while 0x4, 0x5 and 0x400 are refused. An unknown
// handle gives 6.
void OutputModeTakesOnlyProcessingAndWrap(Transcript* t) {
    const DWORD outputModes[] = {0, 1, 2, 3, 4, 7, 0x10};
    for (DWORD m : outputModes) t->NoteOutcome("output_" + std::to_string(m), SetConsoleMode(Out(), m));
    const DWORD inputModes[] = {0x7, 0x1, 0x3, 0x0, 0x4, 0x5, 0x3FF, 0x400};
    for (DWORD m : inputModes) t->NoteOutcome("input_" + std::to_string(m), SetConsoleMode(In(), m));
    t->NoteError("unknown_handle", SetConsoleMode(reinterpret_cast<HANDLE>(0x4321), 3));
}

// A fill from 77,24 asking for 100 cells stops at the buffer's end after 3. A fill from 78,3
// continues onto row 4, five cells in all. Attribute 0x1F appears as 31 on the first two cells
// only.
void FillsStopAtTheBufferEnd(Transcript* t) {
    DWORD written = 99;
    t->Note("chars", FillConsoleOutputCharacterA(Out(), 'x', 100, COORD{77, 24}, &written));
    t->Note("chars_written", written);
    t->NoteText("row24_end", Cells(75, 24, 5));
    t->Note("across_rows", FillConsoleOutputCharacterA(Out(), 'y', 5, COORD{78, 3}, &written));
    t->Note("across_written", written);
    t->NoteText("row3_end", Cells(76, 3, 4));
    t->NoteText("row4_start", Cells(0, 4, 4));
    t->Note("attrs", FillConsoleOutputAttribute(Out(), 0x1F, 2, COORD{0, 24}, &written));
    t->Note("attrs_written", written);
    t->Note("attr_0_24", Contract_Attr(0, 24));
    t->Note("attr_1_24", Contract_Attr(1, 24));
    t->Note("attr_2_24", Contract_Attr(2, 24));
    // The count 0xFFFFFFFF is clipped to the whole buffer: 80 × 25 = 2000 cells.
    t->Note("whole_buffer", FillConsoleOutputCharacterA(Out(), ' ', 0xFFFFFFFFu, COORD{0, 0}, &written));
    t->Note("whole_written", written);
    t->Note("nothing", FillConsoleOutputAttribute(Out(), 0x07, 0, COORD{5, 5}, &written));
    t->Note("nothing_written", written);
    written = 99;
    // A start outside the buffer is refused with 87 and also sets written to 0, replacing the 99
    // put there beforehand.
    t->NoteError("below", FillConsoleOutputCharacterA(Out(), 'x', 1, COORD{0, 25}, &written));
    t->Note("below_written", written);
    t->NoteError("left", FillConsoleOutputAttribute(Out(), 0x1F, 1, COORD{-1, 0}, &written));
    t->NoteError("right", FillConsoleOutputCharacterA(Out(), 'x', 1, COORD{80, 0}, &written));
    t->NoteError("on_input", FillConsoleOutputCharacterA(In(), 'x', 1, COORD{0, 0}, &written));
    // Fills never move the cursor, so it is expected to still be at 0,0.
    NoteCursor(t, "cursor_untouched");
}

// A zero-length write succeeds with 0 bytes written, even through a null pointer. A null pointer
// with 3 bytes is refused with 87, and the input handle is refused with 6.
void WritesNeedTheScreenBufferAndTheirBytes(Transcript* t) {
    DWORD written = 99;
    t->Note("empty", WriteConsoleA(Out(), "", 0, &written, nullptr));
    t->Note("empty_written", written);
    t->Note("null_nothing", WriteConsoleA(Out(), nullptr, 0, &written, nullptr));
    t->NoteError("null_bytes", WriteConsoleA(Out(), nullptr, 3, &written, nullptr));
    t->NoteError("on_input", WriteConsoleA(In(), "a", 1, &written, nullptr));
    t->Note("on_input_written", written);
    NoteCursor(t, "cursor_untouched");
}

// The output handle is saved before FreeConsole. Every call on it afterwards fails with 6, and a
// second FreeConsole fails with 87. A new AllocConsole works once but not twice (5), and writes go
// through the freshly fetched handle.
void FreedConsoleRefusesItsHandlesUntilANewOne(Transcript* t) {
    HANDLE out = Out();
    t->Note("free", FreeConsole());
    DWORD written = 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    t->NoteError("write", WriteConsoleA(out, "a", 1, &written, nullptr));
    t->NoteError("info", GetConsoleScreenBufferInfo(out, &info));
    t->NoteError("cursor", SetConsoleCursorPosition(out, COORD{1, 1}));
    t->NoteError("fill", FillConsoleOutputCharacterA(out, 'x', 1, COORD{0, 0}, &written));
    t->NoteError("mode", SetConsoleMode(out, 3));
    t->NoteError("title", SetConsoleTitleA("gone"));
    t->NoteError("free_again", FreeConsole());
    t->Note("alloc", AllocConsole());
    t->Note("write_on_new", WriteConsoleA(Out(), "a", 1, &written, nullptr));
    t->NoteError("alloc_again", AllocConsole());
    t->Note("free_new", FreeConsole());
}

// Reading zero records succeeds and sets the count to 0. Reading from the output handle fails with
// 6 and also resets the count from 99 to 0.
void ReadsNeedTheInputHandle(Transcript* t) {
    INPUT_RECORD record = {};
    DWORD count = 99;
    t->Note("read_none", ReadConsoleInputA(In(), &record, 0, &count));
    t->Note("read_none_count", count);
    count = 99;
    t->NoteError("read_output", ReadConsoleInputA(Out(), &record, 1, &count));
    t->Note("read_output_count", count);
}

// Only the handler's address is used, to register it and remove it again.
BOOL WINAPI ContractHandler(DWORD) { return TRUE; }

// A handler can be removed only once, and a second removal fails with 87. A null handler with TRUE
// and then FALSE toggles Ctrl+C handling and succeeds both times.
void ControlHandlersAreAddedAndRemovedOnce(Transcript* t) {
    t->Note("add", SetConsoleCtrlHandler(ContractHandler, TRUE));
    t->Note("remove", SetConsoleCtrlHandler(ContractHandler, FALSE));
    t->NoteError("remove_again", SetConsoleCtrlHandler(ContractHandler, FALSE));
    t->Note("ignore_ctrl_c", SetConsoleCtrlHandler(nullptr, TRUE));
    t->Note("heed_ctrl_c", SetConsoleCtrlHandler(nullptr, FALSE));
}

// One blank row of the 80-column buffer that the console cases expect.
const std::string kBlankRow(80, ' ');

std::vector<ContractCase> MakeCases() {
    // Both strings are static because the case stores bufferInfo.c_str(), which must stay valid
    // for as long as the cases exist.
    static const std::string startRow0 = "row0 [" + kBlankRow + "]\n";
    static const std::string bufferInfo =
        "alloc 0 5\ninfo 1\nsize [80x25]\ncursor [0,0]\nattr 7\nwindow [0,0,79,24]\nlargest [80x25]\n" + startRow0 +
        "info_without_record 0 87\ninfo_of_input 0 6\nstd_unknown 1 6\ntitle_null 0 87\ntitle 1\n";
    // Each expected text is the exact concatenation of the lines the case's Note calls append, in
    // call order, with every line ending in a newline.
    return {
        // GDI
        {"DcAnswersItsSettingsAndCaps", ContractArea_Gdi, false, DcAnswersItsSettingsAndCaps,
         "made 1\nlogpixelsx 203\nlogpixelsy 203\nhorzres 589\nvertres 2374\nother_cap 0\nalign_first 0\n"
         "align_second 30\nbk_first 2\nbk_second 1\nbk_unknown 0 87\nbk_after_refusal 2\ndelete 1\n"},
        {"DcNeedsThePrinterDriverAndAName", ContractArea_Gdi, false, DcNeedsThePrinterDriverAndAName,
         "other_driver 0 50\nempty_device 0 1801\nno_device 0 1801\nunknown_printer 0 1801\ndriver_ 1\n"
         "driver_null 1\ndriver_winspool 1\n"},
        {"DeviceModeResolutionChoosesTheDcs", ContractArea_Gdi, false, DeviceModeResolutionChoosesTheDcs,
         "x 180\ny 360\nvertres 4210\nunflagged 203\n"},
        {"DeletedDcRefusesEveryCall", ContractArea_Gdi, false, DeletedDcRefusesEveryCall,
         "align 4294967295 6\nbk 0 6\ncaps 0 6\nselect 0 6\ncaps_of_a_pen 0 6\n"
         "align_of_a_pen 4294967295 6\npen_free 1\n"},
        {"ExtCreatePenTakesOnlyWhatGoesTogether", ContractArea_Gdi, false, ExtCreatePenTakesOnlyWhatGoesTogether,
         "cosmetic 1\ngeometric 1\ngeometric_width_0 1\ngeometric_hatched 1\ngeometric_user_style 1\n"
         "no_brush 0 87\ncosmetic_wide 0 87\ncosmetic_hatched 0 87\ncosmetic_inside_frame 0 87\n"
         "cosmetic_alternate 1\ngeometric_alternate 0 87\ngeometric_pattern_brush 0 87\nunknown_type 0 87\n"
         "unknown_bit 0 87\nunknown_dash 0 87\nunknown_cap 0 87\nunknown_join 0 87\n"
         "user_style_without_dashes 0 87\nuser_style_17_dashes 0 87\ndashes_without_user_style 0 87\n"},
        {"SelectionReturnsWhatItReplaces", ContractArea_Gdi, false, SelectionReturnsWhatItReplaces,
         "made 1\nstock_pen_given 1\nstock_brush_given 1\npen2_replaces_pen1 1\nreplaced_pen_deleted 1\n"
         "deleted_pen_selected 0 6\ndc_selected 0 6\nunknown_selected 0 6\nstock_pen_back 1\npen2_deleted 1\n"
         "dc_deleted 1\nbrush_deleted 1\n"},
        {"SelectedObjectCannotBeDeleted", ContractArea_Gdi, true, SelectedObjectCannotBeDeleted,
         "selected_pen 0 170\nselected_brush 0 170\npen_kept 1\npen1 1\npen2 1\nbrush 1\n"},
        {"ObjectsAreDeletedOnceAndDcsOnlyByDeleteDC", ContractArea_Gdi, true, ObjectsAreDeletedOnceAndDcsOnlyByDeleteDC,
         "brush 1\nbrush_again 0 6\ndc_as_object 0 6\ndc_still_usable 203\ndc 1\ndc_again 0 6\n"},
        // Heaps
        {"HeapBlocksLiveUntilFreedOrDestroyed", ContractArea_Heap, false, HeapBlocksLiveUntilFreedOrDestroyed,
         "heap 1\nzeroed 1\nempty_block 1\ngrows 1\nimpossible_size 0 8\nfree 1\nfree_null 1\nfree_large "
         "1\ndestroy_with_a_block_left 1\n"},
        {"BoundedHeapRefusesWhatDoesNotFit", ContractArea_Heap, false, BoundedHeapRefusesWhatDoesNotFit,
         "heap 1\nfits 1\ntoo_much 0 8\nrest_fits 1\nroom_again 1\ndestroy 1\nstart_above_bound 0 87\n"},
        {"HeapRefusesBlocksAndHeapsThatAreNotLive", ContractArea_Heap, true, HeapRefusesBlocksAndHeapsThatAreNotLive,
         "into_other_heap 0 87\nfree 1\nfree_twice 0 87\ndestroy 1\ndestroy_twice 0 6\nfree_into_destroyed 0 6\n"
         "alloc_from_destroyed 0 8\n"},
        // Console
        {"ConsoleStartsAsTheProcessesOwn", ContractArea_Console, false, ConsoleStartsAsTheProcessesOwn,
         bufferInfo.c_str()},
        {"CursorStaysInsideTheBuffer", ContractArea_Console, false, CursorStaysInsideTheBuffer,
         "at_0,0 1\ncursor [0,0]\nat_79,24 1\ncursor [79,24]\nat_80,0 0 87\ncursor [79,24]\nat_0,25 0 87\n"
         "cursor [79,24]\nat_-1,3 0 87\ncursor [79,24]\nat_3,-1 0 87\ncursor [79,24]\nat_12,7 1\ncursor [12,7]\n"
         "on_input 0 6\n"},
        {"ModeZeroPutsEveryByteInACellAndKeepsTheLastColumn", ContractArea_Console, false,
         ModeZeroPutsEveryByteInACellAndKeepsTheLastColumn,
         "mode 1\nwrite 1\nwritten 8\nrow2_end [     abcdh]\nrow3_start [     ]\ncursor [79,2]\n"
         "controls_as_cells [a\r\n\tb\x07\x08z ]\ncursor_after_controls [8,4]\n"},
        {"ModeThreeActsOnControlsWrapsAndScrolls", ContractArea_Console, false, ModeThreeActsOnControlsWrapsAndScrolls,
         "mode 1\nrow1_end [  ab]\nrow2_start [c  ]\nafter_wrap [1,2]\nafter_crlf [0,3]\ntab [        x ]\n"
         "after_backspaces [7,5]\nafter_lf [1,6]\ntab_at_row_end [0,6]\nrow0_after_scroll [   ]\nrow23 [bottom]\n"
         "row24 [z ]\nafter_scroll [1,24]\nerased [a  ]\nafter_erase [1,10]\n"},
        {"OutputModeTakesOnlyProcessingAndWrap", ContractArea_Console, false, OutputModeTakesOnlyProcessingAndWrap,
         "output_0 1\noutput_1 1\noutput_2 1\noutput_3 1\noutput_4 0 87\noutput_7 0 87\noutput_16 0 87\n"
         "input_7 1\ninput_1 1\ninput_3 1\ninput_0 1\ninput_4 0 87\ninput_5 0 87\ninput_1023 1\ninput_1024 0 87\n"
         "unknown_handle 0 6\n"},
        {"FillsStopAtTheBufferEnd", ContractArea_Console, false, FillsStopAtTheBufferEnd,
         "chars 1\nchars_written 3\nrow24_end [  xxx]\nacross_rows 1\nacross_written 5\nrow3_end [  yy]\n"
         "row4_start [yyy ]\nattrs 1\nattrs_written 2\nattr_0_24 31\nattr_1_24 31\nattr_2_24 7\nwhole_buffer 1\n"
         "whole_written 2000\nnothing 1\nnothing_written 0\nbelow 0 87\nbelow_written 0\nleft 0 87\nright 0 87\n"
         "on_input 0 6\ncursor_untouched [0,0]\n"},
        {"WritesNeedTheScreenBufferAndTheirBytes", ContractArea_Console, false, WritesNeedTheScreenBufferAndTheirBytes,
         "empty 1\nempty_written 0\nnull_nothing 1\nnull_bytes 0 87\non_input 0 6\non_input_written 0\n"
         "cursor_untouched [0,0]\n"},
        {"FreedConsoleRefusesItsHandlesUntilANewOne", ContractArea_Console, false,
         FreedConsoleRefusesItsHandlesUntilANewOne,
         "free 1\nwrite 0 6\ninfo 0 6\ncursor 0 6\nfill 0 6\nmode 0 6\ntitle 0 6\nfree_again 0 87\nalloc "
         "1\nwrite_on_new 1\n"
         "alloc_again 0 5\nfree_new 1\n"},
        {"ReadsNeedTheInputHandle", ContractArea_Console, false, ReadsNeedTheInputHandle,
         "read_none 1\nread_none_count 0\nread_output 0 6\nread_output_count 0\n"},
        {"ControlHandlersAreAddedAndRemovedOnce", ContractArea_Console, false, ControlHandlersAreAddedAndRemovedOnce,
         "add 1\nremove 1\nremove_again 0 87\nignore_ctrl_c 1\nheed_ctrl_c 1\n"},
    };
}

}  // namespace

// Built on the first call and kept for the life of the process, so every caller gets the same
// cases in the same order.
const std::vector<ContractCase>& ContractCases(void) {
    static const std::vector<ContractCase> cases = MakeCases();
    return cases;
}

// Returns copies of the cases in one area, keeping their order in MakeCases. An area with no cases
// yields an empty vector.
std::vector<ContractCase> ContractCasesOf(ContractArea area) {
    std::vector<ContractCase> out;
    for (const ContractCase& c : ContractCases())
        if (c.area == area) out.push_back(c);
    return out;
}
