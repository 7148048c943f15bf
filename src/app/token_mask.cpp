/*
 * Shortens a token for display: 10 bytes or fewer become dots, 11 show eight and hide three.
 */
#include "app/token_mask.hpp"

namespace korvane {

std::string maskToken(std::string_view token) {
    if (token.size() <= 10) return "\u2022\u2022\u2022\u2022";
    return std::string(token.substr(0, 4)) + "\u2022\u2022\u2022\u2022\u2022\u2022" +
           std::string(token.substr(token.size() - 4)) + " (" + std::to_string(token.size()) + " chars)";
}

}  // namespace korvane
