// A device's features as its store keeps them: plain tokens (checked at
// join) in one space-separated text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::relay {

std::string joinFeatures(const std::vector<std::string>& features);
std::vector<std::string> splitFeatures(std::string_view text);

}  // namespace korvane::relay
