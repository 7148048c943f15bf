// Facts about the user and the machine, and the one desktop action the
// program needs (opening the page in a browser).
#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::platform {

// Windows: %USERPROFILE%; elsewhere $HOME. Fails when the variable is empty.
Result<std::string> userHomeDir();

// Windows: %AppData%, failing when it is empty. Elsewhere: $XDG_CONFIG_HOME
// (which must be absolute) else $HOME/.config.
Result<std::string> userConfigDir();

// Windows: the system folder (System32), where the programs korvane starts
// by name (cmd.exe, rundll32.exe) are taken from, never from PATH. Fails
// elsewhere.
Result<std::string> systemFolder();

// The computer's host name, or "" when the system reports an error.
std::string hostname();

// A folder only the user can enter, for files that hold a secret while the
// program runs. Windows: %LOCALAPPDATA%\korvane (the user's profile).
// Elsewhere: $XDG_RUNTIME_DIR/korvane, else the user's cache folder's
// korvane/run ($XDG_CACHE_HOME, else $HOME/.cache), made with the permission
// bits 0700. Fails when the folder is a link or another user's.
Result<std::string> privateRunFolder();

// Opens `target` (an address or a file) in the user's default browser
// (Windows: rundll32 url.dll,FileProtocolHandler; elsewhere xdg-open). Its
// command line can be read by every user of the machine, so it must carry
// no secret. Fire and forget: does not wait and ignores any failure.
void openBrowser(const std::string& target);

}  // namespace korvane::platform
