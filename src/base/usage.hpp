// What one run of an agent used: its token counts and cost. The run result,
// the answer sent back through the relay, the job the relay returns and the
// history record all carry this one value.
#pragma once

#include <cstdint>

namespace korvane {

struct Usage {
    int64_t InputTokens = 0;  // 0: not known
    int64_t OutputTokens = 0;
    bool TokensEstimated = false;  // at least one count is our own estimate
    double CostUSD = 0;
};

}  // namespace korvane
