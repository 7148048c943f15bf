/*
 * Drives one codex turn over JSON-RPC, one message a line. start sends the handshake and the
 * request for a thread; response takes the thread id from the answer and sends the prompt, then
 * learns the turn id. From there notifications become progress lines and fill result_, while the
 * server's own requests wait in open_ until decide answers them, codex resolves them or interrupt
 * drops them. Once finished_ is set, line ignores all further input. No lock is taken here, so
 * calls that touch this state must not overlap.
 */
#include "agents/codex_protocol.hpp"

#include "agents/codex_requests.hpp"
#include "agents/json_text.hpp"
#include "agents/progress_text.hpp"
#include "base/strings.hpp"

namespace korvane {

namespace {

// Blank text gives "" and anything else one line with its line feed, so callers can append the
// results without checking them.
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
        // The size check keeps a lone quote, which is both first and last character, from passing
        // as a quoted pair.
        if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') break;
        quoted = quoted.substr(1, quoted.size() - 2);
        // Inside single quotes a quote is written '\'' and nothing else may hold one.
        std::string out;
        for (size_t i = 0; i < quoted.size(); ++i) {
            if (quoted[i] != '\'') {
                out += quoted[i];
                continue;
            }
            // For 'it'\''s' the loop meets the four characters '\'' after "it", adds one quote and
            // skips them (three here, one by the loop), giving it's. Any other inner quote, as in
            // 'a' 'b', means more than one quoted word, so the whole invocation is returned.
            if (quoted.substr(i, 4) != "'\\''") return std::string(command);
            out += '\'';
            i += 3;
        }
        return out;
    }
    return std::string(command);
}

// A missing field or one of another type reads as an empty object, so lookups can be chained
// without null checks. The reference points into `obj` or at the static, so it must not be used
// after `obj` is gone.
const Json& objectField(const Json& obj, std::string_view key) {
    static const Json empty = Json::object();
    const Json* f = obj.is_object() ? findField(obj, key) : nullptr;
    return f && f->is_object() ? *f : empty;
}

// Works as objectField does, with an empty array to loop over when there is none.
const Json& arrayField(const Json& obj, std::string_view key) {
    static const Json empty = Json::array();
    const Json* f = obj.is_object() ? findField(obj, key) : nullptr;
    return f && f->is_array() ? *f : empty;
}

std::vector<std::string> texts(const Json& array) {
    std::vector<std::string> out;
    for (const Json& t : array)
        if (t.is_string()) out.push_back(t.get<std::string>());
    return out;
}

// Reasoning summaries come as Markdown whose first line is a bold title: the
// title alone says what the agent is thinking about.
std::string reasoningLine(const Json& item) {
    // Only the first text of the summary is used; the later ones are dropped.
    std::vector<std::string> parts = texts(arrayField(item, "summary"));
    if (parts.empty()) return {};
    std::string_view title = trimSpace(parts.front());
    title = trimSpace(title.substr(0, title.find('\n')));
    // "**Plan**" has 8 characters, so 4 are kept from position 2: "Plan". The size must exceed 4
    // because "****" would otherwise be cut to nothing.
    if (title.size() > 4 && title.starts_with("**") && title.ends_with("**")) title = title.substr(2, title.size() - 4);
    return shortLine(kThoughtMark, title);
}

// A change's kind is an object ({"type":"add"}); older servers wrote the word.
std::string changeKind(const Json& change) {
    const Json* kind = findField(change, "kind");
    if (kind && kind->is_string()) return kind->get<std::string>();
    return kind ? textField(*kind, "type") : std::string();
}

std::string fileChangeLines(const Json& item) {
    std::string out;
    for (const Json& c : arrayField(item, "changes"))
        if (c.is_object()) out += shortLine(kChangeMark, changeKind(c) + " " + textField(c, "path"));
    return out;
}

std::string planLine(const Json& params) {
    const Json& plan = arrayField(params, "plan");
    if (plan.empty()) return {};
    size_t done = 0;
    std::string next;
    for (const Json& step : plan) {
        if (textField(step, "status") == "completed") ++done;
        else if (next.empty()) next = textField(step, "step");
    }
    std::string line = "todo " + std::to_string(done) + "/" + std::to_string(plan.size());
    if (!next.empty()) line += ": " + next;
    return shortLine(kUseMark, line);
}

// An item declined (by the user, or by codex when the turn was interrupted)
// did not happen: the answer says so.
void noteDeclined(const Json& item, std::vector<deniedUse>& denied) {
    const std::string type = textField(item, "type");
    if (textField(item, "status") != "declined") return;
    if (type == "commandExecution") addDenied(denied, {"run", shellCommand(textField(item, "command"))});
    if (type != "fileChange") return;
    // Each file of a declined change is noted on its own, and a kind other than "add" or "delete"
    // counts as an edit.
    for (const Json& c : arrayField(item, "changes")) {
        const std::string kind = changeKind(c);
        addDenied(denied, {kind == "add" ? "write" : kind == "delete" ? "delete" : "edit", textField(c, "path")});
    }
}

std::string errorMessage(const Json& error) {
    std::string message = textField(error, "message");
    return message.empty() ? "codex reported an error without a message" : message;
}

// The id the user's decision names: a JSON-RPC id is a number or a string.
std::string requestKey(const Json& id) { return id.is_string() ? id.get<std::string>() : jsonCompact(id); }

std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += (out.empty() ? "" : "\n") + l;
    return out;
}

// A command, or the wider permissions it needs: where it runs and why.
approvalRequest actionRequest(std::string kind, std::string tool, std::string command, const Json& params,
                              const std::string& cwd) {
    approvalRequest r;
    r.kind = std::move(kind);
    r.tool = std::move(tool);
    r.command = std::move(command);
    // The folder the request names goes before the session's own.
    r.folder = firstNonEmpty({textField(params, "cwd"), cwd});
    r.reason = textField(params, "reason");
    return r;
}

approvalRequest editRequest(const Json& params, const Json& changes, const std::string& cwd) {
    approvalRequest r;
    r.kind = "edit";
    r.tool = "apply_patch";
    r.reason = textField(params, "reason");
    r.folder = firstNonEmpty({textField(params, "grantRoot"), cwd});
    std::vector<std::string> files;
    std::string diff;
    // The paths and the diffs are gathered in the same order, so the n-th line of `file` belongs
    // to the n-th diff.
    for (const Json& c : changes) {
        if (!c.is_object()) continue;
        files.push_back(textField(c, "path"));
        // With several files each diff is headed by its file, as a patch would be.
        if (changes.size() > 1) diff += "*** " + changeKind(c) + " " + files.back() + "\n";
        diff += textField(c, "diff");
    }
    r.file = joinLines(files);
    r.diff = std::move(diff);
    return r;
}

approvalRequest questionRequest(const Json& params) {
    approvalRequest r;
    r.kind = "question";
    r.tool = "request_user_input";
    const Json& questions = arrayField(params, "questions");
    std::vector<std::string> asked;
    for (const Json& q : questions) asked.push_back(textField(q, "question"));
    r.question = joinLines(asked);
    // Options can only be offered for a single question: one list holds them.
    if (questions.size() == 1)
        for (const Json& o : arrayField(questions[0], "options")) r.options.push_back(textField(o, "label"));
    return r;
}

// The answers of a question request: with one question every answer is its,
// with several the n-th answer goes to the n-th question.
Json userInputAnswers(const Json& params, const approvalDecision& d) {
    Json answers = Json::object();
    const Json& questions = arrayField(params, "questions");
    // Every question gets an entry under its id, even when it has no answer: a denial gives each
    // an empty list. Two questions with the single answer "a" give ["a"] for the first and [] for
    // the second.
    for (size_t i = 0; i < questions.size(); ++i) {
        std::vector<std::string> these;
        if (d.what != verdict::deny) {
            if (questions.size() == 1) these = d.answers;
            else if (i < d.answers.size()) these = {d.answers[i]};
        }
        answers[textField(questions[i], "id")] = {{"answers", these}};
    }
    return {{"answers", answers}};
}

}  // namespace

// Remembers the last text shown under each key. "A", "A", "B" under one key are shown, held back
// and shown again; a line without a key cannot be compared and is always shown, an empty one
// never.
bool codexProtocol::showsNew(const std::string& key, const std::string& line) {
    if (line.empty()) return false;
    if (key.empty()) return true;
    auto [it, added] = shown_.try_emplace(key, line);
    if (added) return true;
    if (it->second == line) return false;
    it->second = line;
    return true;
}

codexProtocol::codexProtocol(std::string prompt, std::string cwd, std::string thread, permissionMode mode,
                             turnEvents events, writer write)
    : prompt_(std::move(prompt)),
      cwd_(std::move(cwd)),
      thread_(std::move(thread)),
      mode_(mode),
      events_(std::move(events)),
      write_(std::move(write)) {}

// The id is taken before the line is made, since the line must carry it, and is returned so that
// the caller can recognise the answer.
int64_t codexProtocol::send(const std::function<std::string(int64_t)>& make) {
    const int64_t id = nextID_++;
    write_(make(id));
    return id;
}

void codexProtocol::start(std::string_view clientVersion) {
    // The id is not kept, because response knows the handshake by the number 1: this has to be the
    // first request sent.
    send([&](int64_t id) { return codexInitialize(id, clientVersion); });
    // Sent without waiting for the handshake's answer; openID_ is what later lets response start
    // the turn.
    openID_ = send([&](int64_t id) { return codexOpenThread(id, thread_, cwd_, mode_); });
}

void codexProtocol::fail(std::string message) {
    result_.failure = std::move(message);
    // A status that codex has already given is kept.
    if (result_.status.empty()) result_.status = "failed";
    finished_ = true;
}

std::string codexProtocol::line(std::string_view text, bool whole) {
    // A piece of an overlong line is most often a command's output: never shown.
    if (!whole || finished_) return {};
    auto value = parseJSONStrict(text);
    if (!value || !value->is_object()) return {};
    const Json& message = *value;
    // The two fields decide the kind of message: a method with an id is a request that needs an
    // answer, a method alone is a notification, and an id alone answers one of our requests.
    const std::string method = textField(message, "method");
    const Json* id = findField(message, "id");
    if (method.empty()) return id ? response(message) : std::string();
    if (id) {
        serverRequest(message, method);
        return {};
    }
    return notification(method, objectField(message, "params"));
}

std::string codexProtocol::response(const Json& message) {
    const Json* id = findField(message, "id");
    // Our own ids are integers, so any other id cannot belong to a request sent from here. The
    // field itself is present, as line checked before calling.
    if (!id->is_number_integer()) return {};
    const int64_t n = id->get<int64_t>();
    const Json* error = findField(message, "error");
    const Json& result = objectField(message, "result");
    // An error for any other request, such as an interrupt, does not end the turn: it matches no
    // branch below and is passed over.
    if (error && (n == 1 || n == openID_ || n == turnStartID_)) {
        // The handshake, the thread or the turn refused: nothing more will come.
        fail(errorMessage(*error));
        return shortLine(kFailedMark, *result_.failure);
    }
    if (n == openID_) {
        thread_ = textField(objectField(result, "thread"), "id");
        // The interrupt came before the thread was open, so no turn exists to be stopped. The
        // prompt is never sent and the session ends here.
        if (interrupting_) {
            result_.status = "interrupted";
            finished_ = true;
            return {};
        }
        turnStartID_ = send([&](int64_t i) { return codexTurnStart(i, thread_, prompt_); });
    } else if (n == turnStartID_) {
        // The turn/started notification may have come before this answer; the id it gave is then
        // kept.
        if (turn_.empty()) turn_ = textField(objectField(result, "turn"), "id");
        // An interrupt asked for while the turn id was still unknown could not name the turn, so
        // it is sent now.
        if (interrupting_) send([&](int64_t i) { return codexTurnInterrupt(i, thread_, turn_); });
    }
    return {};
}

void codexProtocol::serverRequest(const Json& message, const std::string& method) {
    const Json& rpcID = *findField(message, "id");
    const Json& params = objectField(message, "params");
    // The same key is made again from requestId when codex reports the request resolved: the
    // number 7 gives "7" both times.
    const std::string key = requestKey(rpcID);
    approvalRequest r;
    if (method == "item/commandExecution/requestApproval") {
        r = actionRequest("command", "exec_command", shellCommand(textField(params, "command")), params, cwd_);
    } else if (method == "item/fileChange/requestApproval") {
        // The request names its item only: the change itself came with the item's start.
        auto changes = fileChanges_.find(textField(params, "itemId"));
        r = editRequest(params, changes == fileChanges_.end() ? Json::array() : changes->second, cwd_);
    } else if (method == "item/tool/requestUserInput") {
        r = questionRequest(params);
    } else if (method == "item/permissions/requestApproval") {
        r = actionRequest("tool", "permissions", jsonCompact(objectField(params, "permissions")), params, cwd_);
    } else if (method == "mcpServer/elicitation/request") {
        r.kind = "tool";
        r.tool = textField(params, "serverName");
        r.reason = textField(params, "message");
    } else {
        // A request of an unknown kind is refused at once and never enters open_, so codex is not
        // left waiting for a decision nobody was asked for.
        write_(codexRefusal(rpcID, "korvane does not answer " + method));
        return;
    }
    r.id = key;
    // Stored before the event is raised, so that a handler deciding at once finds it. The id is
    // kept as the JSON it came in because the answer must repeat it with its type, and the params
    // because some answers are built from them.
    open_[key] = {rpcID, method, params};
    if (events_.asked) events_.asked(r);
}

bool codexProtocol::decide(const std::string& id, const approvalDecision& d) {
    auto it = open_.find(id);
    if (it == open_.end()) return false;
    const openRequest req = std::move(it->second);
    // Removed before the answer is written, so a second decision on the same id returns false and
    // writes nothing.
    open_.erase(it);
    Json answer;
    if (req.method == "item/tool/requestUserInput") {
        answer = userInputAnswers(req.params, d);
    } else if (req.method == "item/permissions/requestApproval") {
        // There is no plain "no" in this answer: a denial grants an empty set of permissions.
        // Allowing returns exactly the set that was asked for, for this turn or for the whole
        // session.
        if (d.what == verdict::deny) answer = {{"permissions", Json::object()}};
        else
            answer = {{"permissions", objectField(req.params, "permissions")},
                      {"scope", d.what == verdict::allowForConversation ? "session" : "turn"}};
    } else if (req.method == "mcpServer/elicitation/request") {
        // This answer has no scope, so allowing once and allowing for the conversation both come
        // out as "accept".
        answer = d.what == verdict::deny ? Json{{"action", "decline"}}
                                         : Json{{"action", "accept"}, {"content", Json::object()}};
    } else {
        // A deny's reason has no way to codex: "decline" is all it takes, and
        // the model is told the user rejected it.
        answer = {{"decision", d.what == verdict::allow                  ? "accept"
                               : d.what == verdict::allowForConversation ? "acceptForSession"
                                                                         : "decline"}};
    }
    write_(codexResult(req.rpcID, answer));
    return true;
}

void codexProtocol::interrupt() {
    if (interrupting_ || finished_) return;
    // Set even when there is no turn id yet: response reads it when the thread or the turn is
    // answered and acts on it then.
    interrupting_ = true;
    if (!turn_.empty()) send([&](int64_t i) { return codexTurnInterrupt(i, thread_, turn_); });
    // Codex declines what is pending when its turn is interrupted.
    auto open = std::move(open_);
    // A moved-from map is not guaranteed to be empty. Clearing it before the events go out also
    // means that a decision made from inside one finds nothing open.
    open_.clear();
    if (events_.withdrawn)
        for (const auto& [key, req] : open) events_.withdrawn(key);
}

std::string codexProtocol::notification(const std::string& method, const Json& params) {
    const std::string turn = textField(params, "turnId");
    // Only this turn counts: a resumed thread's earlier turns are not reported again.
    const bool ours = turn.empty() || turn_.empty() || turn == turn_;
    if (method == "turn/started") {
        if (turn_.empty()) turn_ = textField(objectField(params, "turn"), "id");
        return {};
    }
    if (method == "turn/completed") {
        const Json& t = objectField(params, "turn");
        // The end of some other turn must not finish this one. While turn_ is still unknown,
        // whichever turn ends is taken as ours.
        if (!turn_.empty() && textField(t, "id") != turn_) return {};
        result_.status = textField(t, "status");
        finished_ = true;
        const Json& error = objectField(t, "error");
        // A "failed" status goes on even without an error object, and errorMessage then supplies a
        // fixed text.
        if (result_.status != "failed" && error.empty()) return {};
        std::string message = errorMessage(error);
        // An error notification may already have shown this message, so it is not shown twice. For
        // an interrupted turn the error is not recorded as a failure.
        if (result_.failure == message || result_.status == "interrupted") return {};
        result_.failure = std::move(message);
        return shortLine(kFailedMark, *result_.failure);
    }
    if (method == "error" && ours) {
        std::string message = errorMessage(objectField(params, "error"));
        const Json* retry = findField(params, "willRetry");
        // Codex is going to try again, so this is only a note and result_.failure stays as it was.
        if (retry && retry->is_boolean() && retry->get<bool>()) return shortLine(kNoteMark, message);
        result_.failure = message;
        return shortLine(kFailedMark, message);
    }
    // A resumed thread reports its earlier counts before this turn has begun.
    if (method == "thread/tokenUsage/updated" && !turn_.empty() && turn == turn_) {
        const Json& last = objectField(objectField(params, "tokenUsage"), "last");
        int64_t in = 0, out = 0;
        // Both counts must be readable before either is added, so the totals never take half a
        // report. Reports of 100 in, 20 out and then 150 in, 30 out add up to 250 and 50.
        if (!readField(last, "inputTokens", in) || !readField(last, "outputTokens", out)) return {};
        result_.result.Used.InputTokens += in;
        result_.result.Used.OutputTokens += out;
        result_.usage = true;
        return {};
    }
    if (method == "serverRequest/resolved") {
        const Json* id = findField(params, "requestId");
        if (!id) return {};
        auto it = open_.find(requestKey(*id));
        // A request answered through decide has already left open_, so its resolution raises no
        // event; only one still waiting for its user is withdrawn.
        if (it == open_.end()) return {};
        // Copied first, because erasing the entry destroys the key the iterator refers to.
        const std::string key = it->first;
        open_.erase(it);
        if (events_.withdrawn) events_.withdrawn(key);
        return {};
    }
    if (method == "turn/plan/updated" && ours) {
        // Plan updates share one fixed key, so a plan is shown again only when its count or its
        // next step has changed.
        std::string line = planLine(params);
        return showsNew("plan", line) ? line : std::string();
    }
    if ((method != "item/started" && method != "item/completed") || !ours) return {};

    const Json& item = objectField(params, "item");
    const std::string type = textField(item, "type");
    const bool completed = method == "item/completed";
    // Messages and reasoning are shown once they are complete.
    if (type == "agentMessage") {
        if (!completed) return {};
        // A later message replaces an earlier one, so the last completed message is left as the
        // answer.
        result_.result.Text = textField(item, "text");
        return messageLines(result_.result.Text);
    }
    if (type == "reasoning") return completed ? reasoningLine(item) : "";
    // Noted on completion only, so one item is not recorded from both its notifications.
    if (completed) noteDeclined(item, result_.denied);
    // A type with no branch below leaves this empty, and showsNew then shows nothing.
    std::string line;
    if (type == "commandExecution") {
        line = shortLine(kRunMark, shellCommand(textField(item, "command")));
    } else if (type == "fileChange") {
        // Kept under the item's id for the approval request that may follow, which looks it up to
        // show the diff. It has to be a copy, as the parsed message is gone when line returns.
        if (!completed) fileChanges_[textField(item, "id")] = arrayField(item, "changes");
        line = fileChangeLines(item);
    } else if (type == "mcpToolCall") {
        line = shortLine(kUseMark, textField(item, "server") + "." + textField(item, "tool"));
    } else if (type == "dynamicToolCall") {
        line = shortLine(kUseMark, textField(item, "tool"));
    } else if (type == "webSearch" && !isBlank(textField(item, "query"))) {
        line = shortLine(kUseMark, "search: " + textField(item, "query"));
    }
    // An item comes in two notifications that mostly say the same.
    return showsNew(textField(item, "id"), line) ? line : std::string();
}

}  // namespace korvane
