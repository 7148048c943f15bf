/*
 * Cleans, compares and joins paths as text, with one set of rules for Windows and one for POSIX.
 * Both sets share cleanTail and insideBy and differ in their separators; the Windows set also
 * splits off a volume name first and puts it back afterwards. The native functions forward to the
 * set of the platform being built for. The inside tests compare characters and resolve nothing, so
 * both paths need to be cleaned beforehand.
 */
#include "platform/paths.hpp"

#include <filesystem>
#include <vector>

#include "base/fspath.hpp"

namespace korvane::paths {
namespace {

bool isWinSep(char c) { return c == '\\' || c == '/'; }

// Cleans the part after any volume name, with `sep` as the separator.
std::string cleanTail(std::string_view rest, char sep, bool (*isSep)(char)) {
    const bool rooted = !rest.empty() && isSep(rest[0]);
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && isSep(rest[i])) ++i;
        size_t start = i;
        while (i < rest.size() && !isSep(rest[i])) ++i;
        std::string_view part = rest.substr(start, i - start);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // ".." removes the name before it. With no name left it is dropped below a root and
            // kept in a relative path: "/../a" gives "/a", while "a/../../b" gives "../b".
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? std::string(1, sep) : std::string();
    for (size_t k = 0; k < parts.size(); ++k) {
        if (k) out += sep;
        out += parts[k];
    }
    if (out.empty()) out = ".";
    return out;
}

bool isPosixSep(char c) { return c == '/'; }

bool insideBy(std::string_view candidate, std::string_view root, char sep) {
    if (candidate == root) return true;
    // A root such as "/" already ends at a boundary. For any other root the next character must be
    // a separator, or "/ab" would count as inside "/a".
    if (!root.empty() && root.back() == sep) return candidate.starts_with(root);
    return candidate.size() > root.size() && candidate.starts_with(root) && candidate[root.size()] == sep;
}

}  // namespace

std::string_view windowsVolume(std::string_view p) {
    if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z')))
        return p.substr(0, 2);
    // \\server\share
    if (p.size() >= 5 && isWinSep(p[0]) && isWinSep(p[1]) && !isWinSep(p[2]) && p[2] != '.') {
        size_t n = 3;
        while (n < p.size() && !isWinSep(p[n])) ++n;
        if (n >= p.size()) return {};
        size_t shareStart = ++n;
        while (n < p.size() && !isWinSep(p[n])) ++n;
        if (n == shareStart) return {};
        return p.substr(0, n);
    }
    return {};
}

bool isAbsWindows(std::string_view p) {
    auto vol = windowsVolume(p);
    if (vol.empty()) return false;
    if (vol.size() > 2) return true;  // UNC
    // "C:a" and a bare "C:" depend on the current folder of that drive, so a separator has to
    // follow the colon.
    return p.size() > 2 && isWinSep(p[2]);
}

std::string cleanWindows(std::string_view p) {
    auto vol = windowsVolume(p);
    std::string volume(vol);
    for (auto& c : volume)
        if (c == '/') c = '\\';
    std::string_view rest = p.substr(vol.size());
    // A bare drive becomes "C:.", the current folder on that drive, while a share is complete by
    // itself: "//s/d" becomes "\\s\d".
    if (rest.empty()) return vol.size() > 2 ? volume : volume + ".";
    return volume + cleanTail(rest, '\\', isWinSep);
}

bool insideWindows(std::string_view candidate, std::string_view root) { return insideBy(candidate, root, '\\'); }

bool isAbsPosix(std::string_view p) { return !p.empty() && p[0] == '/'; }
std::string cleanPosix(std::string_view p) { return cleanTail(p, '/', isPosixSep); }
bool insidePosix(std::string_view candidate, std::string_view root) { return insideBy(candidate, root, '/'); }

#ifdef _WIN32
bool nativeIsAbs(std::string_view p) { return isAbsWindows(p); }
std::string nativeClean(std::string_view p) { return cleanWindows(p); }
bool nativeInside(std::string_view c, std::string_view r) { return insideWindows(c, r); }
std::string nativeJoin(std::string_view base, std::string_view rel) {
    return std::string(base) + "\\" + std::string(rel);
}
#else
bool nativeIsAbs(std::string_view p) { return isAbsPosix(p); }
std::string nativeClean(std::string_view p) { return cleanPosix(p); }
bool nativeInside(std::string_view c, std::string_view r) { return insidePosix(c, r); }
std::string nativeJoin(std::string_view base, std::string_view rel) {
    return std::string(base) + "/" + std::string(rel);
}
#endif

std::string currentFolder() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    return ec ? std::string() : fromPath(cwd);
}

Result<std::string> nativeAbs(std::string_view p) {
    if (nativeIsAbs(p)) return nativeClean(p);
    std::error_code ec;
    // The path need not exist, and links are not resolved; "." and ".." still in the result are
    // removed as text by nativeClean.
    auto abs = std::filesystem::absolute(toPath(p), ec);
    if (ec) return fail("abs " + std::string(p) + ": " + ec.message());
    return nativeClean(fromPath(abs));
}

}  // namespace korvane::paths
