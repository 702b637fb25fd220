// The calling thread's last-error value, and the words for each value the platform sets.
#include "platform/posix/system_internal.h"
#include "platform/winapi.h"

namespace {

// Each thread's last-error value, 0 when the thread starts.
thread_local DWORD lastError = 0;

// One last-error value the platform sets and what it means there.
struct ErrorWords {
    DWORD error;        // the last-error value
    const char* words;  // its meaning on this platform, without parentheses
};

// Every last-error value the platform sets, with the cause it stands for here (the spooler maps
// the print server's answers onto these values).
const ErrorWords errorTable[] = {
    {ERROR_FILE_NOT_FOUND, "not found"},
    {ERROR_ACCESS_DENIED, "access denied"},
    {ERROR_INVALID_HANDLE, "the handle is not open"},
    {ERROR_NOT_ENOUGH_MEMORY, "not enough memory"},
    {ERROR_OUTOFMEMORY, "out of memory"},
    {ERROR_NOT_READY, "not ready: the print server cannot be reached"},
    {ERROR_WRITE_FAULT, "write fault: the page could not be sent"},
    {ERROR_NOT_SUPPORTED, "not supported"},
    {ERROR_PRINT_CANCELLED, "the print job was cancelled"},
    {ERROR_INVALID_PARAMETER, "a parameter is not valid"},
    {ERROR_INSUFFICIENT_BUFFER, "the buffer is too small"},
    {ERROR_MOD_NOT_FOUND, "the module was not found"},
    {ERROR_PROC_NOT_FOUND, "the procedure was not found"},
    {ERROR_BUSY, "busy: the print server takes no more jobs now"},
    {ERROR_CAN_NOT_COMPLETE, "cannot complete: the print server refused the request"},
    {ERROR_TIMEOUT, "timed out: the print server did not answer in time"},
    {ERROR_INVALID_PRINTER_NAME, "no such printer on the print server"},
    {ERROR_INVALID_DATATYPE, "the data type is not supported"},
    {ERROR_INVALID_PRINTER_STATE, "the printer is stopped or rejects jobs"},
    {ERROR_SPL_NO_STARTDOC, "no document was started"},
    {ERROR_PRINTER_NOT_FOUND, "the printer was not found"},
};

}  // namespace

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

const char* System_ErrorWords(DWORD error) {
    for (const ErrorWords& row : errorTable) {
        if (row.error == error) return row.words;
    }
    return nullptr;
}
