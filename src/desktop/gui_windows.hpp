// The desktop face: its windows (compact, details), the tray icon, and the
// message loop of the thread that runs them.
#pragma once

#include <memory>

#include "app/state.hpp"

namespace korvane {

// Runs the desktop face on the calling thread until "Exit".
int runGUI(std::shared_ptr<state> st, bool hidden);

}  // namespace korvane
