// GDI on the shared in-memory model: printer device contexts whose resolution and printable
// page come from the print server, pens and brushes, selection and deletion. Every rule a call
// keeps, and the last-error of each refusal, is the model's; handles are the model's ids.
#include "platform/model/gdi_model.h"
#include "platform/posix/spool_internal.h"
#include "platform/posix/trace.h"

namespace {

// Resolution of a printer that reports none: the usual receipt printer's.
const int kDefaultDpi = 203;

uintptr_t Id(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

// Traces a call that returns a BOOL, and returns it.
BOOL TracedBool(const char* name, const void* handle, BOOL result) {
    Trace_Call(name, "(%p) = %s", handle, result ? "TRUE" : "FALSE");
    return result;
}

// CreateDCA's work: a printer DC with the printer's resolution and printable page.
HDC CreatePrinterDC(LPCSTR pwszDriver, LPCSTR pwszDevice, const DEVMODEA* pdm) {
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

}  // namespace

HDC WINAPI CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR pszPort, const DEVMODEA* pdm) {
    (void)pszPort;  // the printer's port is the server's business
    HDC dc = CreatePrinterDC(pwszDriver, pwszDevice, pdm);
    Trace_Call("CreateDCA", "(\"%s\", \"%s\", devmode %s) = %p", pwszDriver ? pwszDriver : "(null)",
               pwszDevice ? pwszDevice : "(null)", pdm ? "given" : "null", static_cast<void*>(dc));
    return dc;
}

BOOL WINAPI DeleteDC(HDC hdc) {
    GdiDeleteResult result = GdiModel_DeleteDC(Id(hdc));
    if (result != GdiDelete_Ok) SetLastError(GdiModel_DeleteError(result));
    return TracedBool("DeleteDC", hdc, result == GdiDelete_Ok ? TRUE : FALSE);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    GdiDeleteResult result = GdiModel_DeleteObject(Id(ho));
    if (result != GdiDelete_Ok) SetLastError(GdiModel_DeleteError(result));
    return TracedBool("DeleteObject", ho, result == GdiDelete_Ok ? TRUE : FALSE);
}

UINT WINAPI SetTextAlign(HDC hdc, UINT align) {
    uint32_t error = 0;
    UINT previous = GdiModel_SetTextAlign(Id(hdc), align, &error);
    if (error) SetLastError(error);
    Trace_Call("SetTextAlign", "(%p, 0x%x) = 0x%x", static_cast<void*>(hdc), align, previous);
    return previous;
}

int WINAPI SetBkMode(HDC hdc, int mode) {
    uint32_t error = 0;
    int previous = GdiModel_SetBkMode(Id(hdc), mode, &error);
    if (error) SetLastError(error);
    Trace_Call("SetBkMode", "(%p, %d) = %d", static_cast<void*>(hdc), mode, previous);
    return previous;
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    HBRUSH brush = reinterpret_cast<HBRUSH>(GdiModel_CreateBrush(color));
    Trace_Call("CreateSolidBrush", "(0x%06lx) = %p", static_cast<unsigned long>(color), static_cast<void*>(brush));
    return brush;
}

HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle, const DWORD* pstyle) {
    uint32_t error = 0;
    uintptr_t pen = GdiModel_CreatePen(iPenStyle, cWidth, plbrush, cStyle, pstyle, &error);
    if (error) SetLastError(error);
    Trace_Call("ExtCreatePen", "(0x%lx, %lu) = %p", static_cast<unsigned long>(iPenStyle),
               static_cast<unsigned long>(cWidth), reinterpret_cast<void*>(pen));
    return reinterpret_cast<HPEN>(pen);
}

HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    uint32_t error = 0;
    uintptr_t previous = GdiModel_Select(Id(hdc), Id(h), &error);
    if (error) SetLastError(error);
    Trace_Call("SelectObject", "(%p, %p) = %p", static_cast<void*>(hdc), h, reinterpret_cast<void*>(previous));
    return reinterpret_cast<HGDIOBJ>(previous);
}

int WINAPI GetDeviceCaps(HDC hdc, int index) {
    uint32_t error = 0;
    int value = GdiModel_DeviceCaps(Id(hdc), index, &error);
    if (error) SetLastError(error);
    Trace_Call("GetDeviceCaps", "(%p, %d) = %d", static_cast<void*>(hdc), index, value);
    return value;
}
