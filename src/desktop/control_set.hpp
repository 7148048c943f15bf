// The child controls of one window by id. Asking for a control the window
// does not have is a programming error: it is reported and ends the program
// rather than handing back an empty handle that every later call would
// silently ignore.
#pragma once

#include <map>

#include "desktop/control_ids.hpp"

namespace korvane {

// Logs "fatal: <what> <id>" and ends the process with status 1.
[[noreturn]] void controlIdFault(const char* what, controlId id);

template <typename Handle>
class controlSet {
public:
    // A control without an id is not kept: nothing can ask for it.
    void file(controlId id, Handle control) {
        if (id == controlId::none) return;
        if (!byId_.emplace(id, control).second) controlIdFault("two controls with id", id);
    }

    Handle operator[](controlId id) const {
        auto it = byId_.find(id);
        if (it == byId_.end()) controlIdFault("no control with id", id);
        return it->second;
    }

    // For a window that is gone: its controls went with it.
    void clear() { byId_.clear(); }

private:
    std::map<controlId, Handle> byId_;
};

}  // namespace korvane
