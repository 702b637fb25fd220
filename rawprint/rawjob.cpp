// The raw print job: one spooler document of data type "RAW" on the open printer, byte strings
// handed to it unchanged, one write each.
#include "rawprint/memheap.h"
#include "rawprint/rawprint.h"

#include <string.h>

namespace {

// The data type of every document: bytes go to the printer without driver rendering.
char rawDatatype[] = "RAW";

// A text's pointer for a DOC_INFO_1 field; null for an empty or absent text.
LPSTR DocField(const char* text) { return text && text[0] ? const_cast<LPSTR>(text) : NULL; }

}  // namespace

DWORD Print_StartRawDocument(const char* docName) {
    DOC_INFO_1A info;
    memset(&info, 0, sizeof info);
    info.pDocName = DocField(docName);
    info.pOutputFile = DocField("");
    info.pDatatype = DocField(rawDatatype);
    DWORD job = StartDocPrinterA(printerState.printerHandle, 1, reinterpret_cast<LPBYTE>(&info));
    BOOL pageStarted = StartPagePrinter(printerState.printerHandle);
    return pageStarted ? job : 0;
}

DWORD Print_RawText(const char* text) {
    if (!text) return 0;
    size_t length = strlen(text);
    // The buffer holds the text, its NUL and one spare byte; longer texts cannot be counted.
    if (length > static_cast<size_t>(INT32_MAX - 2)) return 0;
    int32_t n = static_cast<int32_t>(length);
    char* buffer = static_cast<char*>(Mem_Alloc(n + 2));
    if (!buffer) return 0;
    memcpy(buffer, text, length);
    buffer[n] = '\0';
    DWORD result = Print_WriteRaw(buffer, n);
    Mem_Free(buffer);
    return result;
}

DWORD Print_WriteRaw(const void* buffer, int32_t size) {
    // A negative count names no bytes; handing it on would ask the spooler for gigabytes.
    if (size < 0) return 0;
    DWORD written = 0;
    if (!WritePrinter(printerState.printerHandle, const_cast<void*>(buffer), static_cast<DWORD>(size), &written))
        return 0;
    return written;
}

int Print_EndRawDocument(void) {
    EndPagePrinter(printerState.printerHandle);
    BOOL ok = EndDocPrinter(printerState.printerHandle);
    Print_ReleaseAll();
    return ok ? 1 : 0;
}
