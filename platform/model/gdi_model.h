// GDI objects as a small in-memory model: device contexts with their selected pen and brush,
// pens and brushes, and every rule the GDI calls keep: which pens may be made, what a DC's
// settings and capabilities answer, that an object selected into a DC cannot be deleted, and
// the last-error each refusal leaves. Shared by the POSIX platform and the recording test
// platform, so both answer every call alike. Every function is safe to call from any thread.
#ifndef PRINTERTEST_PLATFORM_MODEL_GDI_MODEL_H
#define PRINTERTEST_PLATFORM_MODEL_GDI_MODEL_H

#include <stdint.h>

#include "platform/winapi.h"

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
    GdiDelete_Unknown,  // not a live object (never made, or already deleted)
    GdiDelete_Selected  // still selected into a live DC; nothing deleted
};

// Facts kept for each live object.
struct GdiObjectInfo {
    GdiKind kind;        // what the object is
    uint32_t style;      // pen style flags, brush style
    uint32_t width;      // pen width in pixels
    uint32_t color;      // COLORREF of a pen or brush
    int dpiX;            // a DC's horizontal pixels per inch
    int dpiY;            // a DC's vertical pixels per inch
    int pageWidth;       // a DC's printable width in pixels (HORZRES)
    int pageHeight;      // a DC's printable height in pixels (VERTRES)
    uint32_t textAlign;  // a DC's text alignment
    int bkMode;          // a DC's background mode
    uintptr_t pen;       // a DC's selected pen (its own stock pen at first)
    uintptr_t brush;     // a DC's selected brush (its own stock brush at first)
};

// Forgets every object.
void GdiModel_Reset(void);
// The dash style whose dash lengths the caller gives (PS_USERSTYLE).
const uint32_t GdiModel_UserStyle = 7;

// The driver name a printer context is made with; no name (null or "") means the same.
extern const char GdiModel_PrinterDriver[];

// Checks the driver and device names of a printer DC: 0 when a DC may be made for them, else
// the last-error (ERROR_NOT_SUPPORTED for another driver, ERROR_INVALID_PRINTER_NAME for no
// device name). Whether the device is a known printer is the spooler's business.
uint32_t GdiModel_CheckPrinterDC(const char* driver, const char* device);
// The resolution a printer DC gets: the printer's own, unless the device mode (null for none)
// sets one, as a printer driver lets it. *dpiX and *dpiY go in as the printer's and come out
// as the DC's.
void GdiModel_ChooseResolution(const DEVMODEA* devMode, int* dpiX, int* dpiY);
// Converts a length in hundredths of a millimetre to pixels at dpi, rounded to the nearest.
int GdiModel_HundredthsMmToPixels(int hundredthsMm, int dpi);

// Makes a DC with the given resolution and printable page size in pixels, text alignment 0,
// background mode 2 and its own stock pen and brush selected; returns its id (never 0).
uintptr_t GdiModel_CreateDC(int dpiX, int dpiY, int pageWidth, int pageHeight);
// Checks ExtCreatePen's arguments and makes the pen: its id, or 0 with *error set to
// ERROR_INVALID_PARAMETER when the style, width, brush or dash entries do not go together.
// brush is null when the caller gave none.
uintptr_t GdiModel_CreatePen(uint32_t style, uint32_t width, const LOGBRUSH* brush, uint32_t styleCount,
                             const uint32_t* styleEntries, uint32_t* error);
// Makes a solid brush; returns its id.
uintptr_t GdiModel_CreateBrush(uint32_t color);
// Copies the live object's facts into *info; false for an id that is not live.
bool GdiModel_Get(uintptr_t id, GdiObjectInfo* info);
// True when the id is one of a DC's own stock objects.
bool GdiModel_IsStock(uintptr_t id);

// SetTextAlign: the DC's previous alignment, or GDI_ERROR with *error = ERROR_INVALID_HANDLE
// when dc is no live DC.
uint32_t GdiModel_SetTextAlign(uintptr_t dc, uint32_t align, uint32_t* error);
// SetBkMode: the DC's previous mode, or 0 with *error = ERROR_INVALID_HANDLE (no live DC) or
// ERROR_INVALID_PARAMETER (neither TRANSPARENT nor OPAQUE).
int GdiModel_SetBkMode(uintptr_t dc, int mode, uint32_t* error);
// GetDeviceCaps: LOGPIXELSX/Y and HORZRES/VERTRES of the DC, 0 for any other index, and 0 with
// *error = ERROR_INVALID_HANDLE when dc is no live DC.
int GdiModel_DeviceCaps(uintptr_t dc, int index, uint32_t* error);
// SelectObject: selects a pen or brush into a DC and returns the object it replaced; 0 with
// *error = ERROR_INVALID_HANDLE when dc is no live DC or object no live pen or brush.
uintptr_t GdiModel_Select(uintptr_t dc, uintptr_t object, uint32_t* error);
// Deletes a pen or brush, refused while selected into a live DC.
GdiDeleteResult GdiModel_DeleteObject(uintptr_t object);
// Deletes a DC together with its stock pen and brush; the pen and brush selected into it
// become free to delete.
GdiDeleteResult GdiModel_DeleteDC(uintptr_t dc);
// The last-error a refused deletion leaves: ERROR_BUSY for a selected object (which Windows
// leaves undefined; here it is refused and kept), ERROR_INVALID_HANDLE for one not live.
uint32_t GdiModel_DeleteError(GdiDeleteResult result);
// Counts the live objects of a kind (stock objects of DCs not counted).
int GdiModel_Count(GdiKind kind);

#endif
