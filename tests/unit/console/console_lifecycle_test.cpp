// The console's lifecycle: open, title, screen mode, clear, cursor placement, close and the
// close handler, over the recording console.
#include "tests/unit/console/console_fixture.h"

#include <thread>

namespace {

// Open takes the buffer size and attribute from the buffer as it stands when it runs, so resizing
// to 100 x 40 and setting attribute 0x1F beforehand shows up in savedBufferInfo.
TEST_F(ConsoleTest, OpenCreatesTheConsoleTakesItsHandlesAndInstallsTheHandler) {
    RecConsole_Resize(100, 40);
    RecConsole_SetAttribute(0x1F);
    EXPECT_EQ(Console_Open(), 1);
    // The order matters: the buffer facts are read through the output handle, so both handles come
    // first, and the lock is initialised after the handler is installed.
    EXPECT_EQ(Rec_Names(),
              (std::vector<std::string>{"AllocConsole", "GetStdHandle", "GetStdHandle", "GetConsoleScreenBufferInfo",
                                        "SetConsoleCtrlHandler", "InitializeCriticalSection"}));
    EXPECT_TRUE(RecConsole_Allocated());
    EXPECT_EQ(consoleState.inputHandle, RecConsole_InputHandle());
    EXPECT_EQ(consoleState.outputHandle, RecConsole_OutputHandle());
    EXPECT_NE(consoleState.inputHandle, consoleState.outputHandle);
    EXPECT_EQ(consoleState.savedBufferInfo.dwSize.X, 100);
    EXPECT_EQ(consoleState.savedBufferInfo.dwSize.Y, 40);
    EXPECT_EQ(consoleState.savedBufferInfo.wAttributes, 0x1F);
    EXPECT_EQ(RecConsole_Handlers(), std::vector<PHANDLER_ROUTINE>{Console_CtrlHandler});
    // Open leaves the layer in stream mode with no title.
    EXPECT_EQ(consoleState.screenMode, 0);
    EXPECT_FALSE(RecConsole_TitleSet());
    EXPECT_TRUE(RecConsole_ModeHistory().empty());
    // The lock is usable.
    EnterCriticalSection(&consoleState.outputLock);
    EXPECT_TRUE(RecConsole_HeldByCaller(&consoleState.outputLock));
    LeaveCriticalSection(&consoleState.outputLock);
}

// No console is allocated, yet Open still succeeds, takes the existing console's output handle,
// and screen-mode writes reach that console's buffer.
TEST_F(ConsoleTest, OpenWorksOnAConsoleThatIsAlreadyThere) {
    RecConsole_SetHasConsole(true);
    EXPECT_EQ(Console_Open(), 1);
    EXPECT_EQ(RecConsole_AllocCount(), 0);
    EXPECT_EQ(consoleState.outputHandle, RecConsole_OutputHandle());
    Console_SetScreenMode(1);
    Console_MoveCursor(3, 4);
    Console_Write("ok");
    EXPECT_EQ(RecConsole_Row(4).substr(3, 2), "ok");
}

// When the query fails, the saved size is zeroed rather than left at the earlier 123. Clear then
// covers 0 x 0 cells, so "text" survives.
TEST_F(ConsoleTest, OpenReturnsOneAndLeavesNoStaleBufferFactsWhenTheQueryFails) {
    consoleState.savedBufferInfo.dwSize.X = 123;  // as if from an earlier open
    Rec_FailCall("GetConsoleScreenBufferInfo", 1, false, ERROR_INVALID_HANDLE);
    EXPECT_EQ(Console_Open(), 1);
    EXPECT_EQ(consoleState.savedBufferInfo.dwSize.X, 0);
    EXPECT_EQ(consoleState.savedBufferInfo.dwSize.Y, 0);
    Console_SetScreenMode(1);
    RecConsole_Put("text");
    Console_Clear();  // a size of 0 x 0 blanks nothing
    EXPECT_EQ(RecConsole_Row(0).substr(0, 4), "text");
}

// SetTitle returns the platform's result unchanged: true on the first call, false when the second
// SetConsoleTitleA is made to fail.
TEST_F(ConsoleTest, SetTitlePassesTheTitleAndThePlatformResult) {
    Console_Open();
    EXPECT_TRUE(Console_SetTitle("Windows default printer ASCII character set"));
    EXPECT_EQ(RecConsole_Title(), "Windows default printer ASCII character set");
    Rec_FailCall("SetConsoleTitleA", 2, false, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(Console_SetTitle("other"));
    EXPECT_EQ(Rec_Count("SetConsoleTitleA"), 2);
}

// Mode 1 sets the output mode to 0 and replaces all three operation slots. Mode 0 sets it back to
// 3 and restores the slots recorded just after Open.
TEST_F(ConsoleTest, ScreenModeSwitchesTheOutputModeAndAllThreeSlots) {
    Console_Open();
    const ConsoleState stream = consoleState;
    EXPECT_TRUE(Console_SetScreenMode(1));
    EXPECT_EQ(consoleState.screenMode, 1);
    EXPECT_EQ(RecConsole_OutputMode(), 0u);
    EXPECT_NE(consoleState.readLineOp, stream.readLineOp);
    EXPECT_NE(consoleState.writeOp, stream.writeOp);
    EXPECT_NE(consoleState.writeLineOp, stream.writeLineOp);

    EXPECT_TRUE(Console_SetScreenMode(0));
    EXPECT_EQ(consoleState.screenMode, 0);
    EXPECT_EQ(RecConsole_OutputMode(), 3u);
    EXPECT_EQ(consoleState.readLineOp, stream.readLineOp);
    EXPECT_EQ(consoleState.writeOp, stream.writeOp);
    EXPECT_EQ(consoleState.writeLineOp, stream.writeLineOp);

    // Only the output handle's mode is ever set.
    for (const RecConsoleModeSet& m : RecConsole_ModeHistory()) EXPECT_FALSE(m.input);
}

// A failed SetConsoleMode makes the call return false, but the mode value 7 is still stored and
// the slots still switch. MoveCursor then acts, so a nonzero mode other than 1 also enables screen
// operations.
TEST_F(ConsoleTest, ScreenModeIsStoredAndTheSetInstalledEvenWhenTheModeCannotBeSet) {
    Console_Open();
    const ConsoleState stream = consoleState;
    Rec_FailCall("SetConsoleMode", 1, false, ERROR_INVALID_HANDLE);
    EXPECT_FALSE(Console_SetScreenMode(7));
    EXPECT_EQ(consoleState.screenMode, 7);
    EXPECT_NE(consoleState.writeOp, stream.writeOp);
    EXPECT_NE(consoleState.writeLineOp, stream.writeLineOp);
    EXPECT_NE(consoleState.readLineOp, stream.readLineOp);
    Console_MoveCursor(2, 3);
    EXPECT_EQ(RecConsole_Cursor().X, 2);
    EXPECT_EQ(RecConsole_Cursor().Y, 3);
}

// Outside screen mode, Clear and MoveCursor make no platform call at all. This holds both straight
// after Open and after switching to mode 1 and back to 0.
TEST_F(ConsoleTest, ClearAndMoveCursorDoNothingOutsideScreenMode) {
    Console_Open();
    RecConsole_Put("keep");
    Mark();
    Console_Clear();
    Console_MoveCursor(10, 10);
    EXPECT_TRUE(CallsSince().empty());
    EXPECT_EQ(RecConsole_Row(0).substr(0, 4), "keep");

    Console_SetScreenMode(1);
    Console_SetScreenMode(0);
    Mark();
    Console_Clear();
    Console_MoveCursor(10, 10);
    EXPECT_TRUE(CallsSince().empty());
}

// Clear fills the 10 x 3 = 30 cells saved at Open with the saved attribute 0x1E, not the current
// 12 x 4 size or attribute 0x4F, and then homes the cursor.
TEST_F(ConsoleTest, ClearUsesTheSizeAndAttributeSavedAtOpen) {
    RecConsole_Resize(10, 3);
    RecConsole_SetAttribute(0x1E);
    OpenInScreenMode();
    // The operator widens the buffer and another program changes the colours.
    RecConsole_Resize(12, 4);
    RecConsole_SetAttribute(0x4F);
    for (int y = 0; y < 4; ++y) {
        Console_MoveCursor(0, y);
        RecConsole_Put(std::string(12, 'x'));
    }
    Mark();
    Console_Clear();
    EXPECT_EQ(CallsSince(),
              (std::vector<std::string>{
                  "FillConsoleOutputAttribute(" + Rec_Ptr(consoleState.outputHandle) + ",0x001e,30,(0,0))",
                  "FillConsoleOutputCharacterA(" + Rec_Ptr(consoleState.outputHandle) + ",\" \",30,(0,0))",
                  "SetConsoleCursorPosition(" + Rec_Ptr(consoleState.outputHandle) + ",(0,0))"}));
    // 30 cells along the rows of the 12-wide buffer: two whole rows and six cells of the third.
    EXPECT_EQ(RecConsole_Row(0), std::string(12, ' '));
    EXPECT_EQ(RecConsole_Row(1), std::string(12, ' '));
    EXPECT_EQ(RecConsole_Row(2), std::string(6, ' ') + std::string(6, 'x'));
    EXPECT_EQ(RecConsole_Row(3), std::string(12, 'x'));
    // Cell (5,2) is the thirtieth cell filled, so it has the saved attribute. Cell (6,2) lies
    // beyond the fill and keeps 0x4F.
    EXPECT_EQ(RecConsole_Cell(5, 2).attr, 0x1E);
    EXPECT_EQ(RecConsole_Cell(6, 2).attr, 0x4F);
    EXPECT_EQ(RecConsole_Cursor().X, 0);
    EXPECT_EQ(RecConsole_Cursor().Y, 0);
}

// The saved 80 x 25 = 2000 cells exceed the shrunk 20 x 5 = 100, so the fill runs to the buffer's
// end. It blanks the "z" at (19,4), the last cell.
TEST_F(ConsoleTest, ClearOfALargerSavedSizeStopsAtTheEndOfTheShrunkBuffer) {
    OpenInScreenMode();  // 80 x 25 saved
    RecConsole_Resize(20, 5);
    Console_MoveCursor(19, 4);
    RecConsole_Put("z");
    Console_Clear();
    EXPECT_EQ(RecConsole_Row(4), std::string(20, ' '));
    EXPECT_EQ(RecConsole_Cursor().Y, 0);
}

// The override is removed right after Open, so only the saved copy holds X = -80. The count of -80
// x 25 reaches the platform as 0, not as a wrapped unsigned value.
TEST_F(ConsoleTest, ClearNeverTurnsANegativeSavedSizeIntoAHugeCount) {
    CONSOLE_SCREEN_BUFFER_INFO broken = {};
    broken.dwSize.X = -80;
    broken.dwSize.Y = 25;
    RecConsole_OverrideBufferInfo(&broken);
    OpenInScreenMode();
    RecConsole_OverrideBufferInfo(nullptr);
    Mark();
    Console_Clear();
    std::vector<RecCall> calls = Rec_Calls();
    ASSERT_GE(calls.size(), mark_ + 2);
    EXPECT_EQ(calls[mark_].args, Rec_Ptr(consoleState.outputHandle) + ",0x0000,0,(0,0)");
    EXPECT_EQ(calls[mark_ + 1].args, Rec_Ptr(consoleState.outputHandle) + ",\" \",0,(0,0)");
}

// Console_MoveCursor arguments and where the cursor ends (80 x 25 buffer, cursor at (5,6)).
struct MoveCase {
    int32_t x, y;       // arguments
    const char* coord;  // the coordinate passed on
    int endX, endY;     // cursor afterwards
};

// Each case starts from (5,6). The call always goes out with both axes cut to 16 bits; the
// recording console ignores positions outside the 80 x 25 buffer.
TEST_F(ConsoleTest, MoveCursorPassesTheLow16BitsOfEachAxis) {
    // For example, 0x1000A becomes 10 and 0x7FFF000B becomes 11, while 0xFFFF read as a signed
    // 16-bit value becomes -1.
    const MoveCase cases[] = {
        {10, 10, "(10,10)", 10, 10}, {13, 13, "(13,13)", 13, 13}, {0x1000A, 0x7FFF000B, "(10,11)", 10, 11},
        {79, 24, "(79,24)", 79, 24}, {80, 0, "(80,0)", 5, 6},  // outside: the cursor stays
        {0xFFFF, 3, "(-1,3)", 5, 6},                           // low 16 bits read as a signed column
        {-1, -1, "(-1,-1)", 5, 6},
    };
    OpenInScreenMode();
    for (const MoveCase& c : cases) {
        Console_MoveCursor(5, 6);
        Mark();
        Console_MoveCursor(c.x, c.y);
        EXPECT_EQ(CallsSince(), std::vector<std::string>{"SetConsoleCursorPosition(" +
                                                         Rec_Ptr(consoleState.outputHandle) + "," + c.coord + ")"})
            << c.x << "," << c.y;
        EXPECT_EQ(RecConsole_Cursor().X, c.endX) << c.x << "," << c.y;
        EXPECT_EQ(RecConsole_Cursor().Y, c.endY) << c.x << "," << c.y;
    }
}

// A second Close makes no further FreeConsole call. Handles, mode, slots, the installed handler
// and the lock all survive, and Close never runs the end routine.
TEST_F(ConsoleTest, CloseFreesTheConsoleOnceAndLeavesTheRestAlone) {
    OpenInScreenMode();
    const ConsoleState before = consoleState;
    Console_Close();
    Console_Close();
    EXPECT_EQ(Rec_Count("FreeConsole"), 1);
    EXPECT_FALSE(RecConsole_Allocated());
    EXPECT_EQ(consoleState.inputHandle, before.inputHandle);
    EXPECT_EQ(consoleState.outputHandle, before.outputHandle);
    EXPECT_EQ(consoleState.screenMode, before.screenMode);
    EXPECT_EQ(consoleState.writeOp, before.writeOp);
    EXPECT_EQ(RecConsole_Handlers(), std::vector<PHANDLER_ROUTINE>{Console_CtrlHandler});
    // The lock stays usable after close.
    EnterCriticalSection(&consoleState.outputLock);
    LeaveCriticalSection(&consoleState.outputLock);
    EXPECT_EQ(releaseLog().calls, 0);
}

// The handler answers FALSE for every event, including the unknown values 3 and 77, so default
// handling always follows. Only CTRL_CLOSE_EVENT reaches the end routine.
TEST_F(ConsoleTest, CtrlHandlerRunsTheEndRoutineOnTheCloseEventOnly) {
    const DWORD events[] = {
        CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_LOGOFF_EVENT, CTRL_SHUTDOWN_EVENT, 3, 77};
    for (DWORD e : events) {
        releaseLog().calls = 0;
        EXPECT_EQ(Console_CtrlHandler(e), FALSE) << e;
        EXPECT_EQ(releaseLog().calls, e == CTRL_CLOSE_EVENT ? 1 : 0) << e;
    }
    EXPECT_TRUE(Rec_Calls().empty());  // the handler touches no console function
}

// The reader thread blocks inside ReadLine while events are raised from the test thread. The end
// routine's recorded thread is neither of them, so the handler runs apart from the waiting reader.
TEST_F(ConsoleTest, ClosingTheWindowWhileWaitingForEnterRunsTheEndRoutineOnceOnAnotherThread) {
    OpenInScreenMode();
    RecConsole_SetBlockingReads(true, 10000);
    std::string line = "unset";
    std::thread reader([&line] { line = Console_ReadLine(); });
    ASSERT_TRUE(RecConsole_WaitForBlockedReader(10000));

    EXPECT_FALSE(RecConsole_RaiseCtrlEvent(CTRL_C_EVENT));
    EXPECT_EQ(releaseLog().calls, 0);
    EXPECT_FALSE(RecConsole_RaiseCtrlEvent(CTRL_CLOSE_EVENT));  // FALSE: default handling ends the process
    EXPECT_EQ(releaseLog().calls, 1);
    {
        // The double writes the thread id under this lock, so reading it here must take the lock
        // too.
        std::lock_guard<std::mutex> g(releaseLog().lock);
        EXPECT_NE(releaseLog().thread, std::this_thread::get_id());
        EXPECT_NE(releaseLog().thread, reader.get_id());
    }
    // The single Enter frees the blocked reader. It has typed nothing before the carriage return,
    // so the line comes back empty.
    RecConsole_Type("\r");
    reader.join();
    EXPECT_EQ(line, "");
}

}  // namespace
