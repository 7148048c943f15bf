#include "app/core/stats.hpp"

#include "base/json_table.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/utf8.hpp"

namespace korvane {

namespace {

constexpr size_t previewRunes = 90;
constexpr auto omit = whenEmpty::omit;

constexpr jsonField<stats> statsFields[] = {
    field<&stats::Sent>("sent"),
    field<&stats::Received>("received"),
    field<&stats::Completed>("completed"),
    field<&stats::Failed>("failed"),
    field<&stats::Running>("running"),
    field<&stats::InputTokens>("input_tokens"),
    field<&stats::OutputTokens>("output_tokens"),
    field<&stats::EstimatedTokens>("estimated_tokens"),
    field<&stats::CostUSD>("cost_usd"),
    field<&stats::PromptChars>("prompt_chars"),
    field<&stats::OutputChars>("output_chars"),
};

// The history always shows both counts and whether they are estimates.
constexpr jsonField<RequestRecord> requestRecordFields[] = {
    field<&RequestRecord::At>("at"),
    field<&RequestRecord::Direction>("direction"),
    field<&RequestRecord::JobID>("job_id"),
    field<&RequestRecord::Backend>("backend"),
    field<&RequestRecord::PromptPreview>("prompt_preview"),
    field<&RequestRecord::Cwd>("cwd", omit),
    field<&RequestRecord::Status>("status"),
    field<&RequestRecord::Duration>("duration_ms"),  // nanoseconds, as the API always sent
    field<&RequestRecord::Used, &Usage::InputTokens>("input_tokens"),
    field<&RequestRecord::Used, &Usage::OutputTokens>("output_tokens"),
    field<&RequestRecord::Used, &Usage::TokensEstimated>("tokens_estimated"),
    field<&RequestRecord::Used, &Usage::CostUSD>("cost_usd", omit),
    field<&RequestRecord::PromptChars>("prompt_chars"),
    field<&RequestRecord::OutputChars>("output_chars"),
    field<&RequestRecord::Error>("error", omit),
};

}  // namespace

std::shared_ptr<RequestRecord> statsStore::begin(const std::string& dir, const std::string& jobID,
                                                 const std::string& backend, const std::string& prompt,
                                                 const std::string& cwd) {
    auto rec = std::make_shared<RequestRecord>();
    rec->At = Time::now();
    rec->Direction = dir;
    rec->JobID = jobID;
    rec->Backend = backend;
    rec->Cwd = cwd;
    rec->Status = "running";
    size_t chars = runeCount(prompt);
    rec->PromptChars = static_cast<int64_t>(chars);
    rec->PromptPreview = shortened(prompt, previewRunes);
    rec->Used.InputTokens = estimateTokens(prompt);
    rec->Used.TokensEstimated = true;

    std::lock_guard lk(mu);
    if (dir == "sent") ++totals.Sent;
    else ++totals.Received;
    ++inFlight;
    totals.Running = inFlight;
    totals.PromptChars += rec->PromptChars;
    records.push_back(rec);
    if (records.size() > maxRecords) records.erase(records.begin(), records.end() - maxRecords);
    text.reset();
    return rec;
}

void statsStore::finish(const std::shared_ptr<RequestRecord>& rec, const RunResult& res,
                        const std::optional<Error>& runErr, std::chrono::steady_clock::time_point started) {
    if (!rec) return;
    auto elapsed = std::chrono::steady_clock::now() - started;
    int64_t outChars = static_cast<int64_t>(runeCount(res.Text));

    std::lock_guard lk(mu);
    text.reset();
    RequestRecord& r = *rec;
    r.Duration = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed);
    r.OutputChars = outChars;
    // The prompt's estimate from begin stands unless the run counted it.
    const int64_t estimatedInput = r.Used.InputTokens;
    r.Used = res.Used;
    if (r.Used.InputTokens <= 0) r.Used.InputTokens = estimatedInput;

    // Running mirrors the requests in flight, which reset leaves alone, so a
    // request begun before a reset and finished after it takes back only the
    // one it added and Running never drops below zero. Its tokens, characters,
    // cost and outcome go to the fresh counters: the work ended after the reset.
    if (inFlight > 0) --inFlight;
    totals.Running = inFlight;
    totals.OutputChars += r.OutputChars;
    totals.InputTokens += r.Used.InputTokens;
    totals.OutputTokens += r.Used.OutputTokens;
    if (r.Used.TokensEstimated) totals.EstimatedTokens += r.Used.InputTokens + r.Used.OutputTokens;
    totals.CostUSD += r.Used.CostUSD;

    if (runErr) {
        r.Status = "failed";
        r.Error = runErr->message();
        ++totals.Failed;
    } else {
        r.Status = "done";
        ++totals.Completed;
    }
}

void statsStore::reset() {
    std::lock_guard lk(mu);
    totals = stats{};
    totals.Running = inFlight;
    records.clear();
    text.reset();
}

std::pair<stats, std::vector<RequestRecord>> statsStore::snapshot() const {
    std::pair<stats, std::vector<RequestRecord>> out;
    out.second.reserve(maxRecords);
    std::lock_guard lk(mu);
    out.first = totals;
    for (auto it = records.rbegin(); it != records.rend(); ++it) out.second.push_back(**it);
    return out;
}

std::shared_ptr<const statsStore::jsonText> statsStore::snapshotJSON() const {
    std::lock_guard lk(mu);
    // Written under the lock: readers that arrive meanwhile wait for this text
    // instead of each writing their own, and a change cannot slip in between.
    if (text) return text;
    auto t = std::make_shared<jsonText>();
    t->totals = jsonCompact(toJson(totals));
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
    s += std::string_view(JobID).substr(0, 8);
    s += "  ";
    s += Status;
    s += "  tokens in ";
    s += std::to_string(Used.InputTokens);
    s += " / out ";
    s += std::to_string(Used.OutputTokens);
    if (Used.TokensEstimated) s += " (est.)";
    if (Used.CostUSD > 0) {
        s += " $";
        s += formatFixed(Used.CostUSD, 4);
    }
    s += "  ";
    s += formatFixed(std::chrono::duration<double>(Duration).count(), 1);
    s += "s  ";
    s += quote(PromptPreview);
    return s;
}

Json toJson(const stats& s) { return writeFields(statsFields, s); }
Json toJson(const RequestRecord& r) { return writeFields(requestRecordFields, r); }

}  // namespace korvane
