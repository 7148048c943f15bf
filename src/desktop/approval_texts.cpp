// The texts of the approval card, the approvals line, the mode choices and
// the home PC's approval settings.
#include <algorithm>
#include <array>

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"
#include "desktop/approval_news.hpp"
#include "desktop/view_text.hpp"

namespace korvane {
namespace {

// The order here is the order of the drop-down's items: modeItems lists it and modeOfItem indexes
// into it, so the two stay in step.
constexpr std::array kModes{permissionMode::readOnly, permissionMode::ask, permissionMode::edits,
                            permissionMode::fullAuto};
// The waiting times a home PC's owner is likely to want.
constexpr std::array<int64_t, 9> kUsualMinutes{1, 2, 5, 10, 15, 30, 60, 240, 1440};
// A title in a heading or a balloon is one glance, not the whole question.
constexpr size_t kTitleRunes = 40;

std::string num(size_t v) { return std::to_string(v); }

// A request that is not in the list gives 0, the first one, so callers must rule out an empty list
// before they index with the result.
size_t indexOf(const std::vector<openApproval>& open, const std::string& request) {
    auto it = std::ranges::find(open, request, [](const openApproval& a) { return a.request.id; });
    return it == open.end() ? 0 : static_cast<size_t>(it - open.begin());
}

// The lines of the request's fields that apply, each under its name.
std::string bodyText(const approvalRequest& r) {
    std::string out;
    auto line = [&out](const char* name, const std::string& value) {
        if (value.empty()) return;
        if (!out.empty()) out += "\n";
        out += std::string(name) + ": " + value;
    };
    line("tool", r.tool);
    line("command", r.command);
    // Several files come in one string, one per line; a line break in it picks the plural label.
    line(r.file.find('\n') == std::string::npos ? "file" : "files", r.file);
    line("folder", r.folder);
    line("question", r.question);
    // Options are numbered from 1, as in "  1: yes". The temporary label lives until the call
    // returns, so its c_str() stays valid.
    for (size_t i = 0; i < r.options.size(); ++i) line(("  " + num(i + 1)).c_str(), r.options[i]);
    if (!r.diff.empty()) out += (out.empty() ? "" : "\n\n") + r.diff;
    // A Windows edit control breaks lines only at CRLF.
    return withCRLF(out);
}

}  // namespace

std::vector<std::string> modeItems() {
    std::vector<std::string> items;
    for (permissionMode m : kModes) items.emplace_back(modeText(m));
    return items;
}

// An index outside the list, such as the -1 of a drop-down with no selection, falls back to ask.
permissionMode modeOfItem(long index) {
    if (index < 0 || static_cast<size_t>(index) >= kModes.size()) return permissionMode::ask;
    return kModes[static_cast<size_t>(index)];
}

std::string approvalsWaitingText(size_t count) {
    if (count == 0) return {};
    return num(count) + (count == 1 ? " approval waiting" : " approvals waiting");
}

// A kind whose own field is empty falls through to the tool's name. Of several files only the
// first is named: "a.txt\nb.txt" gives "change a.txt".
std::string approvalSummary(const approvalRequest& r) {
    if (r.kind == "command" && !r.command.empty()) return "run " + r.command;
    if (r.kind == "edit" && !r.file.empty()) return "change " + r.file.substr(0, r.file.find('\n'));
    if (r.kind == "question" && !r.question.empty()) return "ask " + quote(r.question);
    return "use " + firstNonEmpty({r.tool, "a tool"});
}

approvalCardTexts approvalCardView(const std::vector<openApproval>& open, const std::string& shownRequest,
                                   const std::vector<conversationSummary>& list, const Time& now) {
    approvalCardTexts t;
    if (open.empty()) return t;
    // When the shown request is no longer open, the card moves to the first of those that are.
    const size_t i = indexOf(open, shownRequest);
    const openApproval& a = open[i];
    t.shown = true;
    t.jobID = a.jobID;
    t.requestID = a.request.id;
    t.conversation = a.conversation;
    t.heading = "Request " + num(i + 1) + " of " + num(open.size()) + "  ·  the agent wants to " +
                shortened(approvalSummary(a.request), kTitleRunes);
    auto c = std::ranges::find(list, a.conversation, [](const conversationSummary& s) { return s.head.id; });
    if (!a.conversation.empty() && c != list.end())
        t.heading += "  ·  in " + quote(shortened(c->head.title, kTitleRunes));
    // Without a positive expiry the heading names no time. The clock is given in the UTC offset of
    // `now`.
    if (a.expires > 0)
        t.heading += "  ·  denied at " + Time::fromUnix(a.expires, 0, now.offsetSeconds()).clock().substr(0, 5) +
                     " if unanswered";
    t.body = bodyText(a.request);
    if (!a.request.reason.empty()) t.reason = "Reason: " + a.request.reason;
    t.answers = a.request.options;
    t.canStepBack = i > 0;
    t.canStepOn = i + 1 < open.size();
    // One string over all the card's text. The heading holds position and count, so a change in
    // the queue's length alters it too.
    t.sig = t.heading + "\t" + t.requestID + "\t" + t.body + "\t" + t.reason;
    return t;
}

// Stepping stops at both ends: from the third of three, +1 gives index 3, clamped to 2. The empty
// list must return first, since clamp needs a lower bound no greater than the upper.
std::string steppedApproval(const std::vector<openApproval>& open, const std::string& current, int step) {
    if (open.empty()) return {};
    const long last = static_cast<long>(open.size()) - 1;
    const long i = std::clamp(static_cast<long>(indexOf(open, current)) + step, 0L, last);
    return open[static_cast<size_t>(i)].request.id;
}

// A positive setting outside the usual times is added in its sorted place, so that it can be shown
// as selected: 45 lands between 30 and 60.
std::vector<int64_t> waitChoices(int64_t current) {
    std::vector<int64_t> out(kUsualMinutes.begin(), kUsualMinutes.end());
    if (current > 0 && std::ranges::find(out, current) == out.end()) {
        out.push_back(current);
        std::ranges::sort(out);
    }
    return out;
}

std::string minutesText(int64_t minutes) { return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes"); }

}  // namespace korvane
