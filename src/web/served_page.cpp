#include "agents/agent_tools.hpp"
#include "web/page.hpp"

namespace korvane {
namespace {

constexpr std::string_view kToolsMark = "<!--agent tools-->";

// Each mark becomes one option per tool, at the mark's indentation. The keys
// are plain lower-case words, so they need no escaping.
std::string withTools(std::string_view page) {
    std::string out;
    for (size_t at; (at = page.find(kToolsMark)) != std::string_view::npos;) {
        size_t lineStart = page.rfind('\n', at) + 1;  // npos + 1 is 0
        std::string indent(page.substr(lineStart, at - lineStart));
        out.append(page.substr(0, at));
        bool first = true;
        for (const std::string& key : toolChoices()) {
            out += (first ? "" : "\n" + indent) + "<option value=\"" + key + "\">" + key + "</option>";
            first = false;
        }
        page.remove_prefix(at + kToolsMark.size());
    }
    out.append(page);
    return out;
}

}  // namespace

const std::string& servedPage() {
    static const std::string page = withTools(pageHTML());
    return page;
}

}  // namespace korvane
