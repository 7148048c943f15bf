/*
 * Turns snapshots of the application state into the strings, flags and list indices that the
 * windows and the tray menu show, without a windowing call of its own. compactView and detailsView
 * each read one stateView through the same small helpers, and detailsView takes in trustView's
 * result as well. conversationView instead works from a conversation list, the conversation shown
 * and the answer still growing. Next to the texts go signatures, strings built from a list's
 * content so that two refreshes can be compared cheaply. Nothing is kept between calls, and the
 * time comes in as an argument except in turnAnswer, which reads the clock itself.
 */
#include "desktop/view_text.hpp"

#include "agents/agent_tools.hpp"
#include "app/state.hpp"
#include "app/trust/rules.hpp"
#include "base/json.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

const char* mark(const Detection& d) { return d.Found ? "✓" : "✗"; }

// The caller supplies the three wordings. Enrolment is tested first, so without a provider
// identity the answer is `none` whatever providerRunning says.
std::string providerWord(const stateView& in, const char* none, const char* running, const char* stopped) {
    if (!in.cfg.Provider) return none;
    return in.providerRunning ? running : stopped;
}

std::string num(int64_t v) { return std::to_string(v); }

// The first 8 bytes of an id, or the whole id when shorter.
std::string shortID(std::string_view id) { return std::string(id.substr(0, 8)); }

// "✓ <version>" for a found tool, "not found" otherwise.
std::string foundText(const Detection& d) { return d.Found ? "✓ " + d.Version : "not found"; }

// One text per detected tool, in the table's order.
template <class Text>
std::string toolsText(const AgentDetection& det, std::string_view between, Text text) {
    std::string out;
    // Tools and detections are matched by index alone, so det.tools needs an entry for every
    // detected tool, in the same order. The separator goes before each item but the first.
    for (size_t i = 0; i < detectedTools().size(); ++i)
        out += (i ? std::string(between) : "") + text(*detectedTools()[i], det.tools.at(i));
    return out;
}

// An identity for the identities line, its token masked.
std::string tokenText(const std::shared_ptr<const Client>& c) {
    // A null identity means this PC was not enrolled in that role. Only the start of the device id
    // and the masked token reach the screen.
    if (!c) return "not enrolled";
    return "device " + shortID(c->DeviceID) + ", token " + maskToken(c->DeviceToken);
}

std::string agentName(const std::string& agent) { return firstNonEmpty({agent, "home default"}); }

// "hh:mm" for a time of `now`'s day, the day "yyyy/mm/dd" for an older one.
std::string whenText(const Time& t, const Time& now) {
    if (t.isZero()) return "—";
    // The positions rely on a stamp that begins "yyyy/mm/dd hh:mm": characters 0 to 9 are the day,
    // 11 to 15 the time. Days are compared as text, so a time ten minutes ago but before midnight
    // already shows as a date.
    const std::string stamp = t.logStamp();
    if (stamp.substr(0, 10) == now.logStamp().substr(0, 10)) return stamp.substr(11, 5);
    return stamp.substr(0, 10);
}

// Tokens and cost are independent: either may be missing, and the dot goes in only when both are
// there. With neither the result is empty, which threadText uses to leave the part out. For
// example 12 in and 3 out, estimated and without a cost, gives "12 in / 3 out tokens (estimated)".
std::string usageText(const Usage& u) {
    std::string out;
    if (u.InputTokens || u.OutputTokens) {
        out = num(u.InputTokens) + " in / " + num(u.OutputTokens) + " out tokens";
        if (u.TokensEstimated) out += " (estimated)";
    }
    if (u.CostUSD > 0) out += std::string(out.empty() ? "" : " · ") + "$" + formatFixed(u.CostUSD, 4);
    return out;
}

// The order of the tests matters: an ended turn shows its stored result before live text is
// considered, so a leftover live answer can't replace the final one. A failed turn keeps whatever
// answer it had below the error.
std::string turnAnswer(const conversationTurn& t, bool last, const answerText& live, const homePresence& home) {
    if (t.status == jobStatus::done) return t.answer;
    if (t.status == jobStatus::failed) return "failed: " + t.error + (t.answer.empty() ? "" : "\n" + t.answer);
    // Live text belongs to one job, so it is shown only in the last turn and only when the job ids
    // match; otherwise the words of another conversation's answer could appear here.
    if (last && live.growing && live.job == t.jobID && !live.text.empty()) return live.text;
    if (t.status == jobStatus::running) return "working on it…";
    // Every status not handled above ends here and reads as waiting. The reason for the wait is
    // added only when queuedWhileAwayText has one to give.
    const std::string away = queuedWhileAwayText(home);
    return away.empty() ? "waiting for the home PC…" : away + " (" + presenceText(home, Time::now()) + ")";
}

std::string threadText(const conversation& c, const answerText& live, const homePresence& home) {
    std::string out;
    for (size_t i = 0; i < c.turns.size(); ++i) {
        const conversationTurn& t = c.turns[i];
        if (i) out += "\n\n";
        out += "Turn " + num(static_cast<int64_t>(i + 1)) + "  ·  " + t.askedAt.clock() + "  ·  " +
               std::string(jobStatusText(t.status));
        if (std::string used = usageText(t.used); !used.empty()) out += "  ·  " + used;
        out += "\nYou: " + t.question + "\nHome PC: " + turnAnswer(t, i + 1 == c.turns.size(), live, home);
    }
    // Converted once over the whole thread, since both the breaks added here and those inside
    // questions and answers may be bare line feeds.
    return withCRLF(out);
}

}  // namespace

compactTexts compactView(const stateView& in) {
    const AgentDetection& det = in.detection;
    compactTexts t;
    const stats& c = in.counters;
    t.status = providerWord(in, "Not enrolled (open Details)", "● Connected", "○ Disconnected") + "   ·   " +
               (in.cfg.Consumer ? "Client: enrolled" : "Client: not enrolled");
    t.meshAgents = "Mesh: " + firstNonEmpty({in.cfg.MeshID, "—"}) +
                   "\nAgents: " + toolsText(det, " · ", [](const agentTool& tool, const Detection& d) {
                       return std::string(tool.shortLabel) + " " + mark(d);
                   });
    // On a PC that is no client both fields stay empty, which is how the window knows there is
    // nothing to show.
    if (in.cfg.Consumer) {
        t.home = firstNonEmpty({presenceText(in.home, in.now), "home PC: asking the relay…"});
        // When the approvals could not be had, an empty list proves nothing, so the text says why
        // instead of showing none waiting.
        t.approvals = in.approvalsOK ? approvalsWaitingText(in.approvals.size()) : approvalsNeedRelayText;
    }
    t.counters = "Requests    sent " + num(c.Sent) + "  ·  received " + num(c.Received) + "\nRunning " +
                 num(c.Running) + "  ·  completed " + num(c.Completed) + "  ·  failed " + num(c.Failed) +
                 "\n\nTokens in      " + num(c.InputTokens) + "\nTokens out    " + num(c.OutputTokens) +
                 "\nTotal tokens  " + num(c.InputTokens + c.OutputTokens);
    if (c.CostUSD > 0) t.counters += "   ·   $" + formatFixed(c.CostUSD, 4);
    if (in.records.empty()) {
        t.last = "Last request: —";
    } else {
        const RequestRecord& r = in.records.front();
        // A question of this PC's stays "running" here until it ends, queued on the relay meanwhile.
        const bool waiting = r.Direction == "sent" && (r.Status == "queued" || r.Status == "running");
        // While a sent question waits, the reason for the wait takes the place of its status; an
        // empty reason lets firstNonEmpty fall back to r.Status.
        const std::string away = waiting ? queuedWhileAwayText(in.home) : "";
        t.last = "Last: [" + r.Backend + "] " + firstNonEmpty({away, r.Status}) + " — " + r.At.clock() + "\n" +
                 quote(r.PromptPreview);
    }
    t.connect = in.providerRunning ? "✓ Connected — Disconnect" : "Connect";
    // Follows enrolment only, while the label above follows the running state, so an enrolled but
    // stopped provider gives an enabled "Connect".
    t.connectEnabled = in.cfg.Provider != nullptr;
    return t;
}

std::string historySignature(const stats& c, const std::vector<RequestRecord>& records) {
    // Three records with 2 completed, 0 failed and 1 running give "3/2/0/1", followed by the front
    // record's status and job id. Those last two catch a new request or a change of state that
    // leaves the numbers alike.
    std::string sig = num(static_cast<int64_t>(records.size())) + "/" + num(c.Completed) + "/" + num(c.Failed) + "/" +
                      num(c.Running);
    if (!records.empty()) sig += records.front().Status + records.front().JobID;
    return sig;
}

detailsTexts detailsView(const stateView& in) {
    const AgentDetection& det = in.detection;
    detailsTexts t;
    const stats& c = in.counters;
    const std::string prov = providerWord(in, "Provider: not enrolled", "Provider: ● RUNNING", "Provider: stopped");
    const std::string client = in.cfg.Consumer ? "Client: enrolled (device " + shortID(in.cfg.Consumer->DeviceID) + ")"
                                               : "Client: not enrolled";
    t.status = prov + "    " + client + "    Mesh: " + firstNonEmpty({in.cfg.MeshID, "—"}) +
               "    Server: " + firstNonEmpty({in.cfg.Server, "—"});
    t.agents = "Agents on this PC:  " + toolsText(det, "   ·   ", [](const agentTool& tool, const Detection& d) {
                   return std::string(tool.label) + " " + foundText(d);
               });
    t.identities = "Identities (korvane device tokens, masked):  provider " + tokenText(in.cfg.Provider) +
                   "   ·   client " + tokenText(in.cfg.Consumer);
    if (in.cfg.AllowUnsealed) t.identities += "   ·   ⚠ unsealed prompts allowed (allow_unsealed)";
    t.provider = prov + "   ·   work folder: " + firstNonEmpty({in.cfg.WorkDir, "—"}) +
                 "   ·   default agent: " + in.cfg.DefaultBackend;
    t.requests = "Requests:  sent " + num(c.Sent) + "   ·   received " + num(c.Received) + "   ·   running " +
                 num(c.Running) + "   ·   completed " + num(c.Completed) + "   ·   failed " + num(c.Failed);
    // The bracket opened here is closed only after the optional estimate and cost have been added,
    // so anything new for it must go before that last append.
    t.tokens = "Tokens:  input " + num(c.InputTokens) + "   ·   output " + num(c.OutputTokens) + "   ·   total " +
               num(c.InputTokens + c.OutputTokens) + "      (prompt " + num(c.PromptChars) + " chars · answer " +
               num(c.OutputChars) + " chars";
    if (c.EstimatedTokens >= 1) t.tokens += " · " + num(c.EstimatedTokens) + " estimated";
    if (c.CostUSD > 0) t.tokens += " · $" + formatFixed(c.CostUSD, 4);
    t.tokens += ")";
    if (in.cfg.Consumer) t.home = firstNonEmpty({presenceText(in.home, in.now), "home PC: asking the relay…"});
    t.resumeProvider = in.cfg.ResumeProvider;
    t.startWithSystem = in.startWithSystem;
    t.codexOutsideGit = in.cfg.CodexOutsideGit;
    const bool hasProvider = in.cfg.Provider != nullptr;
    // Start needs a stopped provider and stop a running one, so the two buttons are not enabled
    // together.
    t.startEnabled = hasProvider && !in.providerRunning;
    t.stopEnabled = in.providerRunning;
    t.askEnabled = in.cfg.Consumer != nullptr;
    t.enrolEnabled = !in.enrolling;
    t.homeSettingsEnabled = hasProvider;
    // The enum's value serves directly as the list index, so permissionMode and the mode list must
    // keep the same order.
    t.ceilingIndex = static_cast<int>(modeCeiling(in.cfg));
    const int64_t minutes = approvalTimeout(in.cfg).count();
    // waitChoices includes the current value even when it is not a usual one, so the loop below
    // finds an entry to select. waitItems is filled in step with waitMinutes, so one index fits
    // both.
    t.waitMinutes = waitChoices(minutes);
    for (size_t i = 0; i < t.waitMinutes.size(); ++i) {
        if (t.waitMinutes[i] == minutes) t.waitIndex = static_cast<int>(i);
        t.waitItems.push_back(minutesText(t.waitMinutes[i]));
    }
    t.trust = trustView(in.trust);
    t.histSig = historySignature(c, in.records);
    for (size_t i = 0; i < in.logs.size(); ++i) {
        if (i) t.logText += "\r\n";
        t.logText += in.logs[i];
    }
    return t;
}

// The two halves are independent: a PC that is both home and client fills both, and one that is
// neither gets the defaults.
trustTexts trustView(const trustFacts& f) {
    trustTexts t;
    if (f.home) {
        const homeTrustFacts& h = *f.home;
        t.provider = true;
        if (!h.homeCode.empty()) t.homeCode = "Safety code of this home PC: " + h.homeCode;
        // A problem outranks the verified state, so the list is not called verified while
        // something is wrong with it.
        t.clientsState = !h.problem.empty() ? h.problem : h.clientsVerified ? "clients verified" : clientsNotVerified;
        t.requireTrusted = h.requireTrusted;
        t.inviteOpen = h.openInvites > 0;
        for (const trustedClientFacts& c : h.clients) {
            // The code first, at the same place on every row, and the name in
            // quotes: whatever a client calls itself stays apart from its code.
            // A web client's code comes from the relay (docs/security.md), so it is told apart.
            std::string line = c.code + " · " + quote(c.name) + (c.platform == webPlatform ? " · web client" : "") +
                               " · added " + c.added.rfc3339().substr(0, 10);
            // The key is part of the signature though not of the line, so a client that returns
            // under the same name with another key still counts as a change. This must come before
            // the move below, which empties `line`.
            t.clientsSig += line + "\t" + c.key + "\n";
            t.clients.push_back(std::move(line));
            t.keys.push_back(c.key);
        }
    }
    if (f.client) {
        const clientTrustFacts& c = *f.client;
        // A changed key is reported ahead of the pin state; otherwise the usual code line would
        // hide it.
        if (c.homeKeyChanged) {
            t.pinned = homeKeyChanged;
        } else if (!c.homePinned) {
            t.pinned = "Home PC not pinned: enrol this client with an invite from the home PC to verify it";
        } else {
            t.pinned = "Home PC code: " + c.pinnedHomeCode + "  ·  " +
                       (c.homeIntroduced ? "confirmed" : "waiting for the home PC") +
                       "  ·  this PC's code: " + c.clientCode;
        }
    }
    return t;
}

std::string inviteFieldText(const Result<inviteMade>& made) {
    return made ? made->text : "no invite: " + made.error().message();
}

std::string withCRLF(std::string_view text) {
    std::string out;
    // Room for one added carriage return per 16 characters: 160 characters reserve 170. It only
    // saves reallocations, as the string still grows when there are more breaks.
    out.reserve(text.size() + text.size() / 16);
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a line feed without a carriage return before it gets one, so "a\nb\r\nc" becomes
        // "a\r\nb\r\nc" and converting twice changes nothing. The test for i == 0 keeps the look
        // back inside the text.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string recordDetailsText(const RequestRecord& r) { return withCRLF(jsonIndent(toJson(r))); }

// The ids must differ from each other, because the tray finds the chosen item, and the text it
// logs, by id. The toggle item tests running before hasProvider, as toggleActionFor does, so the
// label matches what the choice will do.
std::vector<menuItem> trayMenuItems(const stats& c, bool running, bool hasProvider) {
    std::vector<menuItem> items{{controlId::trayOpen, false, "Open korvane"}};
    if (running)
        items.push_back(
            {controlId::trayToggle, true, "Connected   (sent " + num(c.Sent) + " · received " + num(c.Received) + ")"});
    else if (hasProvider) items.push_back({controlId::trayToggle, false, "Connect"});
    else items.push_back({controlId::trayToggle, false, "Connect (enrol in Details first)"});
    items.push_back({controlId::trayExit, false, "Exit"});
    return items;
}

toggleAction toggleActionFor(bool running, bool hasProvider) {
    if (running) return toggleAction::stop;
    return hasProvider ? toggleAction::start : toggleAction::enrolFirst;
}

// Only index 1 is the consumer; any other value, a negative "nothing selected" included, gives the
// provider.
std::string enrollRoleFor(long index) { return index == 1 ? "consumer" : "provider"; }

// The reverse of agentName, which shows an empty agent as "home default". Both spell the words
// out, so they have to change together.
std::string askBackendName(std::string_view item) { return item == "home default" ? "" : std::string(item); }

std::optional<std::string> finishedJobText(const Job& job) {
    if (job.Status == jobStatus::done) return job.Output;
    if (job.Status == jobStatus::failed) return "Job failed: " + job.Error + "\n" + job.Output;
    return std::nullopt;
}

std::optional<std::string> askBoxText(const Job& job, std::string_view transcript) {
    // This tests whether there is a text, not whether it has characters: a job that finished with
    // empty output returns an empty string, not "nothing yet". Line breaks are passed on as they
    // came, without withCRLF.
    if (auto text = finishedJobText(job)) return text;
    if (transcript.empty()) return std::nullopt;
    return "job " + job.ID + " " + std::string(jobStatusText(job.Status)) + "\n" + std::string(transcript);
}

conversationTexts conversationView(const std::vector<conversationSummary>& list,
                                   const std::optional<conversation>& shown, const answerText& live, const Time& now,
                                   const homePresence& home) {
    conversationTexts t;
    for (const conversationSummary& s : list) {
        std::string line = s.head.title + "  —  " + agentName(s.head.agent) + " · " + whenText(s.head.updatedAt, now);
        // An ended or unknown status is left out, so only conversations with work still open carry
        // one on their line.
        if (s.lastStatus != jobStatus::unknown && !hasEnded(s.lastStatus))
            line += " · " + std::string(jobStatusText(s.lastStatus));
        // Read before the line is appended, when the count so far equals the index this line will
        // get. If the shown conversation is not in the list, selected stays -1.
        if (shown && s.head.id == shown->id) t.selected = static_cast<int>(t.lines.size());
        // The id goes in as well as the line, so two conversations that read the same still
        // differ, and a change of order changes the signature.
        t.listSig += s.head.id + "\t" + line + "\n";
        t.lines.push_back(std::move(line));
        t.ids.push_back(s.head.id);
    }
    // The list is already filled at this point; the early return leaves the mode choice and the
    // new-conversation fields at their defaults.
    if (!shown) {
        t.heading = "New conversation: your next question starts one, with the agent and folder chosen below";
        t.thread = noConversationHint;
        return t;
    }
    const size_t n = shown->turns.size();
    t.heading = shown->title + "   ·   " + agentName(shown->agent) + "   ·   " +
                firstNonEmpty({shown->folder, "home work folder"}) + "   ·   " + num(static_cast<int64_t>(n)) +
                (n == 1 ? " turn" : " turns");
    if (!shown->session.empty()) t.heading += "   ·   session kept";
    // A conversation of an older korvane kept no mode: its next question asks in the default.
    const permissionMode mode = modeFromName(shown->mode).value_or(permissionMode::ask);
    t.heading += "   ·   " + std::string(modeText(mode));
    t.modeIndex = static_cast<int>(mode);
    t.thread = threadText(*shown, live, home);
    t.newFieldsEnabled = false;
    // The check on n guards back(), which must not be called on a conversation without turns.
    if (n && !hasEnded(shown->turns.back().status)) t.unfinishedJob = shown->turns.back().jobID;
    return t;
}

}  // namespace korvane
