// The ids of the desktop windows' controls and of the tray menu's commands:
// both reach a window as WM_COMMAND, so one enumeration serves both.
#pragma once

#include "desktop/control_id_list.hpp"

namespace korvane {

enum class controlId : int {
    none = 0,  // a label nothing refers to
#define KORVANE_CONTROL_ID(name, value) name = value,
    KORVANE_CONTROL_IDS(KORVANE_CONTROL_ID)
#undef KORVANE_CONTROL_ID
};

}  // namespace korvane
