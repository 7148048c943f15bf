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

// Opens `url` in the user's default browser (Windows: rundll32
// url.dll,FileProtocolHandler; elsewhere xdg-open). Fire and forget: does not
// wait and ignores any failure.
void openBrowser(const std::string& url);

}  // namespace korvane::platform
