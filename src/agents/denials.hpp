// The tool uses an agent tool refused on its own (nobody was there to
// approve them), told to the user in one line of the answer: without it a
// run that changed nothing looks like a success.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/json_fwd.hpp"

namespace korvane {

// "write" `hello.txt`, "run" `npm test`.
struct deniedUse {
    std::string action;
    std::string target;
    bool operator==(const deniedUse&) const = default;
};

// Claude Code's name and input of a tool use as what it would have done.
deniedUse claudeDeniedUse(std::string_view tool, const Json& input);

// Adds `use` unless the list holds it already.
void addDenied(std::vector<deniedUse>& list, deniedUse use);

// "the agent was not allowed to: write `hello.txt`, run `npm test`", paths
// inside `folder` shown relative to it, at most kMaxListed of them; "" for
// none.
std::string deniedLine(const std::vector<deniedUse>& denied, const std::vector<std::string>& folders);

// The answer with the line after it, when there is one.
std::string withDenials(std::string answer, const std::vector<deniedUse>& denied,
                        const std::vector<std::string>& folders);

}  // namespace korvane
