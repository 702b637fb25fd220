// The printer connection: the layer's state record, opening the default printer with its
// device mode and a prepared DC, and releasing everything the record holds.
#include "rawprint/memheap.h"
#include "rawprint/rawprint.h"

#include <stdlib.h>

PrinterState printerState;

namespace {

// Name passed to the spooler when the lookup had no memory for one.
char emptyName[1] = "";

// Gets the device mode of the printer just opened under name: keeps the existing buffer when
// the driver reports the size it had, else replaces it with a new one the driver fills.
void PrepareDevMode(char* name) {
    PrinterState& s = printerState;
    LONG size = DocumentPropertiesA(NULL, s.printerHandle, name, NULL, NULL, 0);
    if (s.devMode && s.devModeSize == size) return;

    Mem_Free(s.devMode);
    s.devMode = static_cast<BYTE*>(Mem_Alloc(size));
    s.devModeSize = size;
    if (s.devMode)
        DocumentPropertiesA(NULL, s.printerHandle, name, reinterpret_cast<PDEVMODEA>(s.devMode), NULL, DM_OUT_BUFFER);
}

// Closes the printer handle, if any, and clears the field.
void ClosePrinterHandle(void) {
    if (!printerState.printerHandle) return;
    ClosePrinter(printerState.printerHandle);
    printerState.printerHandle = NULL;
}

// Deletes the printer DC, if any, and clears the field.
void DeletePrinterDC(void) {
    if (!printerState.printerDC) return;
    DeleteDC(printerState.printerDC);
    printerState.printerDC = NULL;
}

// Deletes the pen or brush in the field, if any, and clears the field.
template <typename GdiObject>
void DeleteGdiObject(GdiObject& field) {
    if (!field) return;
    DeleteObject(field);
    field = NULL;
}

}  // namespace

void Print_Init(void) {
    PrinterState& s = printerState;
    s.printerDC = NULL;
    s.printerHandle = NULL;
    s.pen = NULL;
    s.brush = NULL;
    s.textAlign = 0;
    s.bkMode = TRANSPARENT;
    s.lineColor = 0;
    s.brushColor = 0;
    s.penStyle = PS_GEOMETRIC | PS_JOIN_MITER | PS_ENDCAP_FLAT | PS_SOLID;
    s.penWidth = 0.2f;
    s.unit = Unit_Millimetres;
}

HDC Print_OpenDefaultPrinter(void) {
    PrinterState& s = printerState;
    DeletePrinterDC();
    ClosePrinterHandle();

    free(s.printerName);
    s.printerName = Print_GetDefaultPrinterName();
    char* name = s.printerName ? s.printerName : emptyName;

    if (!OpenPrinterA(name, &s.printerHandle, NULL)) {
        s.printerHandle = NULL;
        return NULL;
    }
    PrepareDevMode(name);

    // Bits 16 to 23 of the packed version decide the driver text.
    const char* driver = (GetVersion() & 0x00FF0000u) != 0 ? "WINSPOOL" : "";
    s.printerDC = CreateDCA(driver, name, NULL, reinterpret_cast<const DEVMODEA*>(s.devMode));
    if (s.printerDC) Print_ApplyDrawingDefaults();
    return s.printerDC;
}

void Print_ReleaseAll(void) {
    ClosePrinterHandle();
    // The DC goes before its pen and brush, so neither is still selected when deleted.
    DeletePrinterDC();
    DeleteGdiObject(printerState.pen);
    DeleteGdiObject(printerState.brush);
}
