// The recording test platform: every Win32 function the program uses, logging each call with
// its arguments, returning scripted results, failing on demand and keeping the books on
// handles, heap blocks and GDI objects. Tests call Rec_Reset() in their fixture's set-up.
#ifndef PRINTERTEST_TESTS_RECORDING_RECORDING_H
#define PRINTERTEST_TESTS_RECORDING_RECORDING_H

#include "platform/winapi.h"

#include <functional>
#include <string>
#include <vector>

// One logged platform call.
struct RecCall {
    std::string name;  // the function's name, e.g. "WritePrinter"
    std::string args;  // its arguments, formatted by the function, comma-separated
};

// Forgets every call, failure plan, script and model, and runs each registered reset hook.
void Rec_Reset(void);
// Registers a hook that Rec_Reset runs; each area of the platform registers its own once.
void Rec_OnReset(void (*hook)(void));

// Logs one call; every platform function does this first. Thread-safe.
void Rec_Log(const char* name, const std::string& args);
// A copy of the log, in call order.
std::vector<RecCall> Rec_Calls(void);
// The names of the logged calls, in order.
std::vector<std::string> Rec_Names(void);
// The names of the logged calls that are among the given ones, in order.
std::vector<std::string> Rec_NamesOf(const std::vector<std::string>& among);
// How many calls of the named function were logged.
int Rec_Count(const char* name);

// Makes the nth call (from 1, counted since the reset) of the named function fail, setting
// lastError; with fromOn, that call and every later one fail.
void Rec_FailCall(const char* name, int nth, bool fromOn, DWORD lastError);
// Counts this call of the named function and tells whether it is to fail; when it is, the
// thread's last-error is set to the planned value. Platform functions call it after Rec_Log.
bool Rec_ShouldFail(const char* name);
// Sets the calling thread's last-error without a log entry, as a platform function does when it
// fails on its own account.
void Rec_SetLastErrorQuietly(DWORD code);
// The calling thread's last-error, read without a log entry.
DWORD Rec_LastErrorQuietly(void);

// Runs the action just before the nth call (from 1) of the named function does its work;
// for races and for changing the world between two calls.
void Rec_BeforeCall(const char* name, int nth, std::function<void()> action);
// Runs any action planned for the current call of the named function; called by
// Rec_ShouldFail, so platform functions need not call it themselves.
void Rec_RunBeforeActions(const char* name, int callNumber);

// Handle bookkeeping for spooler handles, modules and the like. Each kind has its own space.
// Makes a fresh handle value of the kind.
HANDLE Rec_NewHandle(const char* kind);
// Releases a handle: true when it was live; a handle released twice or never made fails the
// running test.
bool Rec_ReleaseHandle(const char* kind, HANDLE h);
// True when the handle of the kind is live.
bool Rec_IsLive(const char* kind, HANDLE h);
// Counts the live handles of a kind.
int Rec_LiveCount(const char* kind);

// Formats a pointer, a text (quoted, bytes 0x80 and above and control bytes as \xNN, or NULL)
// and an unsigned number for the log.
std::string Rec_Ptr(const void* p);
std::string Rec_Text(const char* s);
std::string Rec_Num(unsigned long long v);

#endif
