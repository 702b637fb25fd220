// A test's own folder for its files: made with mkdtemp (mode 0700, a name no other account can
// guess or plant first) under TMPDIR, or /tmp when TMPDIR is unset.
#ifndef PRINTERTEST_TESTS_LIB_PRIVATE_DIR_H
#define PRINTERTEST_TESTS_LIB_PRIVATE_DIR_H

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

// Makes a new private folder whose name starts with prefix; returns its path, empty on failure.
inline std::string MakePrivateDir(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

// Writes bytes to a new file at path (never one already there, never through a link), mode
// 0600; false when it cannot.
inline bool WriteFile(const std::string& path, const std::string& bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && whole;
}

#endif
