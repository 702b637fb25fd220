// The recording console's control events: the handlers the program installs, and the delivery
// of an event to them on a thread of its own.
#include "platform/recording/rec_console_internal.h"
#include "platform/recording/recording.h"

#include <thread>

namespace {

ConsoleRec& Rec() { return RecConsole_State(); }

}  // namespace

std::vector<PHANDLER_ROUTINE> RecConsole_Handlers(void) {
    std::lock_guard<std::mutex> g(Rec().lock);
    return std::vector<PHANDLER_ROUTINE>(Rec().handlers.rbegin(), Rec().handlers.rend());
}

bool RecConsole_RaiseCtrlEvent(DWORD ctrlType) {
    std::vector<PHANDLER_ROUTINE> handlers = RecConsole_Handlers();
    bool handled = false;
    std::thread t([&handlers, &handled, ctrlType] {
        for (PHANDLER_ROUTINE h : handlers) {
            if (h(ctrlType)) {
                handled = true;
                break;
            }
        }
    });
    t.join();
    return handled;
}

extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add) {
    Rec_Log("SetConsoleCtrlHandler", Rec_Ptr(reinterpret_cast<const void*>(HandlerRoutine)) + "," + Rec_Num(Add));
    if (Rec_ShouldFail("SetConsoleCtrlHandler")) return FALSE;
    if (!HandlerRoutine) return TRUE;  // the ignore-Ctrl+C setting; nothing the model shows
    ConsoleRec& r = Rec();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (Add) {
            r.handlers.push_back(HandlerRoutine);
            return TRUE;
        }
        for (auto it = r.handlers.rbegin(); it != r.handlers.rend(); ++it) {
            if (*it == HandlerRoutine) {
                r.handlers.erase(std::next(it).base());
                return TRUE;
            }
        }
    }
    return RecConsole_Fail(ERROR_INVALID_PARAMETER);
}
