/*
 * Turns refused tool uses into one line for the user. `claudeDeniedUse` maps a tool call to an
 * action and target, `addDenied` collects them without repeats, and `withDenials` appends the line
 * `deniedLine` makes of the list.
 */
#include "agents/denials.hpp"

#include <algorithm>

#include "agents/json_text.hpp"
#include "agents/progress_text.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace korvane {

namespace {

constexpr size_t kMaxListed = 8;
constexpr size_t kTargetRunes = 80;

// The first folder that matches wins. A target equal to the folder itself stays whole, as nothing
// would be left to show.
std::string relativeTo(const std::string& target, const std::vector<std::string>& folders) {
    for (const auto& f : folders) {
        // An empty folder would become the prefix "/" and turn "/etc/hosts" into "etc/hosts".
        if (f.empty()) continue;
        // The closing separator keeps "/a/b" from matching "/a/bc/x".
        std::string prefix = f.ends_with('/') || f.ends_with('\\') ? f : f + "/";
        if (target.size() > prefix.size() && target.starts_with(prefix)) return target.substr(prefix.size());
    }
    return target;
}

}  // namespace

deniedUse claudeDeniedUse(std::string_view tool, const Json& input) {
    struct shape {
        std::string_view tool, action, field;
    };
    constexpr shape kShapes[] = {
        {"Bash", "run", "command"},         {"Write", "write", "file_path"},           {"Edit", "edit", "file_path"},
        {"MultiEdit", "edit", "file_path"}, {"NotebookEdit", "edit", "notebook_path"}, {"WebFetch", "fetch", "url"},
    };
    for (const auto& s : kShapes)
        if (s.tool == tool)
            return {std::string(s.action), input.is_object() ? textField(input, s.field) : std::string()};
    // A tool not in the table is reported by its name: "use" and the tool.
    return {"use", std::string(tool)};
}

void addDenied(std::vector<deniedUse>& list, deniedUse use) {
    if (std::ranges::find(list, use) == list.end()) list.push_back(std::move(use));
}

std::string deniedLine(const std::vector<deniedUse>& denied, const std::vector<std::string>& folders) {
    if (denied.empty()) return {};
    std::string line = "the agent was not allowed to: ";
    for (size_t i = 0; i < denied.size() && i < kMaxListed; ++i) {
        if (i) line += ", ";
        line += denied[i].action;
        // The folder is removed before the length limit applies, so the limit is not spent on it.
        const std::string target = oneLine(relativeTo(denied[i].target, folders), kTargetRunes);
        if (!target.empty()) line += " `" + target + "`";
    }
    // With 10 denials, 8 are listed and " and 2 more" follows.
    if (denied.size() > kMaxListed) line += " and " + std::to_string(denied.size() - kMaxListed) + " more";
    return line;
}

std::string withDenials(std::string answer, const std::vector<deniedUse>& denied,
                        const std::vector<std::string>& folders) {
    std::string line = deniedLine(denied, folders);
    if (line.empty()) return answer;
    if (isBlank(answer)) return line;
    // Either way a blank line parts the answer from the denials: an answer already ending in a
    // line feed needs just one more.
    return answer + (answer.ends_with('\n') ? "\n" : "\n\n") + line;
}

}  // namespace korvane
