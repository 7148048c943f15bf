/*
 * Answers questions about the user's folders and the host from environment variables and system
 * calls, and starts the browser through xdg-open. The folder lookups share one environment reader
 * and report failure as a Result, while the browser launch drops its failures. Only the private
 * folder is created here, and its owner, type and permission bits are checked before its path is
 * returned.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/lookup.hpp"
#include "platform/system.hpp"

extern char** environ;

namespace korvane::platform {

namespace {

// An unset variable and an empty one both come back as "", so callers need a single test.
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

Result<std::string> userHomeDir() {
    std::string home = env("HOME");
    if (home.empty()) return fail("$HOME is not defined");
    return home;
}

Result<std::string> userConfigDir() {
    std::string xdg = env("XDG_CONFIG_HOME");
    if (!xdg.empty()) {
        if (xdg[0] != '/') return fail("path in $XDG_CONFIG_HOME is relative");
        return xdg;
    }
    std::string home = env("HOME");
    if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    return home + "/.config";
}

Result<std::string> privateRunFolder() {
    std::string base = env("XDG_RUNTIME_DIR");
    std::string dir;
    // A relative value is passed over in favour of the cache folder, whereas userConfigDir refuses
    // one with an error.
    if (!base.empty() && base[0] == '/') {
        dir = base + "/korvane";
    } else {
        std::string cache = env("XDG_CACHE_HOME");
        if (cache.empty() || cache[0] != '/') {
            std::string home = env("HOME");
            if (home.empty()) return fail("neither $XDG_RUNTIME_DIR nor $HOME are defined");
            cache = home + "/.cache";
        }
        // mkdir makes one level at a time, so the cache folder, korvane and run are created in
        // that order. EEXIST is fine, as the folder may remain from an earlier run.
        if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("mkdir " + cache + ": " + std::strerror(errno));
        dir = cache + "/korvane";
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("mkdir " + dir + ": " + std::strerror(errno));
        dir += "/run";
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail("mkdir " + dir + ": " + std::strerror(errno));
    // A folder planted by someone else (or a link to one) would hand them the file.
    struct stat st {};
    // lstat describes a link itself rather than its target, so a link fails the S_ISDIR test
    // below.
    if (::lstat(dir.c_str(), &st) != 0) return fail("stat " + dir + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return fail(dir + " is not a folder of this user's own");
    // 077 covers the group and other bits: an existing folder with mode 0755 gives 055 and is
    // tightened to 0700. This follows the owner test, since chmod is meant for the user's own
    // folder.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return fail("chmod " + dir + ": " + std::strerror(errno));
    return dir;
}

Result<std::string> systemFolder() { return fail("this system has no system folder"); }

std::string hostname() {
    // The extra zeroed byte is never offered to gethostname, so the name stays terminated even if
    // it is cut at 256.
    char buf[256 + 1] = {};
    if (::gethostname(buf, sizeof(buf) - 1) != 0) return "";
    return buf;
}

void openBrowser(const std::string& target) {
    auto opener = lookPath("xdg-open");
    if (!opener) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Descriptors from 3 up are closed in the child, so a browser that outlives this program does
    // not keep its files or sockets open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own group, so a Ctrl-C meant for this program does not reach it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attr, 0);
    char* argv[] = {const_cast<char*>(opener->c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, opener->c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return;
    // Reaped in the background so it leaves no zombie behind.
    std::thread([pid] {
        int status;
        // A signal can interrupt the wait, so EINTR tries again; any other error ends the thread.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

}  // namespace korvane::platform
