/*
 * Helpers for tests that run against a private print server. RunCommand runs shell lines and
 * reports their exit status. VPrinterTest uses it to start the server script in a fresh temp
 * folder, load the environment file the script leaves there, and stop the server again. SetUp must
 * run before the other members, since every path they use (env, home, capture, port) is built from
 * dir_. Captured jobs are found by polling the capture subfolder for job-N.bin files.
 */
#include "vprinter_server.h"

#include <cups/cups.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

int RunCommand(const std::string& command, std::string* out) {
    // Merging stderr into the pipe lets out carry the error text that the callers' assertions
    // print.
    std::string full = command + " 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    // pclose yields a wait status, so a command ended by a signal gives -1 rather than an exit
    // code, as a failed popen does.
    int status = pclose(pipe);
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A zero status means cupsd is on PATH or executable at the usual sbin path.
bool HaveCupsd() { return RunCommand("command -v cupsd || test -x /usr/sbin/cupsd") == 0; }

double NowSeconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Nanoseconds become the fraction: 2 s and 500000000 ns give 2.5.
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool ReadFile(const std::string& path, std::string* data) {
    std::ifstream in(path, std::ios::binary);
    // On failure data is left as it was; it is only assigned once the file has opened.
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *data = s.str();
    return true;
}

namespace {

// Applies the shell lines of DIR/env ("export NAME='VALUE'", "unset NAME...") to this process.
void ApplyEnvFile(const std::string& path) {
    std::ifstream in(path);
    // An ASSERT here returns from this helper only; SetUp goes on with the fatal failure recorded.
    ASSERT_TRUE(in) << "no env file " << path;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        if (verb == "unset") {
            std::string name;
            while (words >> name) unsetenv(name.c_str());
        } else if (verb == "export") {
            // The 7 skips "export" and the character after it: "export A='b c'" leaves "A='b c'".
            std::string rest = line.substr(line.find("export") + 7);
            size_t eq = rest.find('=');
            ASSERT_NE(eq, std::string::npos) << line;
            std::string value = rest.substr(eq + 1);
            // Only one pair of quotes that wraps the whole value is removed; quotes inside it
            // stay.
            if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
                value = value.substr(1, value.size() - 2);
            setenv(rest.substr(0, eq).c_str(), value.c_str(), 1);
        }
    }
}

}  // namespace

void VPrinterTest::SetUp() {
    if (!HaveCupsd()) GTEST_SKIP() << "cupsd is not installed (Debian package cups-daemon): no private print server";
    char tmpl[] = "/tmp/pt-spool-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::string out;
    // options_ must be set before SetUp runs; it is passed after the folder.
    int rc = RunCommand(std::string(VPRINTER_SCRIPT) + " start " + dir_ + " " + options_, &out);
    ASSERT_EQ(rc, 0) << out;
    // Set only once the start succeeded, so TearDown stops only a server that was started.
    running_ = true;
    ApplyEnvFile(dir_ + "/env");
    // The server's own HOME: the tests' lpoptions go there, never to the account's own.
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    // The library keeps the server name it read per thread: this test's server is a new one.
    cupsSetServer(nullptr);
}

void VPrinterTest::TearDown() {
    // A skip before mkdtemp leaves dir_ empty: nothing to stop or remove.
    if (dir_.empty()) return;
    if (running_) RunCommand(std::string(VPRINTER_SCRIPT) + " stop " + dir_);
    running_ = false;
    // On failure the folder is kept, with its logs and captures.
    if (!HasFailure()) RunCommand("rm -rf " + dir_);
}

void VPrinterTest::Admin(const std::string& command) {
    std::string out;
    // Debian keeps the administration tools in /usr/sbin, which an ordinary user's PATH lacks.
    ASSERT_EQ(RunCommand("PATH=\"$PATH:/usr/sbin\"; " + command, &out), 0) << command << ": " << out;
}

void VPrinterTest::StopServer() {
    std::string out;
    ASSERT_EQ(RunCommand(std::string(VPRINTER_SCRIPT) + " stop " + dir_, &out), 0) << out;
    running_ = false;
}

bool VPrinterTest::WaitForCapture(int jobId, std::string* bytes, std::string* title) {
    std::string base = dir_ + "/capture/job-" + std::to_string(jobId);
    double deadline = NowSeconds() + Scaled(15);
    while (NowSeconds() < deadline) {
        if (ReadFile(base + ".bin", bytes)) {
            // The title is read once, right after the bytes appear; a missing title fails without
            // retrying.
            return !title || ReadFile(base + ".title", title);
        }
        usleep(20000);
    }
    return false;
}

std::vector<std::string> VPrinterTest::CapturedFiles() {
    std::vector<std::string> files;
    DIR* d = opendir((dir_ + "/capture").c_str());
    if (!d) return files;
    while (struct dirent* e = readdir(d)) {
        std::string name = e->d_name;
        // The length check leaves out a file named only ".bin".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bin") == 0) files.push_back(name);
    }
    closedir(d);
    return files;
}

int VPrinterTest::Port() {
    std::string text;
    // A missing port file gives 0; text that is not a number also gives 0 through atoi.
    return ReadFile(dir_ + "/port", &text) ? atoi(text.c_str()) : 0;
}
