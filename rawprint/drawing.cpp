// The drawing defaults of a new printer DC: text alignment, background mode, a pen in the
// line colour and a solid brush, with lengths in the measuring unit turned into pixels.
#include "rawprint/rawprint.h"

#include <math.h>

namespace {

// Tenths of an inch and millimetres per inch, as single-precision constants.
const float kTenthsPerInch = 10.0f;
const float kMillimetresPerInch = 25.4f;

// The value a processor's default conversion gives for a double outside the 32-bit range or
// not a number (the "integer indefinite" value).
const int32_t kIndefinite = INT32_MIN;

// Rounds to the nearest integer, halves to even, as the default floating-point mode does.
int32_t RoundToPixels(double v) {
    double r = nearbyint(v);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) return kIndefinite;
    return static_cast<int32_t>(r);
}

// Selects a new pen or brush into the DC and stores it in its field, and only then deletes the
// one it replaces, so that no selected object is ever deleted.
template <typename GdiObject>
void MakeCurrent(GdiObject object, GdiObject& field) {
    SelectObject(printerState.printerDC, object);
    GdiObject previous = field;
    field = object;
    if (previous) DeleteObject(previous);
}

}  // namespace

void Print_ApplyDrawingDefaults(void) {
    PrinterState& s = printerState;
    Print_SetTextAlign(s.textAlign);
    Print_SetBkMode(s.bkMode);
    Print_SetLineColor(s.lineColor);
    Print_CreateBrush(s.brushColor);
    Print_CreatePen(s.penStyle, s.penWidth, s.lineColor, 0, NULL);
}

UINT Print_SetTextAlign(UINT align) { return SetTextAlign(printerState.printerDC, align); }

int Print_SetBkMode(int mode) { return SetBkMode(printerState.printerDC, mode); }

HPEN Print_SetLineColor(COLORREF color) {
    PrinterState& s = printerState;
    s.lineColor = color;
    return Print_CreatePen(s.penStyle, s.penWidth, s.lineColor, 0, NULL);
}

HBRUSH Print_CreateBrush(COLORREF color) {
    HBRUSH brush = CreateSolidBrush(color);
    if (brush) MakeCurrent(brush, printerState.brush);
    return brush;
}

HPEN Print_CreatePen(DWORD style, float width, COLORREF color, DWORD styleCount, const DWORD* styleEntries) {
    int32_t pixels = width == 0.0f ? 1 : Print_UnitsToPixels(width);
    if ((style & PS_TYPE_MASK) == PS_COSMETIC) pixels = 1;

    LOGBRUSH description;
    description.lbStyle = BS_SOLID;
    description.lbColor = color;
    description.lbHatch = 0;
    HPEN pen = ExtCreatePen(style, static_cast<DWORD>(pixels), &description, styleCount, styleEntries);
    if (pen) MakeCurrent(pen, printerState.pen);
    return pen;
}

int32_t Print_UnitsToPixels(float length) {
    PrinterState& s = printerState;
    double x = length;
    if (s.unit == Unit_Tenths) return RoundToPixels(Print_DeviceCaps(LOGPIXELSX) * x / kTenthsPerInch);
    if (s.unit == Unit_Millimetres) return RoundToPixels(Print_DeviceCaps(LOGPIXELSX) * x / kMillimetresPerInch);
    return RoundToPixels(x);
}

int Print_DeviceCaps(int index) { return GetDeviceCaps(printerState.printerDC, index); }
