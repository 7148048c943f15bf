/*
 * Finds the file a command name stands for, trying it with the extensions of PATHEXT. For a bare
 * name lookPath first notes a match in the current folder, then walks PATH and lets the first hit
 * decide: it is returned if it is absolute and, where the current folder had a match too, both are
 * the same file. A name with a separator or colon skips PATH. Two files are compared by volume and
 * file index, or by lower-cased full path when either cannot be opened or queried.
 */
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "base/quote.hpp"
#include "platform/handle.hpp"
#include "base/strings.hpp"
#include "platform/lookup.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// Entries are lower-cased and given a leading dot so that they compare equal to what extensionOf
// returns: ".EXE;;bat" becomes ".exe" and ".bat". A list without a usable entry falls back to the
// four below.
std::vector<std::string> pathExtensions() {
    std::string env = getEnv(L"PATHEXT");
    std::vector<std::string> exts;
    size_t start = 0;
    while (start <= env.size() && !env.empty()) {
        size_t end = env.find(';', start);
        if (end == std::string::npos) end = env.size();
        std::string e = lowerASCII(env.substr(start, end - start));
        start = end + 1;
        if (e.empty()) continue;
        if (e[0] != '.') e = "." + e;
        exts.push_back(e);
    }
    if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
    return exts;
}

// PATH entries, split at semicolons outside double quotes, quotes removed.
std::vector<std::string> splitPathList(const std::string& list) {
    std::vector<std::string> out;
    if (list.empty()) return out;
    std::string cur;
    bool quoted = false;
    for (char c : list) {
        // A quote only toggles the state and is not copied, so a;"b;c" gives the two entries a and
        // b;c.
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(cur);
    return out;
}

bool isAbsolute(const std::string& p) {
    if (p.size() >= 3 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':' && isSeparator(p[2])) {
        return true;
    }
    return p.size() >= 2 && isSeparator(p[0]) && isSeparator(p[1]);
}

bool isFile(const std::string& path) {
    DWORD attrs = GetFileAttributesW(widen(path).c_str());
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

std::string extensionOf(const std::string& path) {
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return {};
    size_t sep = path.find_last_of("\\/:");
    // A dot before the last separator or colon belongs to a folder name: "v1.2\tool" has no
    // extension.
    if (sep != std::string::npos && sep > dot) return {};
    return lowerASCII(path.substr(dot));
}

std::optional<std::string> findExecutable(const std::string& base, const std::vector<std::string>& exts) {
    // A name that already ends in a listed extension is tried as written before anything is
    // appended. A file whose extension is not listed, or that has none, is not matched under its
    // bare name.
    if (std::find(exts.begin(), exts.end(), extensionOf(base)) != exts.end() && isFile(base)) return base;
    for (const auto& e : exts) {
        if (isFile(base + e)) return base + e;
    }
    return std::nullopt;
}

std::optional<BY_HANDLE_FILE_INFORMATION> fileIdentity(const std::string& path) {
    // Access 0 is enough to query the identity, and sharing everything keeps this short-lived
    // handle from getting in the way of others that use the file.
    uniqueHandle h(CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    return info;
}

std::string fullPath(const std::string& path) {
    std::wstring w = widen(path);
    // Without a buffer the call returns the length including the terminating null; the second call
    // returns it without, so the resize drops that null.
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return lowerASCII(path);
    std::wstring out(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, out.data(), nullptr);
    out.resize(n);
    return lowerASCII(narrow(out));
}

bool sameFile(const std::string& a, const std::string& b) {
    auto ia = fileIdentity(a);
    auto ib = fileIdentity(b);
    if (ia && ib) {
        return ia->dwVolumeSerialNumber == ib->dwVolumeSerialNumber && ia->nFileIndexHigh == ib->nFileIndexHigh &&
               ia->nFileIndexLow == ib->nFileIndexLow;
    }
    return fullPath(a) == fullPath(b);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    // dir must not be empty, because back() is read; lookPath skips empty entries before it calls.
    // Nothing is put after "C:", since a backslash there would turn the drive's current folder
    // into its root.
    if (isSeparator(dir.back()) || dir.back() == ':') return dir + name;
    return dir + "\\" + name;
}

Error relativeError(const std::string& name) {
    return Error("exec: " + quote(name) + ": cannot run executable found relative to current directory");
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
    auto exts = pathExtensions();
    if (name.find_first_of("\\/:") != std::string::npos) {
        if (auto f = findExecutable(name, exts)) return *f;
        return fail("exec: " + quote(name) + ": file does not exist");
    }
    if (name.empty()) return fail("exec: " + quote(name) + ": executable file not found in %PATH%");

    // Windows itself would run a match in the current folder before anything
    // on PATH.
    std::optional<std::string> inCurrent = findExecutable(".\\" + name, exts);

    for (const auto& dir : splitPathList(getEnv(L"PATH"))) {
        if (dir.empty()) continue;
        auto found = findExecutable(joinPath(dir, name), exts);
        if (!found) continue;
        if (!isAbsolute(*found)) return fail(relativeError(name));
        // This also lets a user work inside a PATH folder: both lookups then reach the same file
        // under different spellings.
        if (inCurrent && !sameFile(*inCurrent, *found)) return fail(relativeError(name));
        return *found;
    }
    if (inCurrent) return fail(relativeError(name));
    return fail("exec: " + quote(name) + ": executable file not found in %PATH%");
}

}  // namespace korvane::platform
