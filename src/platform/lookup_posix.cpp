/*
 * Turns a command name into a path this process can execute. A name with a slash skips the search
 * and is only tested; any other is tried in the entries of PATH from left to right, and the first
 * executable match settles the outcome. That match is returned if its entry begins with a slash,
 * otherwise the call fails without looking further.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "base/quote.hpp"
#include "platform/lookup.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {

namespace {

// 0 when `path` is a regular file this process may execute, else an errno.
int executableError(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return errno;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EACCES;
    // eaccess tests with the effective user and group, which are the ones exec goes by; access
    // would test with the real ones.
    if (::eaccess(path.c_str(), X_OK) != 0) return errno;
    return 0;
}

}  // namespace

Result<std::string> lookPath(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        if (int e = executableError(name); e != 0) return fail("exec: " + quote(name) + ": " + osErrorText(e));
        return name;
    }
    if (!name.empty()) {
        const char* env = std::getenv("PATH");
        std::string path = env ? env : "";
        size_t start = 0;
        // The test is <= so that an empty last entry counts: with "/bin:" the second pass starts
        // at 5, the size, and the next start, 6, ends the loop.
        while (!path.empty() && start <= path.size()) {
            size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            std::string dir = path.substr(start, end - start);
            start = end + 1;
            if (dir.empty()) dir = ".";  // an empty entry means the current folder
            std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
            if (executableError(candidate) != 0) continue;
            if (dir.front() != '/') {
                return fail("exec: " + quote(name) + ": cannot run executable found relative to current directory");
            }
            return candidate;
        }
    }
    return fail("exec: " + quote(name) + ": executable file not found in $PATH");
}

}  // namespace korvane::platform
