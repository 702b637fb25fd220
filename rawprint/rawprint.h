// The printer layer: finds the default printer, opens it with its device mode and a printer
// device context carrying the drawing defaults, runs one RAW spooler document at a time and
// releases everything it holds. One process-wide state record, free functions on it.
#ifndef PRINTERTEST_RAWPRINT_RAWPRINT_H
#define PRINTERTEST_RAWPRINT_RAWPRINT_H

#include "platform/winapi.h"

#include <stdint.h>

// Classification of the running Windows version; every value for Windows 2000 or later is 50
// or more, and 200 stands for every version the classification does not know.
typedef int32_t OsVersionCode;
enum {
    Windows_NT3_51 = 5,
    Windows_95 = 10,
    Windows_NT_4 = 20,
    Windows_98 = 30,
    Windows_ME = 40,
    Windows_2000 = 50,
    Windows_XP = 60,
    Windows_Server_2003 = 65,
    Windows_Vista = 70,
    Windows_Server_2008 = 75,
    Windows_7 = 80,
    Windows_Server_2008_R2 = 85,
    Windows_8 = 90,
    Windows_Server_2012 = 95,
    Windows_Future = 200
};

// Measuring-unit codes for lengths handed to the drawing operations.
enum {
    Unit_Pixels = 0,
    Unit_Tenths = 1,
    Unit_Millimetres = 2
};

// The printer layer's whole state; exactly one instance, owned by the layer.
struct PrinterState {
    HANDLE printerHandle;  // spooler handle for printerName; null when no printer is open
    char* printerName;     // owned name of the printer the last open tried; null before the first open
    BYTE* devMode;         // owned device-mode buffer of devModeSize bytes from the memory heap, or null
    int32_t devModeSize;   // size the driver reported when devMode was last replaced
    HDC printerDC;         // printer device context for printerName; null when there is none
    HPEN pen;              // pen selected into printerDC, owned
    HBRUSH brush;          // brush selected into printerDC, owned
    UINT textAlign;        // text alignment for a new DC
    int32_t bkMode;        // background mode for a new DC
    COLORREF lineColor;    // colour of the pen
    COLORREF brushColor;   // colour of the brush
    DWORD penStyle;        // ExtCreatePen style flags
    float penWidth;        // pen width in the measuring unit
    int32_t unit;          // measuring unit of lengths
};

// The layer's state record, readable by tests; no other layer touches it.
extern PrinterState printerState;

// Classifies the running system by its version queries.
OsVersionCode GetOsVersionCode(void);
// Returns the default printer's name as text the caller frees with free(); empty when none
// was found, null only when memory is short.
char* Print_GetDefaultPrinterName(void);

// Gives the state record its start values; releases nothing.
void Print_Init(void);
// Opens the default printer with its device mode and a prepared DC; returns the DC or null.
HDC Print_OpenDefaultPrinter(void);
// Closes the printer handle and deletes the DC, pen and brush that the state still holds.
void Print_ReleaseAll(void);

// Applies text alignment, background mode, pen and brush to a freshly created printerDC.
void Print_ApplyDrawingDefaults(void);
// Sets the DC's text alignment; returns the previous flags.
UINT Print_SetTextAlign(UINT align);
// Sets the DC's background mode; returns the previous mode, 0 on failure.
int Print_SetBkMode(int mode);
// Stores the line colour and rebuilds the pen with it; returns the new pen or null.
HPEN Print_SetLineColor(COLORREF color);
// Creates a solid brush and makes it current; returns it, or null with the old brush kept.
HBRUSH Print_CreateBrush(COLORREF color);
// Creates a pen and makes it current; returns it, or null with the old pen kept.
HPEN Print_CreatePen(DWORD style, float width, COLORREF color, DWORD styleCount, const DWORD* styleEntries);
// Converts a length in the measuring unit to device pixels, halves to even.
int32_t Print_UnitsToPixels(float length);
// Returns GetDeviceCaps of printerDC for the index.
int Print_DeviceCaps(int index);

// Starts a RAW document and its page; returns the job id, or 0 unless both started.
DWORD Print_StartRawDocument(const char* docName);
// Sends the text's bytes before its NUL as one write; returns the bytes accepted, 0 on failure.
DWORD Print_RawText(const char* text);
// Sends size bytes as one write; returns the bytes written, 0 on failure.
DWORD Print_WriteRaw(const void* buffer, int32_t size);
// Ends the page and the document, then releases the printer; 1 when the document ended.
int Print_EndRawDocument(void);

#endif
