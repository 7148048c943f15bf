// The progress reporter against an HTTPS server standing in for the relay:
// a message goes out as a chunk of its own, in its place between the texts,
// and a chunk the relay could not take goes again with its number.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "app/home/progress_reporter.hpp"
#include "base/json.hpp"
#include "protocol/crypto.hpp"
#include "testlib/tls.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

struct post {
    int64_t seq;
    std::string chunk;
};

// Holds the first chunk until `open`, and answers 502 to the chunk numbered
// `failSeq` the first `failsLeft` times it comes.
struct relayStandIn {
    // Guards the fields below: answer() changes them while it serves a request, and the test reads
    // them from its own thread.
    std::mutex mu;
    std::condition_variable cv;
    bool gateOpen = false;
    bool firstHeld = false;
    // The reporter numbers its chunks from 1, so -1 refuses none of them and failsLeft has no
    // effect until a test sets this.
    int64_t failSeq = -1;
    int failsLeft = 1;
    int failed = 0;
    std::vector<post> accepted;
    // Built after the members its handler uses, and destroyed before them, because it is declared
    // last.
    test::recordingServer server{[this](const httplib::Request& q, httplib::Response& r) { answer(q, r); }};

    void answer(const httplib::Request& q, httplib::Response& r) {
        auto body = parseJSONStrict(q.body).value();
        // A body without "seq" gives 0, which marks a request that is not a chunk: it is neither
        // held nor recorded, but still gets the 200 answer.
        post p{body.value("seq", int64_t(0)), body.value("chunk", std::string())};
        std::unique_lock lk(mu);
        if (p.seq != 0 && !firstHeld) {
            firstHeld = true;
            cv.notify_all();
            // The wait gives up mu while it sleeps, so open() and waitFor() can take it. After 10
            // seconds the request goes on even with the gate shut, so a test that stops early does
            // not hang here.
            cv.wait_for(lk, 10s, [&] { return gateOpen; });
        }
        // A refused post is counted in failed and kept out of accepted, so a chunk refused once
        // and then taken appears there one time.
        if (p.seq == failSeq && failsLeft > 0) {
            --failsLeft;
            ++failed;
            cv.notify_all();
            r.status = 502;
            return;
        }
        if (p.seq != 0) accepted.push_back(p);
        cv.notify_all();
        r.set_content("{}", "application/json");
    }
    void open() {
        std::lock_guard lk(mu);
        gateOpen = true;
        cv.notify_all();
    }
    // Runs cond with mu held, so cond may read the fields directly but must not call open() or
    // waitFor(), which would lock the same mutex again. Returns false if cond is still false after
    // 10 seconds.
    bool waitFor(const std::function<bool()>& cond) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 10s, cond);
    }
    std::shared_ptr<Client> client() {
        auto c = std::make_shared<Client>();
        c->BaseURL = server.url();
        c->MeshID = "mesh-1";
        c->DeviceID = "home";
        // Computed from the certificate this server instance holds, so the client expects exactly
        // that one.
        c->CertFingerprint = CertFingerprintSHA256(server.cert().der);
        return c;
    }
};

TEST(ProgressReporter, AMessageIsAChunkOfItsOwnBetweenTheTextsAroundIt) {
    relayStandIn relay;
    relay.failSeq = 3;  // the message's first post is lost on the way
    // Declared before the reporter, so it outlives the callback that appends to it.
    std::vector<std::string> logs;
    // Plain chunks are written as they are (a relay that keeps them is told they are not sealed).
    progressReporter r(
        relay.client(), "job-1", "", nullptr, [&](const std::string& l) { logs.push_back(l); },
        [](int64_t, const std::string& chunk) { return Result<std::string>(chunk); });
    r.add("first\n");
    // Chunk 1 must have left with "first" alone before more is added; otherwise "before" could
    // join it and the numbers below would shift.
    ASSERT_TRUE(relay.waitFor([&] { return relay.firstHeld; }));
    r.add("before\n");
    // The callback writes the number it is given into the text, so the content shows which number
    // the message was sealed for. Here that is 3, after "first" and "before".
    r.addMessage([](int64_t seq) { return Result<std::string>("message sealed as chunk " + std::to_string(seq)); });
    r.add("after\n");
    // Both texts after the message are added while chunk 1 is still held, so they wait together
    // and leave as one chunk, number 4. The message keeps them apart from "before", which stays
    // chunk 2.
    r.add("and more\n");
    relay.open();
    // Chunk 3 is posted twice but accepted once, so four entries mean that the retry has arrived
    // too.
    ASSERT_TRUE(relay.waitFor([&] { return relay.accepted.size() >= 4; }));
    r.finish();

    std::lock_guard lk(relay.mu);
    ASSERT_EQ(relay.accepted.size(), 4u);
    const std::vector<std::pair<int64_t, std::string>> want = {{1, "first\n"},
                                                               {2, "before\n"},
                                                               {3, "message sealed as chunk 3"},
                                                               {4, "after\nand more\n"}};
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(relay.accepted[i].seq, want[i].first) << i;
        EXPECT_EQ(relay.accepted[i].chunk, want[i].second) << i;
    }
    EXPECT_TRUE(logs.empty());
}

TEST(ProgressReporter, TextAddedWhileAChunkIsRetriedIsNotLost) {
    relayStandIn relay;
    relay.open();
    // Chunk 2 gets 502 twice and is taken on its third post. "one" is chunk 1, "two" is chunk 2,
    // and "three" must become chunk 3 rather than be merged into the retried chunk or dropped.
    relay.failSeq = 2;
    relay.failsLeft = 2;
    progressReporter r(
        relay.client(), "job-1", "", nullptr, [](const std::string&) {},
        [](int64_t, const std::string& chunk) { return Result<std::string>(chunk); });
    r.add("one\n");
    ASSERT_TRUE(relay.waitFor([&] { return relay.accepted.size() == 1; }));
    r.add("two\n");
    // Chunk 2 must have gone out with "two" alone before "three" is added, or both texts could
    // share one chunk.
    ASSERT_TRUE(relay.waitFor([&] { return relay.failed == 1; }));
    r.add("three\n");  // goes out behind the second try of "two"
    ASSERT_TRUE(relay.waitFor([&] { return relay.accepted.size() >= 3; }));
    r.finish();
    std::lock_guard lk(relay.mu);
    ASSERT_EQ(relay.accepted.size(), 3u);
    EXPECT_EQ(relay.accepted[1].seq, 2);
    EXPECT_EQ(relay.accepted[1].chunk, "two\n");
    EXPECT_EQ(relay.accepted[2].seq, 3);
    EXPECT_EQ(relay.accepted[2].chunk, "three\n");
}

TEST(ProgressReporter, AMessageThatCannotBeSealedIsLoggedAndTheRestGoesOn) {
    relayStandIn relay;
    relay.open();
    std::vector<std::string> logs;
    progressReporter r(
        relay.client(), "job-1", "", nullptr, [&](const std::string& l) { logs.push_back(l); },
        [](int64_t, const std::string& chunk) { return Result<std::string>(chunk); });
    // The failed message uses up number 1: the next one is sealed as 2, and the relay sees no
    // chunk for the gap.
    r.addMessage([](int64_t) { return Result<std::string>(fail("no identity key")); });
    r.addMessage([](int64_t seq) { return Result<std::string>("sealed " + std::to_string(seq)); });
    r.add("text\n");
    ASSERT_TRUE(relay.waitFor([&] { return relay.accepted.size() >= 2; }));
    r.finish();
    std::lock_guard lk(relay.mu);
    ASSERT_EQ(relay.accepted.size(), 2u);
    EXPECT_EQ(relay.accepted[0].chunk, "sealed 2");
    EXPECT_EQ(relay.accepted[1].chunk, "text\n");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0], "job job-1 message: no identity key");
}

}  // namespace
}  // namespace korvane
