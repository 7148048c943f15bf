/*
 * Turns a list of tokens into one space-separated text and back; a token that itself held a space
 * would come back as two.
 */
#include "relay/store/device_features.hpp"

namespace korvane::relay {

std::string joinFeatures(const std::vector<std::string>& features) {
    std::string out;
    for (const auto& f : features) {
        if (!out.empty()) out += ' ';
        out += f;
    }
    return out;
}

std::vector<std::string> splitFeatures(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        size_t space = text.find(' ');
        // A space at position 0 is a leading or doubled one and yields no empty token.
        if (space != 0) out.emplace_back(text.substr(0, space));
        if (space == std::string_view::npos) break;
        text.remove_prefix(space + 1);
    }
    return out;
}

}  // namespace korvane::relay
