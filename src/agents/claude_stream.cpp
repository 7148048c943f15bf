#include "agents/claude_stream.hpp"

#include "agents/claude_result.hpp"
#include "agents/json_text.hpp"
#include "agents/progress_text.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace korvane {

namespace {

// How each well-known tool is shown. A path or an address follows the name
// directly; free text (a command, a pattern) after a colon.
struct toolShape {
    std::string_view name;
    std::string_view mark;
    std::string_view field;
    bool colon;
};

constexpr toolShape kTools[] = {
    {"Bash", kRunMark, "command", true},
    {"Edit", kChangeMark, "file_path", false},
    {"MultiEdit", kChangeMark, "file_path", false},
    {"Write", kChangeMark, "file_path", false},
    {"NotebookEdit", kChangeMark, "notebook_path", false},
    {"Read", kUseMark, "file_path", false},
    {"Grep", kUseMark, "pattern", true},
    {"Glob", kUseMark, "pattern", true},
    {"WebFetch", kUseMark, "url", false},
    {"WebSearch", kUseMark, "query", true},
    {"Task", kUseMark, "description", true},
    {"Agent", kUseMark, "description", true},
};

// For a tool not in the table: its first text input, which is most often
// what it acts on.
std::string firstText(const Json& input) {
    if (!input.is_object()) return {};
    for (const auto& [key, value] : input.items())
        if (value.is_string() && !isBlank(value.get<std::string>())) return value.get<std::string>();
    return {};
}

std::string assistantProgress(const Json& record) {
    const Json* message = findField(record, "message");
    const Json* content = message ? findField(*message, "content") : nullptr;
    if (!content) return {};
    if (content->is_string()) return messageLines(content->get<std::string>());
    if (!content->is_array()) return {};
    std::string out;
    for (const Json& block : *content) {
        if (!block.is_object()) continue;
        const std::string type = textField(block, "type");
        if (type == "text") {
            out += messageLines(textField(block, "text"));
        } else if (type == "tool_use") {
            const Json* input = findField(block, "input");
            out += toolUseLine(textField(block, "name"), input ? *input : Json()) + "\n";
        }
        // Thinking stays private to the agent.
    }
    return out;
}

const toolShape* shapeOf(std::string_view name) {
    for (const auto& t : kTools)
        if (t.name == name) return &t;
    return nullptr;
}

// A control request's id from the start of its line, for one too long to be read whole.
constexpr std::string_view kControlRequestStart = R"({"type":"control_request","request_id":")";

std::string controlRequestID(std::string_view piece) {
    if (!piece.starts_with(kControlRequestStart)) return {};
    piece.remove_prefix(kControlRequestStart.size());
    const size_t end = piece.find('"');
    return end == std::string_view::npos ? std::string() : std::string(piece.substr(0, end));
}

}  // namespace

std::string toolUseDetail(std::string_view name, const Json& input) {
    const toolShape* shape = shapeOf(name);
    std::string detail = shape ? (input.is_object() ? textField(input, shape->field) : std::string())
                               : firstText(input);
    return std::string(trimSpace(detail));
}

std::string toolUseLine(std::string_view name, const Json& input) {
    const toolShape* shape = shapeOf(name);
    const std::string detail = toolUseDetail(name, input);
    std::string line = std::string(shape ? shape->mark : kUseMark) + " " + std::string(name);
    if (!detail.empty()) line += (!shape || shape->colon ? ": " : " ") + detail;
    return oneLine(line);
}

std::string claudeStream::line(std::string_view text, bool whole) {
    // A piece of an overlong line is most often a tool's result: never shown.
    // A request that long still waits for its answer.
    if (!whole) {
        if (std::string id = controlRequestID(text); !id.empty() && traffic_.unreadable) traffic_.unreadable(id);
        return {};
    }
    auto value = parseJSONStrict(text);
    if (!value) return isBlank(text) ? std::string() : plainLine(text);
    if (!value->is_object()) return {};
    const Json* typeField = findField(*value, "type");
    const std::string type = typeField && typeField->is_string() ? typeField->get<std::string>() : std::string();
    // The one-shot form has no type. A later result replaces an earlier one;
    // one that cannot be read leaves it.
    if (type == "result" || !typeField || typeField->is_null()) {
        readClaudeResult(*value, prompt_, parsed_);
        if (type == "result" && traffic_.result) traffic_.result();
        return {};
    }
    if (type.starts_with("control_")) {
        if (traffic_.control) traffic_.control(*value);
        return {};
    }
    if (type == "assistant") return assistantProgress(*value);
    return {};
}

}  // namespace korvane
