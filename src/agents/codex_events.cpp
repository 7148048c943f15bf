#include "agents/codex_events.hpp"

#include <algorithm>
#include <iterator>

#include "agents/json_text.hpp"
#include "agents/progress_text.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace korvane {

namespace {

constexpr std::string_view kEvents[] = {"thread.started", "turn.started",   "turn.completed", "turn.failed",
                                        "item.started",   "item.updated",   "item.completed", "error"};

std::string shortLine(std::string_view mark, std::string_view text) {
    if (isBlank(text)) return {};
    return oneLine(std::string(mark) + " " + std::string(text)) + "\n";
}

// Codex runs each command through a login shell and reports the whole
// invocation ("/bin/bash -lc 'npm test'"): the command inside is what the
// agent ran. Anything not in exactly that shape is shown as it is.
std::string shellCommand(std::string_view command) {
    for (std::string_view shell : {"/bin/bash -lc ", "bash -lc ", "/bin/sh -c ", "sh -c "}) {
        if (!command.starts_with(shell)) continue;
        std::string_view quoted = command.substr(shell.size());
        if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') break;
        quoted = quoted.substr(1, quoted.size() - 2);
        // Inside single quotes a quote is written '\'' and nothing else may hold one.
        std::string out;
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] != '\'') {
                out += quoted[i];
                continue;
            }
            if (quoted.substr(i, 4) != "'\\''") return std::string(command);
            out += '\'';
            i += 3;
        }
        return out;
    }
    return std::string(command);
}

// Reasoning summaries come as Markdown whose first line is a bold title: the
// title alone says what the agent is thinking about.
std::string reasoningLine(std::string_view text) {
    std::string_view title = trimSpace(text);
    title = trimSpace(title.substr(0, title.find('\n')));
    if (title.size() > 4 && title.starts_with("**") && title.ends_with("**")) title = title.substr(2, title.size() - 4);
    return shortLine(kThoughtMark, title);
}

std::string fileChanges(const Json& item) {
    const Json* changes = findField(item, "changes");
    if (!changes || !changes->is_array()) return {};
    std::string out;
    for (const Json& c : *changes)
        if (c.is_object()) out += shortLine(kChangeMark, textField(c, "kind") + " " + textField(c, "path"));
    return out;
}

std::string todoLine(const Json& item) {
    const Json* items = findField(item, "items");
    if (!items || !items->is_array()) return {};
    size_t done = 0;
    std::string next;
    for (const Json& t : *items) {
        if (!t.is_object()) continue;
        const Json* completed = findField(t, "completed");
        if (completed && completed->is_boolean() && completed->get<bool>())
            ++done;
        else if (next.empty())
            next = textField(t, "text");
    }
    std::string line = "todo " + std::to_string(done) + "/" + std::to_string(items->size());
    if (!next.empty()) line += ": " + next;
    return shortLine(kUseMark, line);
}

// Counts of one finished turn; a record that cannot be read adds nothing.
void addUsage(const Json& event, codexParse& out) {
    const Json* u = findField(event, "usage");
    if (!u || !u->is_object()) return;
    int64_t in = 0, outTokens = 0;
    if (!readField(*u, "input_tokens", in) || !readField(*u, "output_tokens", outTokens)) return;
    out.result.Used.InputTokens += in;
    out.result.Used.OutputTokens += outTokens;
    out.usage = true;
}

// Without an approver codex refuses what needs approval: a file change that
// then fails (it never fails otherwise before running), a command declined.
// A command that ran and failed is no refusal.
void noteDenied(const Json& item, std::vector<deniedUse>& denied) {
    const std::string type = textField(item, "type");
    const std::string status = textField(item, "status");
    if (type == "command_execution" && status == "declined")
        addDenied(denied, {"run", shellCommand(textField(item, "command"))});
    if (type != "file_change" || (status != "failed" && status != "declined")) return;
    const Json* changes = findField(item, "changes");
    if (!changes || !changes->is_array()) return;
    for (const Json& c : *changes) {
        if (!c.is_object()) continue;
        const std::string kind = textField(c, "kind");
        addDenied(denied, {kind == "add" ? "write" : kind == "delete" ? "delete" : "edit", textField(c, "path")});
    }
}

}  // namespace

bool codexEvents::showsNew(const std::string& id, const std::string& line) {
    if (line.empty()) return false;
    if (id.empty()) return true;
    auto [it, added] = shown_.try_emplace(id, line);
    if (added) return true;
    if (it->second == line) return false;
    it->second = line;
    return true;
}

std::string codexEvents::itemProgress(const Json& item) {
    const std::string type = textField(item, "type");
    const std::string id = textField(item, "id");
    std::string line;
    if (type == "command_execution")
        line = shortLine(kRunMark, shellCommand(textField(item, "command")));
    else if (type == "file_change")
        line = fileChanges(item);
    else if (type == "mcp_tool_call")
        line = shortLine(kUseMark, textField(item, "server") + "." + textField(item, "tool"));
    else if (type == "web_search" && !isBlank(textField(item, "query")))
        line = shortLine(kUseMark, "search: " + textField(item, "query"));
    else if (type == "todo_list")
        line = todoLine(item);
    else if (type == "error")
        line = shortLine(kNoteMark, textField(item, "message"));
    return showsNew(id, line) ? line : std::string();
}

std::string codexEvents::line(std::string_view text, bool whole) {
    // A piece of an overlong line is most often a command's output: never shown.
    if (!whole) return {};
    auto value = parseJSONStrict(text);
    const std::string type = value && value->is_object() ? textField(*value, "type") : std::string();
    const bool known = std::ranges::find(kEvents, type) != std::end(kEvents);
    if (!known) return value || isBlank(text) ? std::string() : plainLine(text);
    parsed_.events = true;
    const Json& event = *value;

    if (type == "thread.started") {
        parsed_.thread = textField(event, "thread_id");
    } else if (type == "turn.completed") {
        addUsage(event, parsed_);
    } else if (type == "turn.failed" || type == "error") {
        const Json* error = type == "turn.failed" ? findField(event, "error") : &event;
        std::string message = error && error->is_object() ? textField(*error, "message") : std::string();
        if (message.empty()) message = type;
        parsed_.failure = message;
        return shortLine(kFailedMark, message);
    } else if (type.starts_with("item.")) {
        const Json* item = findField(event, "item");
        if (!item || !item->is_object()) return {};
        const std::string itemType = textField(*item, "type");
        // Messages and reasoning are shown once they are complete.
        if (itemType == "agent_message") {
            if (type != "item.completed") return {};
            parsed_.result.Text = textField(*item, "text");
            return messageLines(parsed_.result.Text);
        }
        if (itemType == "reasoning") return type == "item.completed" ? reasoningLine(textField(*item, "text")) : "";
        if (type == "item.completed") noteDenied(*item, parsed_.denied);
        return itemProgress(*item);
    }
    return {};
}

}  // namespace korvane
