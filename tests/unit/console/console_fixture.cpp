// The fixture's pieces and the end routine double that the console layer calls on the close event.
#include "tests/unit/console/console_fixture.h"

ReleaseLog& releaseLog() {
    static ReleaseLog log;
    return log;
}

void ReleaseResources(void) {
    ReleaseLog& log = releaseLog();
    std::lock_guard<std::mutex> g(log.lock);
    log.thread = std::this_thread::get_id();
    ++log.calls;
}

namespace {

// The layer's state as the program starts (stream set in the slots), taken before any test ran.
const ConsoleState& PristineState() {
    static const ConsoleState pristine = consoleState;
    return pristine;
}

}  // namespace

void ConsoleTest::SetUp() {
    Rec_Reset();
    consoleState = PristineState();
    releaseLog().calls = 0;
    mark_ = 0;
}

void ConsoleTest::OpenInScreenMode() {
    Console_Open();
    Console_SetScreenMode(1);
}

void ConsoleTest::Mark() { mark_ = Rec_Calls().size(); }

std::vector<std::string> ConsoleTest::CallsSince() const {
    std::vector<RecCall> calls = Rec_Calls();
    std::vector<std::string> out;
    for (size_t k = mark_; k < calls.size(); ++k) out.push_back(calls[k].name + "(" + calls[k].args + ")");
    return out;
}

std::vector<std::string> ConsoleTest::NamesSince() const {
    std::vector<RecCall> calls = Rec_Calls();
    std::vector<std::string> out;
    for (size_t k = mark_; k < calls.size(); ++k) out.push_back(calls[k].name);
    return out;
}
