// The program's entry on Windows: the C runtime's start-up code initialises the runtime and
// then calls WinMain, which hands the whole flow to the test driver. The driver ends the
// process itself with exit code 0, so WinMain never returns.
#include "app/printertest.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { RunPrinterTest(); }
