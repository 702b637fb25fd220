// The program's entry point on POSIX systems: the whole flow is the test driver's.
#include "app/printertest.h"

int main() { RunPrinterTest(); }
