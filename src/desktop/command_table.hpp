// A window's commands by control id: what a WM_COMMAND from a control or a
// menu item runs. Lists and drop-downs tell of many things (focus, scrolling,
// a new selection); their command names the one notification it acts on.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>

#include "desktop/control_set.hpp"

namespace korvane {

template <typename Owner>
class commandTable {
public:
    struct command {
        controlId id;
        void (*run)(Owner&);
        // The notification code the command acts on; none: every one.
        std::optional<unsigned> onlyOn = std::nullopt;
    };

    // Two commands for one id would leave one of them dead: a programming
    // error, reported like a missing control.
    commandTable(std::initializer_list<command> commands) {
        for (const command& c : commands)
            if (!byId_.emplace(c.id, c).second) controlIdFault("two commands for id", c.id);
    }

    // False where no command of the table takes the id with that notification.
    bool dispatch(Owner& owner, controlId id, unsigned notification) const {
        auto it = byId_.find(id);
        if (it == byId_.end()) return false;
        const command& c = it->second;
        if (c.onlyOn && *c.onlyOn != notification) return false;
        c.run(owner);
        return true;
    }

private:
    std::map<controlId, command> byId_;
};

}  // namespace korvane
