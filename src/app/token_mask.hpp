// How the faces show a device token: never whole.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// "••••" for a short token; else its first and last four characters and its length.
std::string maskToken(std::string_view token);

}  // namespace korvane
