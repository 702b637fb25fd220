// The recording platform's process call: ExitProcess throws RecExit for the test to catch.
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

extern "C" void WINAPI ExitProcess(UINT code) {
    Rec_Log("ExitProcess", Rec_Num(code));
    throw RecExit{code};
}
