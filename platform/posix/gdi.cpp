// GDI on the shared in-memory model: printer device contexts whose resolution and printable
// page come from the print server, pens and brushes, selection and deletion. Every rule a call
// keeps, and the last-error of each refusal, is the model's; handles are the model's ids.
#include "platform/model/gdi_model.h"
#include "platform/posix/spool_internal.h"

namespace {

// Resolution of a printer that reports none: the usual receipt printer's.
const int kDefaultDpi = 203;

uintptr_t Id(const void* handle) {
    return reinterpret_cast<uintptr_t>(handle);
}

}  // namespace

HDC WINAPI CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR pszPort, const DEVMODEA* pdm) {
    (void)pszPort;  // the printer's port is the server's business
    DWORD error = GdiModel_CheckPrinterDC(pwszDriver, pwszDevice);
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    SpoolPrinterFacts facts;
    // A printer open on a handle has its facts already; others are asked of the server.
    if (!Spool_FactsOfOpenPrinter(pwszDevice, &facts) && !Spool_LookUpPrinter(pwszDevice, &facts, &error)) {
        SetLastError(error);
        return nullptr;
    }
    int dpiX = facts.dpiX > 0 ? facts.dpiX : kDefaultDpi;
    int dpiY = facts.dpiY > 0 ? facts.dpiY : dpiX;
    GdiModel_ChooseResolution(pdm, &dpiX, &dpiY);
    uintptr_t dc = GdiModel_CreateDC(dpiX, dpiY, GdiModel_HundredthsMmToPixels(facts.printableWidth, dpiX),
                                     GdiModel_HundredthsMmToPixels(facts.printableLength, dpiY));
    return reinterpret_cast<HDC>(dc);
}

BOOL WINAPI DeleteDC(HDC hdc) {
    GdiDeleteResult result = GdiModel_DeleteDC(Id(hdc));
    if (result != GdiDelete_Ok) {
        SetLastError(GdiModel_DeleteError(result));
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    GdiDeleteResult result = GdiModel_DeleteObject(Id(ho));
    if (result != GdiDelete_Ok) {
        SetLastError(GdiModel_DeleteError(result));
        return FALSE;
    }
    return TRUE;
}

UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
    uint32_t error = 0;
    UINT previous = GdiModel_SetTextAlign(Id(hdc), align, &error);
    if (error) SetLastError(error);
    return previous;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    uint32_t error = 0;
    int previous = GdiModel_SetBkMode(Id(hdc), mode, &error);
    if (error) SetLastError(error);
    return previous;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    return reinterpret_cast<HBRUSH>(GdiModel_CreateBrush(color));
}

HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle,
                         const DWORD* pstyle) {
    uint32_t error = 0;
    uintptr_t pen = GdiModel_CreatePen(iPenStyle, cWidth, plbrush, cStyle, pstyle, &error);
    if (error) SetLastError(error);
    return reinterpret_cast<HPEN>(pen);
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    uint32_t error = 0;
    uintptr_t previous = GdiModel_Select(Id(hdc), Id(h), &error);
    if (error) SetLastError(error);
    return reinterpret_cast<HGDIOBJ>(previous);
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    uint32_t error = 0;
    int value = GdiModel_DeviceCaps(Id(hdc), index, &error);
    if (error) SetLastError(error);
    return value;
}
