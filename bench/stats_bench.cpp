// What every interface refresh pays: a snapshot of a full history, and the
// history list's text (one line per record).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/core/stats.hpp"

namespace {

using korvane::RunResult;
using korvane::statsStore;

void fill(statsStore& st) {
    // Realistic previews: long prompts (cut to 90 characters), some non-ASCII and escapes.
    const std::string prompts[] = {
        "Refactor the parser in src/app so that every error path returns a value instead of throwing, and add tests",
        "Why does \"make test\" fail on Windows?\nThe log says: cannot open C:\\work\\build\\out.txt",
        "Übersetze die Fehlermeldungen ins Deutsche – bitte mit Umlauten und „Anführungszeichen“ 😀",
        "short one",
    };
    for (int i = 0; i < 200; ++i) {
        auto rec = st.begin(i % 2 ? "sent" : "received", "job-" + std::to_string(100000 + i), "claude", prompts[i % 4],
                            "/home/user/projects/korvane");
        if (i % 5 == 4) continue;  // a few still running
        RunResult r;
        r.Text = std::string(400, 'x');
        r.Used.InputTokens = i % 3 ? 1200 + i : 0;
        r.Used.OutputTokens = 300 + i;
        r.Used.TokensEstimated = i % 3 == 0;
        r.Used.CostUSD = i % 3 ? 0.0123 * i : 0;
        st.finish(rec, r, std::nullopt, std::chrono::steady_clock::now() - std::chrono::milliseconds(37 * i));
    }
}

void BM_SnapshotFull(benchmark::State& state) {
    statsStore st;
    fill(st);
    for (auto _ : state) {
        auto snap = st.snapshot();
        benchmark::DoNotOptimize(snap);
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_SnapshotFull);

void BM_LineAll(benchmark::State& state) {
    statsStore st;
    fill(st);
    auto recs = st.snapshot().second;
    size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& r : recs) {
            std::string s = r.line();
            bytes += s.size();
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(recs.size()));
    state.counters["bytes_per_pass"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LineAll);

// A refresh as the details window does it: snapshot, then every line.
void BM_SnapshotAndLines(benchmark::State& state) {
    statsStore st;
    fill(st);
    for (auto _ : state) {
        auto [totals, recs] = st.snapshot();
        for (const auto& r : recs) benchmark::DoNotOptimize(r.line());
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(BM_SnapshotAndLines);

}  // namespace

BENCHMARK_MAIN();
