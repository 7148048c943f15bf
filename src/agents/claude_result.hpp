// Claude Code's result record, which both its one-shot JSON and the last
// record of its stream-json are.
#pragma once

#include <string_view>

#include "agents/backends.hpp"
#include "base/json_fwd.hpp"

namespace korvane {

enum class resultValue {
    usable,      // `out` now holds it
    empty,       // neither an answer nor an output count: not the result
    unreadable,  // a field of the wrong type
};

// Reads `result`, `is_error`, `usage` and `total_cost_usd` of one value (null
// reads as an empty record), the input count estimated from `prompt` when
// the tool gave none. `out` is left alone unless the value is usable.
resultValue readClaudeResult(const Json& v, std::string_view prompt, ClaudeParse& out);

}  // namespace korvane
