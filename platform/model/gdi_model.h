// GDI objects as a small in-memory model: device contexts with their selected pen and brush,
// pens and brushes, and the rule that an object selected into a DC cannot be deleted. Shared
// by the POSIX platform and the recording test platform. Every function is safe to call from
// any thread.
#ifndef PRINTERTEST_PLATFORM_MODEL_GDI_MODEL_H
#define PRINTERTEST_PLATFORM_MODEL_GDI_MODEL_H

#include <stdint.h>

// Kinds of object the model knows.
enum GdiKind {
    GdiKind_None = 0,
    GdiKind_DC,
    GdiKind_Pen,
    GdiKind_Brush
};

// Outcome of deleting an object.
enum GdiDeleteResult {
    GdiDelete_Ok = 0,
    GdiDelete_Unknown,   // not a live object (never made, or already deleted)
    GdiDelete_Selected   // still selected into a live DC; nothing deleted
};

// Facts kept for each live object.
struct GdiObjectInfo {
    GdiKind kind;         // what the object is
    uint32_t style;       // pen style flags, brush style
    uint32_t width;       // pen width in pixels
    uint32_t color;       // COLORREF of a pen or brush
    int dpiX;             // a DC's horizontal pixels per inch
    int dpiY;             // a DC's vertical pixels per inch
    uint32_t textAlign;   // a DC's text alignment
    int bkMode;           // a DC's background mode
    uintptr_t pen;        // a DC's selected pen (its own stock pen at first)
    uintptr_t brush;      // a DC's selected brush (its own stock brush at first)
};

// Forgets every object.
void GdiModel_Reset(void);
// Makes a DC with the given resolution, text alignment 0, background mode 2 and its own stock
// pen and brush selected; returns its id (never 0).
uintptr_t GdiModel_CreateDC(int dpiX, int dpiY);
// Makes a pen; returns its id.
uintptr_t GdiModel_CreatePen(uint32_t style, uint32_t width, uint32_t color);
// Makes a solid brush; returns its id.
uintptr_t GdiModel_CreateBrush(uint32_t color);
// Returns the live object's facts, or null for an id that is not live.
GdiObjectInfo* GdiModel_Find(uintptr_t id);
// Selects a pen or brush into a DC; returns the object it replaced, 0 when either is not live
// or the object is neither pen nor brush.
uintptr_t GdiModel_Select(uintptr_t dc, uintptr_t object);
// Deletes a pen or brush, refused while selected into a live DC.
GdiDeleteResult GdiModel_DeleteObject(uintptr_t object);
// Deletes a DC together with its stock pen and brush; the pen and brush selected into it
// become free to delete.
GdiDeleteResult GdiModel_DeleteDC(uintptr_t dc);
// Counts the live objects of a kind (stock objects of DCs not counted).
int GdiModel_Count(GdiKind kind);

#endif
