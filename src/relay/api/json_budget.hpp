// A look over a request body before any of it is built into values: the
// records the relay reads are shallow objects of a few dozen fields, and a
// body of the same 8 MiB made of tiny nested values would otherwise become
// hundreds of megabytes of parsed nodes.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvane::relay {

struct jsonBudget {
    int maxDepth = 32;
    size_t maxElements = 20000;  // values in arrays and members of objects, all levels together
};

// False when `text` nests deeper or holds more elements than `budget`
// allows. Says nothing of whether it is valid JSON: the parser judges that.
bool withinBudget(std::string_view text, const jsonBudget& budget);

}  // namespace korvane::relay
