// Readers of the one-shot JSON that Claude Code and Antigravity print. Both
// tools may write banners or warnings before the JSON and may stream several
// values (progress records with no answer yet, then the answer), so the first
// value that carries an answer or an output count wins. Claude Code's
// stream-json is read line by line in claude_stream.cpp; its result record is
// read here.
#include <cstdint>

#include "agents/backends.hpp"
#include "agents/claude_result.hpp"
#include "agents/json_text.hpp"
#include "base/json.hpp"

namespace korvane {

namespace {

bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A wrong type anywhere in the usage record makes the whole value unreadable,
// as it would for the envelope's own fields.
Status readUsage(const Json& obj, Usage& out) {
    const Json* u = findField(obj, "usage");
    if (!u || u->is_null()) return {};
    if (!u->is_object()) return fail("usage: not an object");
    if (auto s = readField(*u, "input_tokens", out.InputTokens); !s) return s;
    return readField(*u, "output_tokens", out.OutputTokens);
}

// Hands each JSON value from the first "{" on to `take`, which answers 1 for
// a usable result (stop), 0 for a value to skip, -1 for a value that cannot be
// read (stop). Reading also stops at broken JSON or a value that is not an object.
template <class Take>
void forEachValue(std::string_view raw, Take take) {
    size_t brace = raw.find('{');
    std::string_view rest = brace == std::string_view::npos ? raw : raw.substr(brace);
    while (true) {
        size_t i = 0;
        while (i < rest.size() && isJSONSpace(rest[i])) ++i;
        rest.remove_prefix(i);
        if (rest.empty()) return;
        auto parsed = parseJSONPrefix(rest);
        if (!parsed) return;
        auto& [value, end] = *parsed;
        if (end == 0 || end > rest.size()) return;
        rest.remove_prefix(end);
        // null decodes into an empty envelope; any other non-object cannot.
        if (!value.is_null() && !value.is_object()) return;
        int verdict = take(value);  // 1 found, 0 skipped, -1 unreadable
        if (verdict != 0) return;
    }
}

}  // namespace

resultValue readClaudeResult(const Json& v, std::string_view prompt, ClaudeParse& out) {
    std::string result;
    bool isError = false;
    Usage usage;
    if (!v.is_null()) {
        if (!readField(v, "result", result) || !readField(v, "is_error", isError) || !readUsage(v, usage) ||
            !readField(v, "total_cost_usd", usage.CostUSD))
            return resultValue::unreadable;
    }
    if (result.empty() && usage.OutputTokens == 0) return resultValue::empty;
    out.result.Text = std::move(result);
    out.result.Used = usage;
    estimateMissingInput(out.result.Used, prompt);
    out.isError = isError;
    out.found = true;
    // Only kept for continuing the session later: a wrong type spoils nothing.
    std::string session;
    out.session = readField(v, "session_id", session) ? std::move(session) : std::string();
    // The tool uses it refused; an entry it cannot read is left out, not the answer.
    out.denied.clear();
    const Json* denials = v.is_null() ? nullptr : findField(v, "permission_denials");
    if (denials && denials->is_array()) {
        for (const Json& d : *denials) {
            if (!d.is_object()) continue;
            const Json* input = findField(d, "tool_input");
            addDenied(out.denied, claudeDeniedUse(textField(d, "tool_name"), input ? *input : Json()));
        }
    }
    return resultValue::usable;
}

ClaudeParse parseClaudeResult(std::string_view raw, std::string_view prompt) {
    ClaudeParse out;
    forEachValue(raw, [&](const Json& v) -> int {
        switch (readClaudeResult(v, prompt, out)) {
        case resultValue::usable: return 1;
        case resultValue::empty: return 0;
        case resultValue::unreadable: return -1;
        }
        return -1;
    });
    return out;
}

AgyParse parseAgyResult(std::string_view raw, std::string_view prompt) {
    AgyParse out;
    forEachValue(raw, [&](const Json& v) -> int {
        std::string response;
        std::string status;  // not used, but a wrong type still spoils the value
        Usage usage;
        if (!v.is_null()) {
            if (!readField(v, "response", response) || !readField(v, "status", status) || !readUsage(v, usage))
                return -1;
        }
        if (response.empty() && usage.OutputTokens == 0) return 0;
        while (!response.empty() && response.back() == '\n') response.pop_back();
        out.result.Text = std::move(response);
        out.result.Used = usage;
        estimateMissingInput(out.result.Used, prompt);
        out.found = true;
        return 1;
    });
    return out;
}

}  // namespace korvane
