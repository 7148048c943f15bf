#include "relay/api/json_budget.hpp"

namespace korvane::relay {

bool withinBudget(std::string_view text, const jsonBudget& budget) {
    int depth = 0;
    size_t elements = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') ++i;  // the escaped byte cannot end the string
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > budget.maxDepth) return false;
            [[fallthrough]];
        case ',':
            // Every container and every separator stands for at most one more value.
            if (++elements > budget.maxElements) return false;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return true;
}

}  // namespace korvane::relay
