// Profile (ini file) reads with Windows' rules: sections and keys match without regard to
// case, the first section and key of a name count, values lose surrounding blanks and one pair
// of matching quotes, the default stands in for a missing file, section or key, and every
// result is cut to the caller's buffer. A file named without a folder ("Win.Ini") is looked
// up, without regard to case, in the folder that stands in for the Windows directory:
// SYSTEM_DEFAULT_WINDOWS_DIRECTORY unless a test chose another.
#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <vector>

#include "platform/posix/system_internal.h"
#include "platform/posix/trace.h"
#include "platform/winapi.h"

namespace {

// Folder for bare profile names chosen by a test; empty for the default.
std::string windowsDirectory;

// One "key=value" line of a section.
struct ProfileEntry {
    std::string key;    // the key, blanks trimmed
    std::string value;  // the value, blanks and one pair of matching quotes removed
};

// One "[name]" section with its entries in file order.
struct ProfileSection {
    std::string name;                   // the section name, blanks trimmed
    std::vector<ProfileEntry> entries;  // its key lines
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Turns a profile name into a path: a bare name lives in the Windows-directory stand-in,
// where its case need not match.
std::string ResolvePath(const char* fileName) {
    std::string name = fileName ? fileName : "win.ini";
    if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) return name;
    std::string folder = windowsDirectory.empty() ? SYSTEM_DEFAULT_WINDOWS_DIRECTORY : windowsDirectory;
    std::string path = folder + "/" + name;
    FILE* exact = fopen(path.c_str(), "rb");
    if (exact) {
        fclose(exact);
        return path;
    }
    DIR* dir = opendir(folder.c_str());
    if (dir) {
        while (struct dirent* entry = readdir(dir)) {
            if (strcasecmp(entry->d_name, name.c_str()) == 0) {
                path = folder + "/" + entry->d_name;
                break;
            }
        }
        closedir(dir);
    }
    return path;
}

// Reads and parses a profile; false when the file cannot be read.
bool LoadProfile(const std::string& path, std::vector<ProfileSection>* sections) {
    FILE* file = fopen(path.c_str(), "rb");
    if (!file) return false;
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    fclose(file);

    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = Trim(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            ProfileSection section;
            section.name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
            sections->push_back(section);
            continue;
        }
        size_t equals = line.find('=');
        if (sections->empty() || line[0] == ';' || equals == std::string::npos) continue;
        ProfileEntry entry;
        entry.key = Trim(line.substr(0, equals));
        entry.value = Trim(line.substr(equals + 1));
        size_t n = entry.value.size();
        if (n >= 2 && (entry.value[0] == '"' || entry.value[0] == '\'') && entry.value[n - 1] == entry.value[0])
            entry.value = entry.value.substr(1, n - 2);
        sections->back().entries.push_back(entry);
    }
    return true;
}

const ProfileSection* FindSection(const std::vector<ProfileSection>& sections, const char* name) {
    for (const ProfileSection& s : sections)
        if (strcasecmp(s.name.c_str(), name) == 0) return &s;
    return nullptr;
}

// Copies one text, cut to the buffer; returns the characters copied, NUL not counted.
DWORD CopyText(const std::string& text, LPSTR buffer, DWORD size) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<DWORD>(n);
}

// Copies a list of names, each ending in NUL, with one more NUL after the last; a list that
// does not fit is cut and still ends in two NULs, and the result is then size - 2.
DWORD CopyList(const std::vector<std::string>& names, LPSTR buffer, DWORD size) {
    std::string list;
    for (const std::string& n : names) {
        list += n;
        list += '\0';
    }
    if (list.size() + 1 <= size) {
        memcpy(buffer, list.data(), list.size());
        buffer[list.size()] = '\0';
        return static_cast<DWORD>(list.size());
    }
    if (size < 2) {
        buffer[0] = '\0';
        return 0;
    }
    memcpy(buffer, list.data(), size - 2);
    buffer[size - 2] = '\0';
    buffer[size - 1] = '\0';
    return size - 2;
}

}  // namespace

void System_SetWindowsDirectory(const char* folder) { windowsDirectory = folder ? folder : ""; }

namespace {

// GetPrivateProfileStringA's work.
DWORD ReadProfileString(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString, DWORD nSize,
                        LPCSTR lpFileName) {
    if (!lpReturnedString || nSize == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<ProfileSection> sections;
    bool loaded = LoadProfile(ResolvePath(lpFileName), &sections);

    if (!lpAppName) {
        std::vector<std::string> names;
        for (const ProfileSection& s : sections) names.push_back(s.name);
        if (!loaded) SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyList(names, lpReturnedString, nSize);
    }
    const ProfileSection* section = FindSection(sections, lpAppName);
    if (!lpKeyName) {
        std::vector<std::string> keys;
        if (section)
            for (const ProfileEntry& e : section->entries) keys.push_back(e.key);
        if (!section) SetLastError(ERROR_FILE_NOT_FOUND);
        return CopyList(keys, lpReturnedString, nSize);
    }
    if (section) {
        for (const ProfileEntry& e : section->entries)
            if (strcasecmp(e.key.c_str(), lpKeyName) == 0) return CopyText(e.value, lpReturnedString, nSize);
    }
    // The default loses its trailing blanks, as on Windows.
    std::string fallback = lpDefault ? lpDefault : "";
    while (!fallback.empty() && IsBlank(fallback.back())) fallback.pop_back();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyText(fallback, lpReturnedString, nSize);
}

}  // namespace

DWORD WINAPI GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                      DWORD nSize, LPCSTR lpFileName) {
    DWORD copied = ReadProfileString(lpAppName, lpKeyName, lpDefault, lpReturnedString, nSize, lpFileName);
    // A list of names holds NULs: the trace shows the first of them only.
    Trace_Call("GetPrivateProfileStringA", "(\"%s\", \"%s\", \"%s\") = %lu \"%s\"", lpAppName ? lpAppName : "(null)",
               lpKeyName ? lpKeyName : "(null)", lpFileName ? lpFileName : "(null)", static_cast<unsigned long>(copied),
               lpReturnedString && nSize > 0 ? lpReturnedString : "");
    return copied;
}
