// What the windows and the tray of the desktop face share. runGUI makes it
// once and hands it to each of them; it lasts the run of the process.
#pragma once

#include <memory>

#include "app/state.hpp"
#include "desktop/answer_queue.hpp"
#include "desktop/dark_theme_windows.hpp"

namespace korvane {

struct desktopContext {
    std::shared_ptr<state> s;
    theme look;  // window thread only
    // Texts for the answer field, from the ask tasks to the details window.
    answerQueue answers;
    // "Exit" was chosen: a close now destroys a window instead of hiding it.
    bool exiting = false;  // window thread only
};

}  // namespace korvane
