// Looking up the default printer's name: the spooler's own lookup from Windows 2000 on (and on
// every version the classification does not know), the "Win.Ini" entry before that.
#include "rawprint/rawprint.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The spooler's lookup, found at run time in its module.
typedef BOOL(WINAPI* GetDefaultPrinterFn)(LPSTR buffer, LPDWORD size);

// Size of the buffer the profile entry is read into, its NUL included.
const DWORD kProfileBufferSize = 1024;
// Largest name length the spooler may report that the lookup still takes on.
const DWORD kLargestName = 0x7FFF0000u;

// Copies the first length bytes of text into new owned text; null when memory is short.
char* CopyText(const char* text, size_t length) {
    char* out = static_cast<char*>(malloc(length + 1));
    if (!out) return nullptr;
    memcpy(out, text, length);
    out[length] = '\0';
    return out;
}

// The name from the spooler's GetDefaultPrinterA; empty when it has none.
char* NameFromSpooler(void) {
    HMODULE spooler = LoadLibraryA("WINSPOOL.DRV");
    if (!spooler) return CopyText("", 0);

    char* name = CopyText("", 0);
    bool memoryShort = name == nullptr;
    GetDefaultPrinterFn lookup = reinterpret_cast<GetDefaultPrinterFn>(
        reinterpret_cast<void (*)(void)>(GetProcAddress(spooler, "GetDefaultPrinterA")));
    if (lookup) {
        DWORD size = 0;
        if (!lookup(NULL, &size) && GetLastError() == ERROR_INSUFFICIENT_BUFFER && size <= kLargestName) {
            // size + 2 spaces and a NUL; the lookup is told the size it asked for.
            size_t bufferLength = static_cast<size_t>(size) + 2;
            char* buffer = static_cast<char*>(malloc(bufferLength + 1));
            if (buffer) {
                memset(buffer, ' ', bufferLength);
                buffer[bufferLength] = '\0';
                BOOL found = lookup(buffer, &size);
                DWORD error = GetLastError();
                // A failed second call leaves only spaces behind, never a name.
                if (found && error != ERROR_FILE_NOT_FOUND && !memoryShort) {
                    free(name);
                    name = CopyText(buffer, strlen(buffer));
                    memoryShort = name == nullptr;
                }
                free(buffer);
            } else {
                memoryShort = true;
            }
        }
    }
    FreeLibrary(spooler);
    if (memoryShort) {
        free(name);
        return nullptr;
    }
    return name;
}

// The name from the "DEVICE" entry of "Win.Ini": the text before its first comma.
char* NameFromProfile(void) {
    char buffer[kProfileBufferSize + 1];
    memset(buffer, ' ', kProfileBufferSize);
    buffer[kProfileBufferSize] = '\0';
    GetPrivateProfileStringA("WINDOWS", "DEVICE", "", buffer, kProfileBufferSize, "Win.Ini");
    // A read always ends its text within the buffer; without that NUL nothing was read.
    const char* end = static_cast<const char*>(memchr(buffer, '\0', kProfileBufferSize));
    if (!end) return CopyText("", 0);
    size_t length = strcspn(buffer, ",");
    return CopyText(buffer, length);
}

}  // namespace

char* Print_GetDefaultPrinterName(void) {
    if (GetOsVersionCode() >= Windows_2000) return NameFromSpooler();
    return NameFromProfile();
}
