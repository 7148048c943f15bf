// The local API of the session settings.
#pragma once

#include <string>

#include "app/state.hpp"
#include "web/httplib_fwd.hpp"

namespace korvane {

// POST /api/settings {"resume_provider": bool, "start_with_system": bool,
// "codex_outside_git": bool, "mode_ceiling": a mode's name,
// "approval_timeout_minutes": 1..1440}, any of the keys; nothing is changed
// unless all of them can be; answers the settings as they then stand.
void handleSettings(state& st, const httplib::Request& req, httplib::Response& res);

}  // namespace korvane
