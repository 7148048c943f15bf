/*
 * Checks the store that counts requests and the records it hands out. A record comes from begin as
 * running, finish writes the outcome into that same record and into the totals, and snapshot
 * returns totals and history by value. The tests keep the pointer from begin, because finish needs
 * it to settle the right request. Direction and prompt characters count at begin, tokens, cost and
 * outcome only at finish. Other tests pin the log line and the JSON to the exact text, key order
 * included, and the last one runs begin, finish and snapshot from several threads at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/core/stats.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Appends the whole string each time, so a character of several UTF-8 bytes is repeated intact,
// which the (count, char) constructor of std::string cannot do.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// A run as finish takes it. An `in` of 0 means that no input count was reported, and finish then
// keeps the estimate made by begin.
RunResult result(int64_t in, int64_t out, bool estimated, double cost = 0, std::string text = "") {
    RunResult r;
    r.Text = std::move(text);
    r.Used.InputTokens = in;
    r.Used.OutputTokens = out;
    r.Used.TokensEstimated = estimated;
    r.Used.CostUSD = cost;
    return r;
}

// Preview and counts go by code points, not bytes: 91 emoji are 364 bytes but count 91, and the
// cut falls after the 90th, never inside a character.
TEST(StatsBegin, PreviewCountsAndEstimate) {
    const std::string ellipsis = "\u2026";
    struct Case {
        const char* name;
        std::string prompt;
        std::string preview;
        // Both describe the whole prompt, not the cut preview. The estimate is a quarter of the
        // characters, rounded up: 5 gives 2, 90 gives 23, 95 gives 24, and an empty prompt gives
        // 0.
        int64_t chars, tokens;
    } cases[] = {
        {"empty", "", "", 0, 0},
        {"one char", "a", "a", 1, 1},
        {"four chars", "abcd", "abcd", 4, 1},
        {"five chars", "abcde", "abcde", 5, 2},
        {"line breaks kept, nothing trimmed", " a\nb\t", " a\nb\t", 5, 2},
        {"exactly 90", repeat("x", 90), repeat("x", 90), 90, 23},
        {"91 cut to 90 and an ellipsis", repeat("x", 90) + "y", repeat("x", 90) + ellipsis, 91, 23},
        {"astral characters count one", repeat("\U0001F600", 91), repeat("\U0001F600", 90) + ellipsis, 91, 23},
        {"90 astral kept whole", repeat("\U0001F600", 90), repeat("\U0001F600", 90), 90, 23},
        {"mixed widths", repeat("\u00e9", 45) + repeat("\u4e2d", 50),
         repeat("\u00e9", 45) + repeat("\u4e2d", 45) + ellipsis, 95, 24},
    };
    // One store serves all cases, so that the totals below can be checked as sums over them.
    statsStore st;
    int64_t chars = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rec = st.begin("received", "job", "claude", c.prompt, "");
        EXPECT_EQ(rec->PromptPreview, c.preview);
        EXPECT_EQ(rec->PromptChars, c.chars);
        EXPECT_EQ(rec->Used.InputTokens, c.tokens);
        EXPECT_TRUE(rec->Used.TokensEstimated);
        EXPECT_EQ(rec->Status, "running");
        EXPECT_EQ(rec->Used.OutputTokens, 0);
        EXPECT_EQ(rec->Duration.count(), 0);
        chars += c.chars;
    }
    auto [totals, recs] = st.snapshot();
    EXPECT_EQ(totals.PromptChars, chars);
    EXPECT_EQ(totals.InputTokens, 0);  // nothing counts before finish
    // No case is finished, so each one is still running.
    EXPECT_EQ(totals.Running, static_cast<int64_t>(std::size(cases)));
}

TEST(StatsBegin, DirectionCounting) {
    statsStore st;
    // Only the exact word "sent" counts as sent. "Sent", "" and "other" fall to received along
    // with "received" itself, which makes 2 and 4.
    for (const char* dir : {"sent", "received", "Sent", "", "other", "sent"}) st.begin(dir, "j", "b", "p", "");
    auto [totals, recs] = st.snapshot();
    EXPECT_EQ(totals.Sent, 2);
    EXPECT_EQ(totals.Received, 4);
    EXPECT_EQ(totals.Running, 6);
}

TEST(StatsStore, KeepsThe200NewestNewestFirst) {
    statsStore st;
    // The loop runs from 0 to 200, that is 201 requests, one more than the history holds, so job-0
    // is the one dropped.
    for (int i = 0; i <= 200; ++i) st.begin("sent", "job-" + std::to_string(i), "mock", "p", "");
    auto [totals, recs] = st.snapshot();
    ASSERT_EQ(recs.size(), 200u);
    EXPECT_EQ(recs.front().JobID, "job-200");
    EXPECT_EQ(recs.back().JobID, "job-1");
    for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].JobID, "job-" + std::to_string(200 - i));
    // The totals go on counting a request after its record has left the history.
    EXPECT_EQ(totals.Sent, 201);
    EXPECT_EQ(totals.Running, 201);
}

TEST(StatsStore, FreshSnapshotIsZeroAndEmpty) {
    statsStore st;
    auto [totals, recs] = st.snapshot();
    EXPECT_TRUE(recs.empty());
    // The totals write their zeros out, cost_usd too, while a record's JSON leaves out a cost of
    // zero.
    EXPECT_EQ(jsonCompact(toJson(totals)),
              R"({"sent":0,"received":0,"completed":0,"failed":0,"running":0,"input_tokens":0,)"
              R"("output_tokens":0,"estimated_tokens":0,"cost_usd":0,"prompt_chars":0,"output_chars":0})");
}

TEST(StatsFinish, TokensCostAndOutcome) {
    statsStore st;
    // A start set back by 1500ms gives a known lower bound for the duration without sleeping. The
    // check is "at least", since some time passes before finish reads the clock.
    const auto started = Clock::now() - 1500ms;

    // Reported input count replaces the estimate; not estimated: EstimatedTokens untouched.
    auto a = st.begin("received", "a", "claude", "hello", "");  // estimate 2
    // The text is 8 characters but 9 bytes, as the accented letter takes two, so OutputChars shows
    // that characters are counted.
    st.finish(a, result(500, 40, false, 0.5, "answer \u00e9"), std::nullopt, started);
    EXPECT_EQ(a->Used.InputTokens, 500);
    EXPECT_EQ(a->Used.OutputTokens, 40);
    EXPECT_FALSE(a->Used.TokensEstimated);
    EXPECT_EQ(a->Status, "done");
    EXPECT_EQ(a->OutputChars, 8);
    EXPECT_GE(a->Duration, 1500ms);

    // Input 0 keeps the estimate from begin; estimated counts add to EstimatedTokens.
    auto b = st.begin("sent", "b", "codex", "hello", "");
    st.finish(b, result(0, 7, true), std::nullopt, Clock::now());
    EXPECT_EQ(b->Used.InputTokens, 2);
    EXPECT_TRUE(b->Used.TokensEstimated);

    // A failed request still adds its tokens, characters and cost.
    auto c = st.begin("received", "c", "agy", "abc", "/w");  // estimate 1
    // The error only decides the status and the message. The tokens, cost and text of the result
    // are counted as for a finished run.
    st.finish(c, result(0, 3, true, 0.25, "partial"), Error::wrap("/bin/agy exited: %w", Error("exit status 1")),
              Clock::now());
    EXPECT_EQ(c->Status, "failed");
    EXPECT_EQ(c->Error, "/bin/agy exited: exit status 1");

    auto [t, recs] = st.snapshot();
    EXPECT_EQ(t.Completed, 2);
    EXPECT_EQ(t.Failed, 1);
    EXPECT_EQ(t.Running, 0);
    EXPECT_EQ(t.InputTokens, 500 + 2 + 1);
    EXPECT_EQ(t.OutputTokens, 40 + 7 + 3);
    // Only b and c are estimated: 2 + 7 and 1 + 3 make 13. The 540 reported tokens of a stay out
    // of this sum, though they are in the two totals above.
    EXPECT_EQ(t.EstimatedTokens, (2 + 7) + (1 + 3));
    EXPECT_DOUBLE_EQ(t.CostUSD, 0.75);
    EXPECT_EQ(t.PromptChars, 5 + 5 + 3);
    EXPECT_EQ(t.OutputChars, 8 + 0 + 7);
    ASSERT_EQ(recs.size(), 3u);
    // The newest record comes first, so index 0 is c, the failed one.
    EXPECT_EQ(recs[0].Status, "failed");
}

TEST(StatsFinish, RecordOutsideTheHistoryStillCounts) {
    statsStore st;
    auto first = st.begin("sent", "old", "mock", "p", "");
    // 200 newer requests push the first one out of the history. Its pointer still works, and
    // finish must not depend on finding the record there.
    for (int i = 0; i < 200; ++i) st.begin("sent", "n", "mock", "p", "");
    st.finish(first, result(3, 4, false), std::nullopt, Clock::now());
    auto [t, recs] = st.snapshot();
    EXPECT_EQ(first->Status, "done");
    EXPECT_EQ(t.Completed, 1);
    // 201 were begun and one is finished.
    EXPECT_EQ(t.Running, 200);
    EXPECT_EQ(t.InputTokens, 3);
    for (const auto& r : recs) EXPECT_EQ(r.JobID, "n");
}

TEST(StatsStore, SnapshotIsACopy) {
    statsStore st;
    auto rec = st.begin("sent", "j", "mock", "p", "");
    auto [before, recs] = st.snapshot();
    // Finishing changes the stored record, not the snapshot taken before it. Readers can therefore
    // use a snapshot while requests go on.
    st.finish(rec, result(1, 1, false), std::nullopt, Clock::now());
    EXPECT_EQ(recs[0].Status, "running");
    EXPECT_EQ(before.Completed, 0);
    EXPECT_EQ(st.snapshot().second[0].Status, "done");
}

// A reset clears the history and the counters but not Running. Were it cleared too, finishing a
// request begun before the reset would take it to -1.
TEST(StatsReset, KeepsRequestsInFlightInRunning) {
    statsStore st;
    auto done = st.begin("sent", "a", "mock", "hello", "");
    auto inFlight = st.begin("received", "b", "mock", "hello", "");
    st.finish(done, result(1, 1, false), std::nullopt, Clock::now());

    st.reset();
    auto [t, recs] = st.snapshot();
    EXPECT_TRUE(recs.empty());
    EXPECT_EQ(t.Running, 1);
    // One sum stands for six counters: none of them goes below zero, so a sum of zero means that
    // each is zero.
    EXPECT_EQ(t.Sent + t.Received + t.Completed + t.Failed + t.InputTokens + t.PromptChars, 0);

    // Finished after the reset: Running back to 0, its outcome lands in the fresh counters,
    // and the record stays out of the cleared history.
    st.finish(inFlight, result(0, 4, true, 0, "done!"), std::nullopt, Clock::now());
    // Assigns to the names bound above, as a second `auto [t, recs]` in the same scope would not
    // compile.
    std::tie(t, recs) = st.snapshot();
    EXPECT_EQ(t.Running, 0);
    EXPECT_EQ(t.Completed, 1);
    EXPECT_EQ(t.OutputTokens, 4);
    EXPECT_EQ(t.OutputChars, 5);
    EXPECT_TRUE(recs.empty());

    // Repeated resets around one request never drive Running below zero.
    auto c = st.begin("sent", "c", "mock", "p", "");
    st.reset();
    st.reset();
    EXPECT_EQ(st.snapshot().first.Running, 1);
    st.finish(c, result(0, 0, true), Error("boom"), Clock::now());
    std::tie(t, recs) = st.snapshot();
    EXPECT_EQ(t.Running, 0);
    EXPECT_EQ(t.Failed, 1);
    // A new request takes Running from 0 to 1, so the two resets left no hidden debt behind.
    auto d = st.begin("sent", "d", "mock", "p", "");
    EXPECT_EQ(st.snapshot().first.Running, 1);
    st.finish(d, result(0, 0, true), std::nullopt, Clock::now());
    EXPECT_EQ(st.snapshot().first.Running, 0);
}

TEST(RequestRecordLine, Formats) {
    RequestRecord r;
    r.At = Time::now();
    r.Backend = "claude";
    // Holds a quote, a line break, a backslash, a valid two-byte character, a tab, a control byte
    // and a byte that is not valid UTF-8.
    r.PromptPreview = "say \"hi\"\nnow \\ caf\u00e9\t\x01\xff";
    // The accented letter stays as it is, and the line break and tab become \n and \t. The control
    // byte and the invalid byte become \x01 and \xff, so the record stays on one line of the log.
    const std::string quoted = "\"say \\\"hi\\\"\\nnow \\\\ caf\u00e9\\t\\x01\\xff\"";
    struct Case {
        const char* name;
        std::string direction, jobID, status;
        int64_t in, out;
        bool estimated;
        double cost;
        std::chrono::nanoseconds duration;
        std::string want;  // after the clock
    } cases[] = {
        {"running", "received", "0123456789abcdef", "running", 3, 0, true, 0, 0ns,
         "  \u2190 RECEIVED  [claude]  01234567  running  tokens in 3 / out 0 (est.)  0.0s  "},
        {"done with cost", "sent", "short", "done", 1200, 345, false, 0.01234, 1500ms,
         "  \u2192 SENT  [claude]  short  done  tokens in 1200 / out 345 $0.0123  1.5s  "},
        {"other direction shows as sent", "Received", "", "failed", 0, 0, true, 0.00004, 12340ms,
         "  \u2192 SENT  [claude]    failed  tokens in 0 / out 0 (est.) $0.0000  12.3s  "},
    };
    // The cases cover the choices in the line. A job id is cut to 8 characters, and an empty one
    // leaves its two separators side by side. Only the exact word "received" gets the left arrow.
    // A cost of 0 is left out, but 0.00004 shows as $0.0000, so the choice goes by the value and
    // not by the rounded text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        r.Direction = c.direction;
        r.JobID = c.jobID;
        r.Status = c.status;
        r.Used.InputTokens = c.in;
        r.Used.OutputTokens = c.out;
        r.Used.TokensEstimated = c.estimated;
        r.Used.CostUSD = c.cost;
        r.Duration = c.duration;
        EXPECT_EQ(r.line(), r.At.clock() + c.want + quoted);
    }
    EXPECT_EQ(r.At.clock().size(), 8u);
}

TEST(RequestRecordJson, KeysOrderAndOmissions) {
    RequestRecord r;
    // 1700000000 is 22:13:20 UTC. With the offset of 3600 seconds the text reads 23:13:20 and
    // +01:00, and it keeps all nine digits of the fraction.
    r.At = Time::fromUnix(1700000000, 123456789, 3600);
    r.Direction = "received";
    r.JobID = "job-1";
    r.Backend = "claude";
    r.PromptPreview = "a<b>&c";
    r.Status = "running";
    r.Used.InputTokens = 2;
    r.Used.TokensEstimated = false;
    r.PromptChars = 6;
    EXPECT_EQ(jsonCompact(toJson(r)),
              R"({"at":"2023-11-14T23:13:20.123456789+01:00","direction":"received","job_id":"job-1",)"
              R"("backend":"claude","prompt_preview":"a\u003cb\u003e\u0026c","status":"running",)"
              R"("duration_ms":0,"input_tokens":2,"output_tokens":0,"tokens_estimated":false,)"
              R"("prompt_chars":6,"output_chars":0})");

    r.Cwd = "C:\\work";
    r.Status = "failed";
    // Comes out as 1500000000: the number under duration_ms is the count of nanoseconds.
    r.Duration = 1500ms;
    r.Used.OutputTokens = 9;
    r.Used.TokensEstimated = true;
    r.Used.CostUSD = 0.01234;
    r.OutputChars = 30;
    r.Error = "claude reported an error";
    EXPECT_EQ(jsonCompact(toJson(r)),
              R"({"at":"2023-11-14T23:13:20.123456789+01:00","direction":"received","job_id":"job-1",)"
              R"("backend":"claude","prompt_preview":"a\u003cb\u003e\u0026c","cwd":"C:\\work","status":"failed",)"
              R"("duration_ms":1500000000,"input_tokens":2,"output_tokens":9,"tokens_estimated":true,)"
              R"("cost_usd":0.01234,"prompt_chars":6,"output_chars":30,"error":"claude reported an error"})");
}

TEST(RequestRecordJson, BeginStampsLocalTimeWithFraction) {
    statsStore st;
    auto rec = st.begin("sent", "j", "mock", "p", "");
    std::string at = toJson(*rec)["at"].get<std::string>();
    auto parsed = Time::parseRFC3339(at);
    ASSERT_TRUE(parsed.has_value()) << at;
    // The text must read back as the record's own time. The offset is checked apart, against the
    // one the machine uses now.
    EXPECT_TRUE(parsed->equal(rec->At));
    EXPECT_EQ(parsed->offsetSeconds(), Time::now().offsetSeconds());
}

TEST(StatsJson, CountersInOrder) {
    // Each counter has a value of its own, so two swapped keys would show. 0.125 is exact in
    // binary and prints without rounding.
    stats s{.Sent = 1,
            .Received = 2,
            .Completed = 3,
            .Failed = 4,
            .Running = 5,
            .InputTokens = 6,
            .OutputTokens = 7,
            .EstimatedTokens = 8,
            .CostUSD = 0.125,
            .PromptChars = 9,
            .OutputChars = 10};
    EXPECT_EQ(jsonCompact(toJson(s)),
              R"({"sent":1,"received":2,"completed":3,"failed":4,"running":5,"input_tokens":6,)"
              R"("output_tokens":7,"estimated_tokens":8,"cost_usd":0.125,"prompt_chars":9,"output_chars":10})");
}

TEST(StatsStore, ConcurrentUseKeepsTotalsConsistent) {
    statsStore st;
    // 8 threads with 300 requests each make 2400. An even number of threads splits them equally
    // between the two directions.
    constexpr int threads = 8, perThread = 300;
    std::atomic<bool> stop{false};
    // Reads while the workers write. The equation holds in each snapshot only if begin and finish
    // change their counters in one step as a reader sees it. A failed ASSERT ends this thread's
    // function, not the whole test.
    std::thread reader([&] {
        while (!stop.load()) {
            auto [t, recs] = st.snapshot();
            ASSERT_GE(t.Running, 0);
            ASSERT_LE(recs.size(), 200u);
            ASSERT_EQ(t.Sent + t.Received, t.Completed + t.Failed + t.Running);
        }
    });
    std::vector<std::thread> workers;
    for (int w = 0; w < threads; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < perThread; ++i) {
                auto rec = st.begin(w % 2 ? "sent" : "received", "j", "mock", "abcde", "");
                std::optional<Error> err;
                // Of the indices 0 to 299, 100 divide by three, so each thread has 100 failures:
                // 800 in all against 1600 completed.
                if (i % 3 == 0) err = Error("x");
                st.finish(rec, result(0, 1, true, 0, "xy"), err, Clock::now());
            }
        });
    for (auto& t : workers) t.join();
    // Set only after the workers have joined, so the reader runs beside them to their end. It must
    // be joined in turn before `st` and `stop` go out of scope.
    stop = true;
    reader.join();

    auto [t, recs] = st.snapshot();
    const int64_t n = threads * perThread;
    EXPECT_EQ(t.Sent, n / 2);
    EXPECT_EQ(t.Received, n / 2);
    EXPECT_EQ(t.Failed, threads * 100);
    EXPECT_EQ(t.Completed, n - threads * 100);
    EXPECT_EQ(t.Running, 0);
    // No input count is reported, so the estimate of 2 for the five characters of "abcde" stays.
    // With one output token, each request adds 3 estimated tokens.
    EXPECT_EQ(t.InputTokens, 2 * n);
    EXPECT_EQ(t.OutputTokens, n);
    EXPECT_EQ(t.EstimatedTokens, 3 * n);
    EXPECT_EQ(t.PromptChars, 5 * n);
    EXPECT_EQ(t.OutputChars, 2 * n);
    EXPECT_EQ(recs.size(), 200u);
}

}  // namespace
}  // namespace korvane
