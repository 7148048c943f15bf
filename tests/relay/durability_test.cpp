// What the relay has answered for is stored before it answers: every job it
// acknowledged and every answer it took is there after the relay is killed
// with SIGKILL in the middle of many concurrent submissions.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "relay/relay_fixture.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;

class RelayDurability : public RelayTest {};

TEST_F(RelayDurability, EveryAcknowledgedJobAndAnswerIsThereAfterKill9) {
    start({"--poll-wait", "200ms", "--max-queued-jobs", "100000", "--max-queued-per-device", "100000"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    constexpr int kWriters = 8;
    std::vector<Client> remotes;
    for (int w = 0; w < kWriters; ++w) remotes.push_back(enrol(mesh.bundle, "remote", "writer " + std::to_string(w)));

    // Answers: acknowledged before the kill.
    std::vector<std::string> answered;
    for (int i = 0; i < 3; ++i) {
        Job job = takenJob(remotes[0], agent, "answered " + std::to_string(i));
        SubmitResultRequest res;
        res.Output = "answer " + std::to_string(i);
        ASSERT_TRUE(agent.SubmitResult(job.ID, res, ""));
        answered.push_back(job.ID);
    }

    // Submissions: every writer goes on until the relay is gone.
    std::mutex mu;
    std::vector<std::pair<int, std::string>> acknowledged;
    std::atomic<int> total{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 5000; ++i) {
                auto sub = remotes[w].SubmitJob("job " + std::to_string(i), "", "mock");
                if (!sub) return;
                std::lock_guard lk(mu);
                acknowledged.emplace_back(w, sub->ID);
                ++total;
            }
        });
    }
    for (int i = 0; i < 1000 && total < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    relay->kill9();
    for (auto& t : writers) t.join();
    ASSERT_GE(total.load(), 200) << "the writers did not get going before the kill";

    start();
    for (const auto& [w, id] : acknowledged) {
        Job j = jobOf(remotes[w].GetJob(id));
        ASSERT_EQ(j.ID, id) << "acknowledged, then lost";
        EXPECT_EQ(j.Status, jobStatus::queued) << id;
    }
    for (size_t i = 0; i < answered.size(); ++i) {
        Job j = jobOf(remotes[0].GetJob(answered[i]));
        EXPECT_EQ(j.Status, jobStatus::done) << answered[i];
        EXPECT_EQ(j.Output, "answer " + std::to_string(i));
    }
    std::printf("%zu acknowledged submissions checked after kill -9\n", acknowledged.size());
}

}  // namespace
}  // namespace korvane
