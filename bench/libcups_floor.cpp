// bench-libcups-floor: a program that does nothing but load the print server's client library
// (with everything that library loads) and ask it one question. Its peak memory is the floor
// under any program that prints through that library, printertest and lp alike.
#include <cups/cups.h>

int main() { return cupsServer() ? 0 : 1; }
