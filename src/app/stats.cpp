/*
 * Keeps the running totals and a bounded history of requests, and renders both for the faces.
 * begin enters a record and hands it to the caller, who gives it back to finish when the work
 * ends; both keep the same object, so its later fields are written under the lock. inFlight counts
 * the open requests apart from the totals and survives a reset. The JSON text is built on demand
 * and kept until begin, finish or reset drops it.
 */
#include "app/stats.hpp"

#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace korvane {

namespace {

// A prompt of 90 runes is kept whole; one of 91 becomes its first 90 and an ellipsis.
constexpr size_t previewRunes = 90;

}  // namespace

// The record is filled before the lock is taken, since nobody else can reach it yet. Its estimated
// input tokens stay out of the totals until finish, which adds the final figure once.
std::shared_ptr<RequestRecord> statsStore::begin(const std::string& dir, const std::string& jobID,
                                                 const std::string& backend,
                                                 const std::string& prompt, const std::string& cwd) {
    auto rec = std::make_shared<RequestRecord>();
    rec->At = Time::now();
    rec->Direction = dir;
    rec->JobID = jobID;
    rec->Backend = backend;
    rec->Cwd = cwd;
    rec->Status = "running";
    size_t chars = runeCount(prompt);
    rec->PromptChars = static_cast<int64_t>(chars);
    rec->PromptPreview = chars > previewRunes ? firstRunes(prompt, previewRunes) + "\u2026" : prompt;
    rec->InputTokens = estimateTokens(prompt);
    rec->Estimated = true;

    std::lock_guard lk(mu);
    if (dir == "sent")
        ++totals.Sent;
    else
        ++totals.Received;
    ++inFlight;
    totals.Running = inFlight;
    totals.PromptChars += rec->PromptChars;
    records.push_back(rec);
    // The oldest records stand at the front and go first. One that is dropped while its request
    // still runs lives on through the caller's pointer, and finish still counts it in the totals.
    if (records.size() > maxRecords) records.erase(records.begin(), records.end() - maxRecords);
    text.reset();
    return rec;
}

// Meant to be called once for a record from begin: a second call would add its figures to the
// totals again. A null record is ignored.
void statsStore::finish(const std::shared_ptr<RequestRecord>& rec, const RunResult& res,
                        const std::optional<Error>& runErr,
                        std::chrono::steady_clock::time_point started) {
    if (!rec) return;
    auto elapsed = std::chrono::steady_clock::now() - started;
    int64_t outChars = static_cast<int64_t>(runeCount(res.Text));

    std::lock_guard lk(mu);
    text.reset();
    RequestRecord& r = *rec;
    r.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    r.OutputChars = outChars;
    // A backend that reports no input count leaves the estimate from begin in place. With 120
    // estimated, a reported 0 keeps 120 and a reported 95 replaces it.
    if (res.InputTokens > 0) r.InputTokens = res.InputTokens;
    r.OutputTokens = res.OutputTokens;
    r.Estimated = res.TokensEstimated;
    r.CostUSD = res.CostUSD;

    // Running mirrors the requests in flight, which reset leaves alone, so a
    // request begun before a reset and finished after it takes back only the
    // one it added and Running never drops below zero. Its tokens, characters,
    // cost and outcome go to the fresh counters: the work ended after the reset.
    if (inFlight > 0) --inFlight;
    totals.Running = inFlight;
    totals.OutputChars += r.OutputChars;
    totals.InputTokens += r.InputTokens;
    totals.OutputTokens += r.OutputTokens;
    // Input and output go in together under the one flag, so 95 in and 40 out add 135 when the
    // result is marked as estimated, and nothing otherwise.
    if (r.Estimated) totals.EstimatedTokens += r.InputTokens + r.OutputTokens;
    totals.CostUSD += r.CostUSD;

    // By now the tokens, characters and cost have been added, so a failed run counts for what it
    // used as well.
    if (runErr) {
        r.Status = "failed";
        r.Error = runErr->message();
        ++totals.Failed;
    } else {
        r.Status = "done";
        ++totals.Completed;
    }
}

// With one request open, Running is 1 after the reset and 0 once it finishes; Completed or Failed
// then becomes 1 while Sent and Received are still 0. The open request's record leaves the history
// for good.
void statsStore::reset() {
    std::lock_guard lk(mu);
    totals = stats{};
    totals.Running = inFlight;
    records.clear();
    text.reset();
}

// Copies the records themselves, not the pointers, so a later finish cannot alter what the reader
// holds. The room is reserved before locking to keep the allocation out of the locked part.
std::pair<stats, std::vector<RequestRecord>> statsStore::snapshot() const {
    std::pair<stats, std::vector<RequestRecord>> out;
    out.second.reserve(maxRecords);
    std::lock_guard lk(mu);
    out.first = totals;
    for (auto it = records.rbegin(); it != records.rend(); ++it) out.second.push_back(**it);
    return out;
}

// Readers share one immutable text. Dropping it on a change only lets go of the store's own
// pointer, so a reader that still holds the older text can finish with it.
std::shared_ptr<const statsStore::jsonText> statsStore::snapshotJSON() const {
    std::lock_guard lk(mu);
    // Written under the lock: readers that arrive meanwhile wait for this text
    // instead of each writing their own, and a change cannot slip in between.
    if (text) return text;
    auto t = std::make_shared<jsonText>();
    t->totals = jsonCompact(toJson(totals));
    // 480 bytes a record is only a guess at the size that spares regrowth; longer records still
    // fit.
    t->records.reserve(records.size() * 480 + 2);
    t->records += '[';
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it != records.rbegin()) t->records += ',';
        t->records += jsonCompact(toJson(**it));
    }
    t->records += ']';
    text = std::move(t);
    return text;
}

std::string RequestRecord::line() const {
    // Built by appending into one buffer: the details window formats the whole
    // history on every refresh.
    std::string s;
    s.reserve(96 + Backend.size() + Status.size() + PromptPreview.size() * 2);
    s += At.clock();
    s += Direction == "received" ? "  \u2190 RECEIVED  [" : "  \u2192 SENT  [";
    s += Backend;
    s += "]  ";
    // A view is cut here because substr on it copies nothing, and an id shorter than eight
    // characters is shown whole.
    s += std::string_view(JobID).substr(0, 8);
    s += "  ";
    s += Status;
    s += "  tokens in ";
    s += std::to_string(InputTokens);
    s += " / out ";
    s += std::to_string(OutputTokens);
    if (Estimated) s += " (est.)";
    if (CostUSD > 0) {
        s += " $";
        s += formatFixed(CostUSD, 4);
    }
    s += "  ";
    s += formatFixed(std::chrono::duration<double>(Duration).count(), 1);
    s += "s  ";
    s += quote(PromptPreview);
    return s;
}

Json toJson(const stats& s) {
    Json j = Json::object();
    j["sent"] = s.Sent;
    j["received"] = s.Received;
    j["completed"] = s.Completed;
    j["failed"] = s.Failed;
    j["running"] = s.Running;
    j["input_tokens"] = s.InputTokens;
    j["output_tokens"] = s.OutputTokens;
    j["estimated_tokens"] = s.EstimatedTokens;
    j["cost_usd"] = s.CostUSD;
    j["prompt_chars"] = s.PromptChars;
    j["output_chars"] = s.OutputChars;
    return j;
}

Json toJson(const RequestRecord& r) {
    Json j = Json::object();
    j["at"] = r.At.rfc3339();
    j["direction"] = r.Direction;
    j["job_id"] = r.JobID;
    j["backend"] = r.Backend;
    j["prompt_preview"] = r.PromptPreview;
    if (!r.Cwd.empty()) j["cwd"] = r.Cwd;
    j["status"] = r.Status;
    j["duration_ms"] = static_cast<int64_t>(r.Duration.count());  // nanoseconds, as the API always sent
    j["input_tokens"] = r.InputTokens;
    j["output_tokens"] = r.OutputTokens;
    j["tokens_estimated"] = r.Estimated;
    if (r.CostUSD != 0) j["cost_usd"] = r.CostUSD;
    j["prompt_chars"] = r.PromptChars;
    j["output_chars"] = r.OutputChars;
    if (!r.Error.empty()) j["error"] = r.Error;
    return j;
}

}  // namespace korvane
