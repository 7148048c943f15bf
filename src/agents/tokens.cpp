/*
 * Estimates token counts from text length and flags a Usage that holds such an estimate.
 */
#include "agents/backends.hpp"
#include "base/utf8.hpp"

namespace korvane {

// Four characters count as one token, rounded up: 5 give (5 + 3) / 4 = 2, and empty text gives 0.
int64_t estimateTokens(std::string_view text) { return (static_cast<int64_t>(runeCount(text)) + 3) / 4; }

RunResult estimatedResult(std::string_view text) {
    RunResult r;
    r.Text = std::string(text);
    r.Used.OutputTokens = estimateTokens(text);
    r.Used.TokensEstimated = true;
    return r;
}

void estimateMissingInput(Usage& used, std::string_view prompt) {
    if (used.InputTokens != 0) return;
    used.InputTokens = estimateTokens(prompt);
    used.TokensEstimated = true;
}

}  // namespace korvane
