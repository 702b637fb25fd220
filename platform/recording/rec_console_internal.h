// What the files of the recording console share: the console's state record, its input queue
// and the helpers every console call uses.
#ifndef PRINTERTEST_TESTS_RECORDING_REC_CONSOLE_INTERNAL_H
#define PRINTERTEST_TESTS_RECORDING_REC_CONSOLE_INTERNAL_H

#include "platform/recording/rec_console.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

// One queued input item: a record, or a planned read failure.
struct QueuedInput {
    bool failure;         // the read that reaches it fails
    DWORD lastError;      // last-error of that failure
    INPUT_RECORD record;  // the record, when not a failure
};

// Everything the recording console keeps, under one lock.
struct ConsoleRec {
    std::mutex lock;                               // guards every field below
    std::condition_variable inputChanged;          // signalled on each push and each reset
    std::condition_variable readerWaiting;         // signalled when a reader starts to wait
    ConsoleModel model;                            // the screen buffer
    bool present = false;                          // the process has a console
    int allocs = 0;                                // successful AllocConsole calls
    int frees = 0;                                 // successful FreeConsole calls
    HANDLE input = nullptr;                        // standard input handle of the console
    HANDLE output = nullptr;                       // standard output handle of the console
    std::string title;                             // last title set
    bool titleSet = false;                         // a title was set
    std::vector<RecConsoleModeSet> modes;          // successful mode changes
    std::vector<RecConsoleWrite> writes;           // successful writes
    std::deque<QueuedInput> queue;                 // input not yet read
    bool blocking = false;                         // an empty queue makes a read wait
    int timeoutMs = 10000;                         // longest wait of a blocking read
    int waitingReaders = 0;                        // threads waiting in a read now
    int reads = 0;                                 // successful reads
    std::vector<PHANDLER_ROUTINE> handlers;        // installed handlers, oldest first
    uint64_t generation = 0;                       // bumped by each reset, ends stale waits
    bool infoOverridden = false;                   // the buffer query reports overrideInfo
    CONSOLE_SCREEN_BUFFER_INFO overrideInfo = {};  // what the buffer query reports instead
};

// The one state record.
ConsoleRec& RecConsole_State(void);

// Fails the current call with err as its last-error; returns FALSE.
BOOL RecConsole_Fail(DWORD err);
// True when h is the live console's output (or input) handle; the lock is held by the caller.
bool RecConsole_IsOutput(const ConsoleRec& r, HANDLE h);
bool RecConsole_IsInput(const ConsoleRec& r, HANDLE h);

#endif
