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

// Whether an entry korvane wrote starts exactly `e`. Only the user changes
// the entry (enable, disable): a start with another program or another
// configuration must not take over what starts at log-on.
bool autostartStarts(const autostartEntry& e);

// Refuses an entry whose program or arguments hold a line break or another
// control character: each format's lines and fields would take it as their
// own (an injected `Exec=`, a second command).
Status checkAutostartEntry(const autostartEntry& e);

}  // namespace korvane::platform
