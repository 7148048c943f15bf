// What happens when korvane starts besides its face: the provider resumed
// when the user asked for it, and the start-with-the-system entry left
// as the user set it.
#pragma once

#include "platform/autostart.hpp"

namespace korvane {

class state;

// The entry that starts this program with the user's session, with the
// configuration it runs with now: on Windows the desktop app hidden in the
// tray, elsewhere the browser face without opening a browser.
Result<platform::autostartEntry> sessionEntry(const std::string& cfgPath);

// Run once after the state is made, before the face starts.
void startSession(state& st);

}  // namespace korvane
