/*
 * Runs two threads beside the agent's turn: one reads the client's decisions, the other waits for
 * the next due moment. A request comes in through asked, is either answered at once or opened on
 * the desk and posted to the client, and its verdict reaches the agent through box_. The desk
 * settles each request once, so a decision, a timeout and a withdrawal may race without two of
 * them acting. mu_ guards only the state shared here and is released before the desk is called.
 * After a change on the desk wakeTimer must follow, or the timer sleeps towards an outdated
 * moment.
 */
#include "app/home/job_approvals.hpp"

#include <algorithm>

#include "base/quote.hpp"

namespace korvane {
namespace {

constexpr const char* kWithdrawnByAgent = "the agent withdrew it";
constexpr const char* kJobEnded = "the job ended";
// Allowances one conversation holds at most; a conversation that has more
// is asked again for the rest.
constexpr size_t kMaxAllowances = 200;

// The client is given the desk's id, d.id; the session's own r.id is not passed on. The values are
// positional and must follow the field order of signedApproval.
signedApproval approvalOf(const std::string& jobNonce, const deskRequest& d) {
    const approvalRequest& r = d.request;
    return {jobNonce, d.id,   r.kind,   r.tool,     r.command, r.folder,
            r.file,   r.diff, r.reason, r.question, r.options, d.expires};
}

// A verdict name that is not known still gives a successful result, so the caller must look at
// unknownVerdict before it uses decision.what.
Result<receivedDecision> received(Result<signedDecision> opened, std::string& unknownVerdict) {
    if (!opened) return std::unexpected(opened.error());
    receivedDecision out{opened->Job, opened->Request, {}};
    if (!verdictFromName(opened->Decision, out.decision.what)) unknownVerdict = opened->Decision;
    out.decision.reason = opened->Reason;
    out.decision.answers = opened->Answers;
    return out;
}

}  // namespace

std::string requestSubject(const approvalRequest& r) {
    // The first field that is not empty wins, so a request with both a command and a tool is named
    // by its command.
    for (const std::string* s : {&r.command, &r.file, &r.question, &r.tool})
        if (!s->empty()) return quoteN(*s, 80);
    return r.kind;
}

std::string requestLikeness(const approvalRequest& r) {
    // Empty means there is nothing to compare: asked then skips the lookup and judge stores no
    // allowance.
    if (r.kind == "question") return {};
    return r.kind + '\n' + r.tool + '\n' + r.command + '\n' + r.file;
}

jobApprovals::jobApprovals(setup s)
    : s_(std::move(s)), desk_(s_.signer.content.Nonce, s_.wait, s_.workLimit), allowed_(s_.allowedBefore) {
    // Started in the body, when the members both loops use have been initialised.
    reader_ = std::thread([this] { readLoop(); });
    timer_ = std::thread([this] { timerLoop(); });
}

jobApprovals::~jobApprovals() { finish(); }

turnEvents jobApprovals::events() {
    turnEvents e;
    e.progress = [r = s_.reporter](std::string_view lines) {
        if (r) r->add(lines);
    };
    // These two callbacks hold `this`, so the turn must not call them once this object is gone.
    e.asked = [this](const approvalRequest& r) { asked(r); };
    e.withdrawn = [this](const std::string& id) { withdrawnByTool(id); };
    return e;
}

void jobApprovals::asked(const approvalRequest& r) {
    // Full auto settles every request here, so no session needs to know the
    // mode; a question still goes to the client, which alone can answer it.
    if (s_.mode == permissionMode::fullAuto && r.kind != "question") {
        s_.log("job " + s_.jobID + ": allowed (full auto): " + requestSubject(r));
        // The desk is not involved, so the work clock runs on.
        box_.put(r.id, {verdict::allow, "", {}});
        return;
    }
    // Each question of a conversation is a run of its own, so the tool
    // forgets an allowance for its session between them; korvane keeps it.
    if (const std::string like = requestLikeness(r); !like.empty()) {
        bool before;
        {
            std::lock_guard lk(mu_);
            before = std::ranges::find(allowed_, like) != allowed_.end();
        }
        if (before) {
            s_.log("job " + s_.jobID + ": allowed for this conversation earlier by " + s_.signer.clientName + ": " +
                   requestSubject(r));
            if (s_.reporter) s_.reporter->add("\u2713 allowed for this conversation: " + requestSubject(r) + "\n");
            box_.put(r.id, {verdict::allowForConversation, "", {}});
            return;
        }
    }
    auto d = desk_.open(r);
    if (!d) {
        s_.log("job " + s_.jobID + ": a request could not be put to the client: " + d.error().message());
        // The request was never opened, so no decision or timeout could settle it; the denial
        // gives the agent its answer here.
        box_.put(r.id, {verdict::deny, "the home PC could not ask its user", {}});
        return;
    }
    if (s_.reporter) {
        // The message is sealed when the reporter calls the lambda, which holds copies of what it
        // needs and so does not depend on `d` or on the request still being open.
        s_.reporter->addMessage(
            [provider = s_.provider, key = s_.signer.content.ReplyKey,
             a = approvalOf(s_.signer.content.Nonce, *d)](int64_t) { return sealApproval(*provider, key, a); });
        s_.reporter->add("\u23f8 waiting for approval: " + requestSubject(r) + "\n");
    }
    s_.log("job " + s_.jobID + ": waiting for approval: " + requestSubject(r));
    // The due moment may have moved: with 3 minutes of work left and a wait of 10 minutes, it goes
    // from 3 to 10 minutes ahead.
    wakeTimer();
}

void jobApprovals::postWithdrawn(const deskRequest& d, const std::string& why) {
    if (!s_.reporter) return;
    s_.reporter->addMessage([provider = s_.provider, key = s_.signer.content.ReplyKey,
                             w = signedWithdrawn{s_.signer.content.Nonce, d.id, why}](int64_t) {
        return sealWithdrawn(*provider, key, w);
    });
}

void jobApprovals::withdrawnByTool(const std::string& sessionID) {
    auto d = desk_.withdraw(sessionID);
    // Already settled by a decision or a timeout, so the client needs no further message.
    if (!d) return;
    postWithdrawn(*d, kWithdrawnByAgent);
    wakeTimer();
}

void jobApprovals::judge(const std::string& sealed) {
    std::string unknownVerdict;
    const auto opened = received(
        openDecision(*s_.provider, s_.signer.content.ClientKey, s_.signer.content.Nonce, sealed), unknownVerdict);
    // Tested before the desk sees the decision, so the request stays open and a later decision
    // with a known verdict can still settle it.
    if (opened && !unknownVerdict.empty()) {
        s_.log("job " + s_.jobID + ": a decision naming no known verdict (" + quoteN(unknownVerdict, 40) +
               ") was ignored");
        return;
    }
    const deskRuling r = desk_.decide(opened);
    if (!r.act) {
        s_.log("job " + s_.jobID + ": " + r.ignored + (opened ? "" : " (" + opened.error().message() + ")"));
        return;
    }
    const std::string& who = s_.signer.clientName;
    const std::string what = requestSubject(r.settled.request);
    const approvalDecision& d = opened->decision;
    switch (d.what) {
    case verdict::allow: s_.log("job " + s_.jobID + ": allowed by " + who + ": " + what); break;
    case verdict::allowForConversation: {
        s_.log("job " + s_.jobID + ": allowed for this conversation by " + who + ": " + what);
        // At the cap the request is still allowed this once; it is only not remembered. A
        // duplicate is not stored again.
        std::lock_guard lk(mu_);
        if (const std::string like = requestLikeness(r.settled.request);
            !like.empty() && std::ranges::find(allowed_, like) == allowed_.end() && allowed_.size() < kMaxAllowances)
            allowed_.push_back(like);
        break;
    }
    case verdict::deny: s_.log("job " + s_.jobID + ": denied by " + who + ": " + what); break;
    }
    if (s_.reporter)
        s_.reporter->add(std::string(d.what == verdict::deny ? "\u2717 denied: " : "\u2713 allowed: ") + what + "\n");
    // Put under the session's id, the one the agent asked with, not the desk's.
    box_.put(r.settled.request.id, d);
    wakeTimer();
}

void jobApprovals::readLoop() {
    int64_t after = 0;
    while (!stop_.done()) {
        auto page = s_.read(after, stop_);
        if (stop_.done()) return;
        if (!page) {
            stop_.waitFor(s_.readRetry);
            continue;
        }
        for (const auto& [seq, sealed] : page->messages) {
            // With `after` at 4, a page holding 3, 4 and 5 has only 5 judged. `after` moves on
            // before judging, so an ignored message is not taken up again.
            if (seq <= after) continue;
            after = seq;
            judge(sealed);
        }
        // Looked at last, so decisions that arrive on the closing page are still judged.
        if (page->ended) return;
    }
}

void jobApprovals::wakeTimer() {
    {
        std::lock_guard lk(mu_);
        // Counted under mu_, so a change made before the timer starts to wait is not lost: a
        // notification alone would reach nobody.
        ++changes_;
    }
    cv_.notify_all();
}

void jobApprovals::timerLoop() {
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lk(mu_);
            if (finished_) return;
            // Taken before the due moment is read. If a request opens in between, changes_ goes
            // from 4 to 5, the wait ends at once and the next round reads the new moment.
            seen = changes_;
        }
        // Read outside the lock: the desk has its own, and no two are held together.
        const auto due = desk_.nextDue();
        {
            std::unique_lock lk(mu_);
            cv_.wait_until(lk, due, [&] { return finished_ || changes_ != seen; });
            if (finished_) return;
        }
        // Also reached after a mere wake-up; then nothing may be due, the list is empty and the
        // loop goes round.
        for (const auto& d : desk_.expired()) {
            const std::string why = desk_.timeoutText();
            s_.log("job " + s_.jobID + ": denied, " + why + ": " + requestSubject(d.request));
            if (s_.reporter) s_.reporter->add("\u2717 denied: " + why + "\n");
            // The client learns that its request is closed, and the agent gets the denial through
            // box_.
            postWithdrawn(d, why);
            box_.put(d.request.id, {verdict::deny, why, {}});
        }
        if (desk_.workUsedUp()) {
            {
                std::lock_guard lk(mu_);
                // Set before the cancel, so that code which sees the run cancelled can already
                // learn from workUsedUp() that the time limit was the cause.
                workUsedUp_ = true;
            }
            s_.log("job " + s_.jobID + ": the agent has worked its time limit, stopping it");
            s_.run.cancel();
            return;
        }
    }
}

// May run twice, as when the destructor follows an explicit call: joined threads are skipped and
// the desk is then empty. It must not be called from the reader or the timer, which would join
// itself.
void jobApprovals::finish() {
    {
        std::lock_guard lk(mu_);
        finished_ = true;
    }
    cv_.notify_all();
    stop_.cancel();
    if (reader_.joinable()) reader_.join();
    if (timer_.joinable()) timer_.join();
    // Done after both joins, so neither thread can still settle a request. No verdict goes into
    // box_ here, as the turn has ended.
    for (const auto& d : desk_.closeAll()) postWithdrawn(d, kJobEnded);
}

std::vector<std::string> jobApprovals::allowedForConversation() const {
    std::lock_guard lk(mu_);
    return allowed_;
}

bool jobApprovals::workUsedUp() const {
    std::lock_guard lk(mu_);
    return workUsedUp_;
}

}  // namespace korvane
