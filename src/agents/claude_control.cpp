#include "agents/claude_control.hpp"

#include <algorithm>

#include "agents/change_diff.hpp"
#include "agents/claude_stream.hpp"
#include "agents/json_text.hpp"
#include "base/strings.hpp"

namespace korvane {

namespace {

constexpr std::string_view kDeniedMessage = "the user did not allow this";

// Claude Code's own permission modes by how much they let through without
// asking; a mode it has that is not here is never handed back.
int claudeModeRank(std::string_view mode) {
    if (mode == "plan" || mode == "dontAsk") return 0;
    if (mode == "default") return 1;
    if (mode == "acceptEdits") return 2;
    return 99;
}

int modeRank(permissionMode m) {
    switch (m) {
    case permissionMode::readOnly: return 0;
    case permissionMode::ask: return 1;
    // Full auto runs as "default" and is allowed request by request:
    // edits going ahead lifts nothing there.
    case permissionMode::edits:
    case permissionMode::fullAuto: return 2;
    }
    return 0;
}

std::string folderOf(std::string_view file) {
    const size_t slash = file.find_last_of("/\\");
    if (slash == std::string_view::npos) return {};
    return std::string(file.substr(0, slash == 0 ? 1 : slash));
}

void addReason(std::string& reason, std::string_view part) {
    part = trimSpace(part);
    if (part.empty() || reason.find(part) != std::string::npos) return;
    if (!reason.empty()) reason += "; ";
    reason += part;
}

std::string editDiff(std::string_view tool, const Json& input, const std::string& file) {
    std::string hunks;
    if (tool == "Write") {
        hunks = diffHunk("", textField(input, "content"));
    } else if (tool == "Edit") {
        hunks = diffHunk(textField(input, "old_string"), textField(input, "new_string"));
    } else if (tool == "MultiEdit") {
        const Json* edits = findField(input, "edits");
        if (edits && edits->is_array())
            for (const Json& e : *edits)
                if (e.is_object()) hunks += diffHunk(textField(e, "old_string"), textField(e, "new_string"));
    } else {
        hunks = diffHunk("", textField(input, "new_source"));
    }
    if (hunks.empty()) return {};
    return capDiff(diffHeader(file) + hunks);
}

// AskUserQuestion's `questions`: one is asked as it is, with its options;
// several are asked one a line, each with its options after it, and
// answered in that order.
void readQuestions(const Json& input, approvalRequest& out) {
    const Json* questions = findField(input, "questions");
    if (!questions || !questions->is_array()) return;
    std::vector<std::pair<std::string, std::vector<std::string>>> asked;
    for (const Json& q : *questions) {
        if (!q.is_object()) continue;
        std::vector<std::string> labels;
        if (const Json* options = findField(q, "options"); options && options->is_array())
            for (const Json& o : *options)
                if (o.is_object() && !textField(o, "label").empty()) labels.push_back(textField(o, "label"));
        asked.emplace_back(textField(q, "question"), std::move(labels));
    }
    if (asked.size() == 1) {
        out.question = asked[0].first;
        out.options = asked[0].second;
        return;
    }
    for (const auto& [question, labels] : asked) {
        if (!out.question.empty()) out.question += "\n";
        out.question += question;
        if (!labels.empty()) {
            out.question += " (";
            for (size_t i = 0; i < labels.size(); ++i) out.question += (i ? " / " : "") + labels[i];
            out.question += ")";
        }
    }
}

// The answers as AskUserQuestion takes them: each question's text to its
// answer, the answers given in the order of the questions. A question with
// one answer given several (a multiple choice) gets them joined.
Json answersFor(const Json& input, const std::vector<std::string>& answers) {
    Json out = Json::object();
    const Json* questions = findField(input, "questions");
    if (!questions || !questions->is_array()) return out;
    std::vector<std::string> texts;
    for (const Json& q : *questions)
        if (q.is_object()) texts.push_back(textField(q, "question"));
    if (texts.size() == 1) {
        std::string joined;
        for (const auto& a : answers) joined += (joined.empty() ? "" : ", ") + a;
        if (!answers.empty()) out[texts[0]] = joined;
        return out;
    }
    for (size_t i = 0; i < texts.size() && i < answers.size(); ++i) out[texts[i]] = answers[i];
    return out;
}

Json sessionSuggestions(const Json& suggestions, permissionMode mode) {
    Json out = Json::array();
    if (!suggestions.is_array()) return out;
    for (Json s : suggestions) {
        if (!s.is_object()) continue;
        if (textField(s, "type") == "setMode" && claudeModeRank(textField(s, "mode")) > modeRank(mode)) continue;
        s["destination"] = "session";
        out.push_back(std::move(s));
    }
    return out;
}

std::string controlResponse(const std::string& id, Json response) {
    Json line = {{"type", "control_response"},
                 {"response", {{"subtype", "success"}, {"request_id", id}, {"response", std::move(response)}}}};
    return jsonCompact(line) + "\n";
}

}  // namespace

std::optional<claudeAsk> readClaudeAsk(const Json& record, std::string_view folder) {
    if (!record.is_object() || textField(record, "type") != "control_request") return std::nullopt;
    const Json* request = findField(record, "request");
    if (!request || !request->is_object() || textField(*request, "subtype") != "can_use_tool") return std::nullopt;
    claudeAsk ask;
    ask.request.id = textField(record, "request_id");
    if (ask.request.id.empty()) return std::nullopt;
    const std::string tool = textField(*request, "tool_name");
    const Json* input = findField(*request, "input");
    ask.input = input && input->is_object() ? *input : Json::object();
    if (const Json* s = findField(*request, "permission_suggestions"); s && s->is_array()) ask.suggestions = *s;

    approvalRequest& r = ask.request;
    r.tool = tool;
    std::string description = textField(*request, "description");
    if (tool == "Bash") {
        r.kind = "command";
        r.command = textField(ask.input, "command");
        r.folder = std::string(folder);
    } else if (tool == "Write" || tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit") {
        r.kind = "edit";
        r.file = textField(ask.input, tool == "NotebookEdit" ? "notebook_path" : "file_path");
        r.folder = folderOf(r.file);
        r.diff = editDiff(tool, ask.input, r.file);
    } else if (tool == "AskUserQuestion") {
        r.kind = "question";
        readQuestions(ask.input, r);
    } else {
        r.kind = "tool";
        r.command = toolUseDetail(tool, ask.input);
    }
    // The tool's description most often repeats what it acts on ("a.txt"
    // for a.txt): only words that add something are a reason.
    const bool repeats = !description.empty() && (r.command == description || r.file.ends_with(description));
    if (!repeats) addReason(r.reason, description);
    addReason(r.reason, textField(*request, "decision_reason"));
    return ask;
}

std::string readClaudeCancel(const Json& record) {
    if (!record.is_object() || textField(record, "type") != "control_cancel_request") return {};
    return textField(record, "request_id");
}

std::string claudeDecisionLine(const claudeAsk& ask, const approvalDecision& d, permissionMode mode) {
    if (d.what == verdict::deny)
        return controlResponse(
            ask.request.id,
            {{"behavior", "deny"}, {"message", isBlank(d.reason) ? std::string(kDeniedMessage) : d.reason}});
    Json allow = {{"behavior", "allow"}};
    if (ask.request.kind == "question") {
        Json input = ask.input;
        input["answers"] = answersFor(ask.input, d.answers);
        allow["updatedInput"] = std::move(input);
    }
    if (d.what == verdict::allowForConversation) {
        Json kept = sessionSuggestions(ask.suggestions, mode);
        if (!kept.empty()) allow["updatedPermissions"] = std::move(kept);
    }
    return controlResponse(ask.request.id, std::move(allow));
}

std::string_view claudePermissionMode(permissionMode mode) {
    // Not "plan" for read only: there a changing command goes to a check on
    // the vendor's servers, which fails through a gateway and fails the
    // whole turn; the session denies every request itself instead.
    switch (mode) {
    case permissionMode::edits: return "acceptEdits";
    case permissionMode::readOnly:
    case permissionMode::ask:
    case permissionMode::fullAuto: return "default";
    }
    return "default";
}

std::string claudePromptLine(std::string_view prompt) {
    Json line = {{"type", "user"},
                 {"session_id", ""},
                 {"parent_tool_use_id", nullptr},
                 {"message", {{"role", "user"}, {"content", Json::array({{{"type", "text"}, {"text", prompt}}})}}}};
    return jsonCompact(line) + "\n";
}

std::string claudeInterruptLine(std::string_view id) {
    Json line = {{"type", "control_request"}, {"request_id", id}, {"request", {{"subtype", "interrupt"}}}};
    return jsonCompact(line) + "\n";
}

}  // namespace korvane
