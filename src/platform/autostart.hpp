// Starting korvane with the user's session: a per-user entry that the system
// runs at log-on. Windows: a value under HKCU\...\CurrentVersion\Run. POSIX: a
// systemd user unit enabled through `systemctl --user` when that works, else
// an XDG autostart entry. Only entries korvane wrote are ever changed.
#pragma once

#include <string>
#include <vector>

#include "base/result.hpp"

namespace korvane::platform {

struct autostartEntry {
    std::string program;  // absolute path of the program to start
    std::vector<std::string> args;
};

// What the POSIX side runs; tests point it at a stand-in so that no real
// user manager is touched. Empty: `systemctl` found through PATH.
struct autostartHost {
    std::string systemctl;
};

// Writes (or rewrites) the entry. Returns what was written, for the log:
// "registry value …", "systemd user unit …" or "autostart entry …".
Result<std::string> enableAutostart(const autostartEntry& e, const autostartHost& host = {});

// Removes what enableAutostart wrote, and nothing else. Returns what was
// removed ("" when there was nothing).
Result<std::string> disableAutostart(const autostartHost& host = {});

// Whether an entry korvane wrote is in place.
bool autostartEnabled();

// Rewrites an entry korvane wrote when it no longer starts `e` exactly (the
// program was moved or updated elsewhere). True when it rewrote it.
Result<bool> refreshAutostart(const autostartEntry& e, const autostartHost& host = {});

}  // namespace korvane::platform
