// The name of the system's JSON value, for headers that only pass it around.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace korvane {

using Json = nlohmann::ordered_json;

}  // namespace korvane
