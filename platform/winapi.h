// The Win32 surface the program is written against.
//
// On Windows this is the system's own headers. Everywhere else it declares exactly the
// types, constants and functions the program uses, with the layouts and values of the public
// Windows documentation, so that the same sources build against our POSIX platform layer
// (platform/posix) or the recording test platform (platform/recording).
#ifndef PRINTERTEST_PLATFORM_WINAPI_H
#define PRINTERTEST_PLATFORM_WINAPI_H

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winspool.h>

#else /* !_WIN32 */

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define CALLBACK

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Basic types ---------------------------------------------------------------- */
typedef int BOOL;
// Fixed-width types keep each integer the size Windows gives it, so DWORD stays 32 bits even where
// unsigned long is 64, and the records below keep their byte offsets.
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int16_t SHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int INT;
typedef unsigned int UINT;
typedef char CHAR;
typedef void VOID;
// Pointer-sized unsigned integer: 4 bytes on a 32-bit build, 8 on a 64-bit one.
typedef uintptr_t ULONG_PTR;
typedef size_t SIZE_T;
typedef DWORD COLORREF;

typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* LPBYTE;
typedef DWORD* LPDWORD;

typedef void* HANDLE;
typedef HANDLE* LPHANDLE;
typedef HANDLE* PHANDLE;
// Each handle type points to its own incomplete struct, so passing an HDC where an HWND is wanted
// fails to compile; HMODULE is the same type as HINSTANCE.
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;
// HGDIOBJ is void*, so HPEN and HBRUSH convert to it without a cast when handed to SelectObject or
// DeleteObject.
typedef void* HGDIOBJ;
typedef struct HPEN__* HPEN;
typedef struct HBRUSH__* HBRUSH;

// A generic function pointer as GetProcAddress returns it; callers cast it to the export's real
// signature before calling.
typedef intptr_t (*FARPROC)(void);

#define TRUE 1
#define FALSE 0
// All bits set: on a 64-bit build this is 0xFFFFFFFFFFFFFFFF, which differs from a null handle.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)
// Red goes in the low byte, green in the next, blue in the third: RGB(255, 128, 0) gives
// 0x000080FF.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))

/* ---- Last-error values ---------------------------------------------------------- */
#define ERROR_SUCCESS 0L
// Values platform functions leave for GetLastError when they fail, such as ERROR_MOD_NOT_FOUND
// from LoadLibraryA.
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_NOT_READY 21L
#define ERROR_WRITE_FAULT 29L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_PRINT_CANCELLED 63L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BUSY 170L
#define ERROR_CAN_NOT_COMPLETE 1003L
#define ERROR_TIMEOUT 1460L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_INVALID_DATATYPE 1804L
#define ERROR_INVALID_PRINTER_STATE 1906L
#define ERROR_SPL_NO_STARTDOC 3003L
#define ERROR_PRINTER_NOT_FOUND 3012L

/* ---- Console -------------------------------------------------------------------- */
typedef struct _COORD {
    SHORT X;
    SHORT Y;
} COORD, *PCOORD;

typedef struct _SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
} SMALL_RECT;

// dwSize is the whole buffer in cells; srWindow is the visible part, its Right and Bottom
// inclusive.
typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;

typedef struct _KEY_EVENT_RECORD {
    BOOL bKeyDown;
    WORD wRepeatCount;
    WORD wVirtualKeyCode;
    WORD wVirtualScanCode;
    // UnicodeChar is a plain 16-bit integer here since WCHAR is not declared, which keeps the
    // union two bytes wide as in the system's record.
    union {
        uint16_t UnicodeChar; /* WCHAR on Windows */
        CHAR AsciiChar;
    } uChar;
    DWORD dwControlKeyState;
} KEY_EVENT_RECORD;

typedef struct _MOUSE_EVENT_RECORD {
    COORD dwMousePosition;
    DWORD dwButtonState;
    DWORD dwControlKeyState;
    DWORD dwEventFlags;
} MOUSE_EVENT_RECORD;

typedef struct _WINDOW_BUFFER_SIZE_RECORD {
    COORD dwSize;
} WINDOW_BUFFER_SIZE_RECORD;

typedef struct _MENU_EVENT_RECORD {
    UINT dwCommandId;
} MENU_EVENT_RECORD;

typedef struct _FOCUS_EVENT_RECORD {
    BOOL bSetFocus;
} FOCUS_EVENT_RECORD;

// EventType says which member of Event holds data, as one of the *_EVENT values below; reading any
// other member gives meaningless bytes.
typedef struct _INPUT_RECORD {
    WORD EventType;
    union {
        KEY_EVENT_RECORD KeyEvent;
        MOUSE_EVENT_RECORD MouseEvent;
        WINDOW_BUFFER_SIZE_RECORD WindowBufferSizeEvent;
        MENU_EVENT_RECORD MenuEvent;
        FOCUS_EVENT_RECORD FocusEvent;
    } Event;
} INPUT_RECORD, *PINPUT_RECORD;

#define KEY_EVENT 0x0001
#define MOUSE_EVENT 0x0002
#define WINDOW_BUFFER_SIZE_EVENT 0x0004
#define MENU_EVENT 0x0008
#define FOCUS_EVENT 0x0010

/* Virtual-key codes the platform layers report. */
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F1 0x70

// Negative numbers converted to DWORD: -10 becomes 0xFFFFFFF6 and -11 becomes 0xFFFFFFF5.
#define STD_INPUT_HANDLE ((DWORD)-10)
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

#define ENABLE_PROCESSED_OUTPUT 0x0001
#define ENABLE_WRAP_AT_EOL_OUTPUT 0x0002

// Foreground colours use bits 0-3 and background colours bits 4-7 of a console attribute; they
// combine with |, so FOREGROUND_RED | BACKGROUND_BLUE is 0x14.
#define FOREGROUND_BLUE 0x0001
#define FOREGROUND_GREEN 0x0002
#define FOREGROUND_RED 0x0004
#define FOREGROUND_INTENSITY 0x0008
#define BACKGROUND_BLUE 0x0010
#define BACKGROUND_GREEN 0x0020
#define BACKGROUND_RED 0x0040
#define BACKGROUND_INTENSITY 0x0080

// The value a control handler receives as CtrlType; 3 and 4 have no name here.
#define CTRL_C_EVENT 0
#define CTRL_BREAK_EVENT 1
#define CTRL_CLOSE_EVENT 2
#define CTRL_LOGOFF_EVENT 5
#define CTRL_SHUTDOWN_EVENT 6

// The handler returns TRUE when it has dealt with the event.
typedef BOOL(WINAPI* PHANDLER_ROUTINE)(DWORD CtrlType);

BOOL WINAPI AllocConsole(void);
BOOL WINAPI FreeConsole(void);
HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
BOOL WINAPI GetConsoleScreenBufferInfo(HANDLE hConsoleOutput, PCONSOLE_SCREEN_BUFFER_INFO lpInfo);
BOOL WINAPI SetConsoleTitleA(LPCSTR lpConsoleTitle);
BOOL WINAPI SetConsoleMode(HANDLE hConsoleHandle, DWORD dwMode);
BOOL WINAPI SetConsoleCursorPosition(HANDLE hConsoleOutput, COORD dwCursorPosition);
BOOL WINAPI FillConsoleOutputAttribute(HANDLE hConsoleOutput, WORD wAttribute, DWORD nLength, COORD dwWriteCoord,
                                       LPDWORD lpNumberOfAttrsWritten);
BOOL WINAPI FillConsoleOutputCharacterA(HANDLE hConsoleOutput, CHAR cCharacter, DWORD nLength, COORD dwWriteCoord,
                                        LPDWORD lpNumberOfCharsWritten);
BOOL WINAPI WriteConsoleA(HANDLE hConsoleOutput, const VOID* lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);
BOOL WINAPI ReadConsoleInputA(HANDLE hConsoleInput, PINPUT_RECORD lpBuffer, DWORD nLength,
                              LPDWORD lpNumberOfEventsRead);
BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

/* ---- Synchronisation ------------------------------------------------------------ */
/* Same fields as the system's record; implementations keep their lock behind DebugInfo. */
typedef struct _CRITICAL_SECTION {
    void* DebugInfo;
    LONG LockCount;
    LONG RecursionCount;
    HANDLE OwningThread;
    HANDLE LockSemaphore;
    ULONG_PTR SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

// A section must be initialised before the first EnterCriticalSection, and each Enter is matched
// by one Leave on the same thread.
void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

/* ---- Print spooler (winspool) --------------------------------------------------- */
typedef struct _DOC_INFO_1A {
    // Passed to StartDocPrinterA through its LPBYTE parameter, with Level 1 naming this record.
    LPSTR pDocName;
    LPSTR pOutputFile;
    LPSTR pDatatype;
} DOC_INFO_1A, DOC_INFO_1;

// Only declared, never defined here, so code can pass a pointer to it, such as NULL, but cannot
// build one.
typedef struct _PRINTER_DEFAULTSA PRINTER_DEFAULTSA, *LPPRINTER_DEFAULTSA;

// Lengths in bytes of dmDeviceName and dmFormName.
#define CCHDEVICENAME 32
#define CCHFORMNAME 32

typedef struct _POINTL {
    LONG x;
    LONG y;
} POINTL;

/* DEVMODEA: 156 bytes, followed in a driver's buffer by dmDriverExtra private bytes. The
   unnamed members give the same field names as the system's record. */
typedef struct _devicemodeA {
    // dmSize holds the size of this public part and dmDriverExtra the count of private bytes after
    // it, so a whole buffer is dmSize + dmDriverExtra bytes.
    BYTE dmDeviceName[CCHDEVICENAME];
    WORD dmSpecVersion;
    WORD dmDriverVersion;
    WORD dmSize;
    WORD dmDriverExtra;
    DWORD dmFields;
    // Printer fields and display fields share the same 16 bytes: eight SHORTs on one side, a
    // POINTL (8) and two DWORDs (8) on the other.
    union {
        struct {
            SHORT dmOrientation;
            SHORT dmPaperSize;
            SHORT dmPaperLength;
            SHORT dmPaperWidth;
            SHORT dmScale;
            SHORT dmCopies;
            SHORT dmDefaultSource;
            SHORT dmPrintQuality;
        };
        struct {
            POINTL dmPosition;
            DWORD dmDisplayOrientation;
            DWORD dmDisplayFixedOutput;
        };
    };
    SHORT dmColor;
    SHORT dmDuplex;
    SHORT dmYResolution;
    SHORT dmTTOption;
    SHORT dmCollate;
    BYTE dmFormName[CCHFORMNAME];
    WORD dmLogPixels;
    DWORD dmBitsPerPel;
    DWORD dmPelsWidth;
    DWORD dmPelsHeight;
    // One DWORD read either as display flags or as the printer's pages-per-sheet count.
    union {
        DWORD dmDisplayFlags;
        DWORD dmNup;
    };
    DWORD dmDisplayFrequency;
    DWORD dmICMMethod;
    DWORD dmICMIntent;
    DWORD dmMediaType;
    DWORD dmDitherType;
    DWORD dmReserved1;
    DWORD dmReserved2;
    DWORD dmPanningWidth;
    DWORD dmPanningHeight;
} DEVMODEA, *PDEVMODEA, *LPDEVMODEA;

// Value for dmSpecVersion; the DM_* field bits below go in dmFields to mark which members hold
// meaningful values.
#define DM_SPECVERSION 0x0401
#define DM_ORIENTATION 0x00000001L
#define DM_PAPERSIZE 0x00000002L
#define DM_PAPERLENGTH 0x00000004L
#define DM_PAPERWIDTH 0x00000008L
#define DM_COPIES 0x00000100L
#define DM_PRINTQUALITY 0x00000400L
#define DM_YRESOLUTION 0x00002000L

// Mode bits for DocumentPropertiesA's fMode, combined with |; the DM_IN_* and DM_OUT_* names are
// aliases, so DM_IN_BUFFER | DM_OUT_BUFFER is 8 | 2 = 10.
#define DM_UPDATE 1
#define DM_COPY 2
#define DM_PROMPT 4
#define DM_MODIFY 8
#define DM_OUT_BUFFER DM_COPY
#define DM_IN_PROMPT DM_PROMPT
#define DM_IN_BUFFER DM_MODIFY

BOOL WINAPI OpenPrinterA(LPSTR pPrinterName, LPHANDLE phPrinter, LPPRINTER_DEFAULTSA pDefault);
BOOL WINAPI ClosePrinter(HANDLE hPrinter);
// With fMode 0 it returns the size in bytes that pDevModeOutput needs; a negative result means
// failure.
LONG WINAPI DocumentPropertiesA(HWND hWnd, HANDLE hPrinter, LPSTR pDeviceName, PDEVMODEA pDevModeOutput,
                                PDEVMODEA pDevModeInput, DWORD fMode);
// Returns the print job's identifier, or 0 on failure.
DWORD WINAPI StartDocPrinterA(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
BOOL WINAPI StartPagePrinter(HANDLE hPrinter);
BOOL WINAPI WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
BOOL WINAPI EndPagePrinter(HANDLE hPrinter);
BOOL WINAPI EndDocPrinter(HANDLE hPrinter);
/* Exported by the spooler module; the program reaches it only through GetProcAddress. */
BOOL WINAPI GetDefaultPrinterA(LPSTR pszBuffer, LPDWORD pcchBuffer);

/* ---- GDI ------------------------------------------------------------------------ */
typedef struct tagLOGBRUSH {
    // lbHatch is pointer-sized, so LOGBRUSH is 12 bytes on a 32-bit build and 16 on a 64-bit one.
    UINT lbStyle;
    COLORREF lbColor;
    ULONG_PTR lbHatch;
} LOGBRUSH;

// Index values for GetDeviceCaps: page width and height in device pixels, and pixels per inch
// across and down.
#define HORZRES 8
#define VERTRES 10
#define LOGPIXELSX 88
#define LOGPIXELSY 90

// A horizontal and a vertical choice combine with |, so TA_CENTER | TA_BASELINE is 30; TA_CENTER
// (6) contains TA_RIGHT's bit (2), so horizontal alignment is read by comparing align & 6, not by
// testing one bit.
#define TA_NOUPDATECP 0
#define TA_UPDATECP 1
#define TA_LEFT 0
#define TA_RIGHT 2
#define TA_CENTER 6
#define TA_TOP 0
#define TA_BOTTOM 8
#define TA_BASELINE 24

#define TRANSPARENT 1
#define OPAQUE 2

#define BS_SOLID 0

// A pen style combines one value from each masked field: PS_GEOMETRIC | PS_SOLID | PS_ENDCAP_FLAT
// | PS_JOIN_MITER is 0x00012200, and the matching mask pulls each field back out.
#define PS_SOLID 0
#define PS_DASH 1
#define PS_STYLE_MASK 0x0000000F
#define PS_ENDCAP_ROUND 0x00000000
#define PS_ENDCAP_SQUARE 0x00000100
#define PS_ENDCAP_FLAT 0x00000200
#define PS_ENDCAP_MASK 0x00000F00
#define PS_JOIN_ROUND 0x00000000
#define PS_JOIN_BEVEL 0x00001000
#define PS_JOIN_MITER 0x00002000
#define PS_JOIN_MASK 0x0000F000
#define PS_COSMETIC 0x00000000
#define PS_GEOMETRIC 0x00010000
#define PS_TYPE_MASK 0x000F0000

// SelectObject fails with HGDI_ERROR, a pointer with all bits set; GDI_ERROR and CLR_INVALID are
// the 32-bit all-ones failure values of functions returning integers or colours.
#define GDI_ERROR (0xFFFFFFFFL)
#define HGDI_ERROR ((HGDIOBJ)(intptr_t)-1)
#define CLR_INVALID 0xFFFFFFFF

HDC WINAPI CreateDCA(LPCSTR pwszDriver, LPCSTR pwszDevice, LPCSTR pszPort, const DEVMODEA* pdm);
BOOL WINAPI DeleteDC(HDC hdc);
BOOL WINAPI DeleteObject(HGDIOBJ ho);
UINT WINAPI SetTextAlign(HDC hdc, UINT align);
int WINAPI SetBkMode(HDC hdc, int mode);
HBRUSH WINAPI CreateSolidBrush(COLORREF color);
HPEN WINAPI ExtCreatePen(DWORD iPenStyle, DWORD cWidth, const LOGBRUSH* plbrush, DWORD cStyle, const DWORD* pstyle);
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h);
int WINAPI GetDeviceCaps(HDC hdc, int index);

/* ---- System information and profile -------------------------------------------- */
typedef struct _OSVERSIONINFOA {
    // The caller sets dwOSVersionInfoSize before calling; GetVersionExA goes by that size to tell
    // this 148-byte record from the 156-byte extended one.
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

// Starts with the same fields as OSVERSIONINFOA, so its address can be passed as LPOSVERSIONINFOA
// once the size field says sizeof(OSVERSIONINFOEXA).
typedef struct _OSVERSIONINFOEXA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
} OSVERSIONINFOEXA;

// Values of dwPlatformId; only VER_PLATFORM_WIN32_NT leaves bit 31 of the recording GetVersion's
// result clear.
#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2
#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);
DWORD WINAPI GetVersion(void);
DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                      DWORD nSize, LPCSTR lpFileName);
// Each thread has its own last-error value.
DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD dwErrCode);

/* ---- Modules, process and memory ------------------------------------------------ */
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_GENERATE_EXCEPTIONS 0x00000004
#define HEAP_ZERO_MEMORY 0x00000008

HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName);
FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// Blocks from HeapAlloc go back to the same heap with HeapFree, and HeapDestroy frees whatever the
// heap still holds.
HANDLE WINAPI HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
BOOL WINAPI HeapDestroy(HANDLE hHeap);
#ifdef __cplusplus
// Only C++ gets the attribute, as C before C11 has no spelling for it; a function that throws
// instead of returning, as the recording ExitProcess does, still meets it.
[[noreturn]]
#endif
void WINAPI
ExitProcess(UINT uExitCode);

#ifdef __cplusplus
}
#endif

#endif /* _WIN32 */

#endif /* PRINTERTEST_PLATFORM_WINAPI_H */
