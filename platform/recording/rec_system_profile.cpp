// The recording platform's profile: GetPrivateProfileStringA over scripted entries ("Win.Ini"
// holds none at each reset).
#include "platform/recording/rec_internal.h"
#include "platform/recording/rec_printer.h"
#include "platform/recording/recording.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace {

// The scripted profile entries.
struct RecProfileState {
    std::recursive_mutex lock;                   // guards every field
    std::map<std::string, std::string> profile;  // "FILE\nSECTION\nKEY" (upper) -> value
};

RecProfileState& Sys() {
    static RecProfileState s;
    return s;
}

void ResetProfile() {
    RecProfileState& s = Sys();
    std::lock_guard<std::recursive_mutex> g(s.lock);
    s.profile.clear();
}

// Registers the reset hook when the test program starts.
struct RegisterProfileReset {
    RegisterProfileReset() {
        Rec_OnReset(ResetProfile);
        ResetProfile();
    }
} registerProfileReset;

std::string ProfileKey(const char* file, const char* section, const char* key) {
    return RecInternal_Upper(file) + "\n" + RecInternal_Upper(section) + "\n" + RecInternal_Upper(key);
}

// The file name without any directory, as Windows looks a bare name up in its own directory.
std::string ProfileFile(const char* file) {
    std::string f = file ? file : "";
    size_t slash = f.find_last_of("\\/");
    return slash == std::string::npos ? f : f.substr(slash + 1);
}

// Copies a list of NUL-terminated names into the buffer, ending with a second NUL, truncated
// as Windows truncates such lists; returns the count Windows returns.
DWORD CopyNameList(const std::vector<std::string>& names, LPSTR out, DWORD size) {
    if (size == 0) return 0;
    if (size == 1) {
        out[0] = '\0';
        return 0;
    }
    std::string all;
    for (const std::string& n : names) all += n + '\0';
    if (all.size() + 1 <= size) {
        std::memcpy(out, all.data(), all.size());
        out[all.size()] = '\0';
        if (all.empty()) out[1] = '\0';
        return static_cast<DWORD>(all.size());
    }
    std::memcpy(out, all.data(), size - 2);
    out[size - 2] = '\0';
    out[size - 1] = '\0';
    return size - 2;
}

}  // namespace

void RecSystem_SetProfileString(const char* file, const char* section, const char* key, const char* value) {
    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    std::string k = ProfileKey(ProfileFile(file).c_str(), section, key);
    if (value)
        Sys().profile[k] = value;
    else
        Sys().profile.erase(k);
}

extern "C" DWORD WINAPI GetPrivateProfileStringA(LPCSTR app, LPCSTR key, LPCSTR def, LPSTR out, DWORD size,
                                                 LPCSTR file) {
    Rec_Log("GetPrivateProfileStringA", Rec_Text(app) + ", " + Rec_Text(key) + ", " + Rec_Text(def) + ", " +
                                            Rec_Ptr(out) + ", " + Rec_Num(size) + ", " + Rec_Text(file));
    if (Rec_ShouldFail("GetPrivateProfileStringA")) return 0;
    if (!out || size == 0) return 0;
    std::string fileName = ProfileFile(file);
    std::string upFile = RecInternal_Upper(fileName);

    std::lock_guard<std::recursive_mutex> g(Sys().lock);
    if (!app || !key) {
        // Without a section: the section names of the file; without a key: the section's keys.
        std::vector<std::string> names;
        for (const auto& e : Sys().profile) {
            size_t a = e.first.find('\n');
            size_t b = e.first.find('\n', a + 1);
            if (e.first.compare(0, a, upFile) != 0) continue;
            std::string section = e.first.substr(a + 1, b - a - 1);
            std::string k = e.first.substr(b + 1);
            std::string name = !app ? section : k;
            if (app && section != RecInternal_Upper(app)) continue;
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
        return CopyNameList(names, out, size);
    }
    auto it = Sys().profile.find(ProfileKey(fileName.c_str(), app, key));
    std::string value;
    if (it != Sys().profile.end()) {
        value = it->second;
    } else {
        value = def ? def : "";
        // The default loses its trailing blanks.
        while (!value.empty() && value.back() == ' ') value.pop_back();
    }
    size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}
