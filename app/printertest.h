// The test driver: the program's entry routine, its end routine and the test page.
#ifndef PRINTERTEST_APP_PRINTERTEST_H
#define PRINTERTEST_APP_PRINTERTEST_H

#include "platform/winapi.h"

// Runs start-up, up to nine test runs and the shut-down; ends the process with exit code 0.
[[noreturn]] void RunPrinterTest(void);
// Releases the printer layer and the memory heap once; a second run releases nothing.
void ReleaseResources(void);
// Sends the test page, piece by piece, into the started raw document.
void SendTestPage(void);

#endif
