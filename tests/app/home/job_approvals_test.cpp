// A running job's requests and decisions on the home PC, with decisions
// sealed and signed by real keys and read from a queue standing in for the
// relay's held reads.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>

#include "app/home/job_approvals.hpp"
#include "base/json.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"
#include "testlib/tls.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// A device with fresh keys: PrivateKey opens what is sealed for it, and SigningKey signs what it
// sends.
std::shared_ptr<Client> identity() {
    auto c = std::make_shared<Client>();
    c->PrivateKey = GeneratePrivateKey().value();
    c->SigningKey = generateSigningKey().value();
    return c;
}

// Everything around one job: the home PC, the client's laptop, a stranger, the relay and the queue
// of decisions. The callbacks made by setup hold `this`, so a rig must outlive its jobApprovals.
// The tests declare it first, and it is therefore destroyed last.
struct rig {
    std::shared_ptr<Client> home = identity(), laptop = identity(), stranger = identity();
    // Takes the progress posts as the relay would; the test opens them as the client.
    test::recordingServer relay{
        [](const httplib::Request&, httplib::Response& r) { r.set_content("{}", "application/json"); }};
    std::unique_ptr<progressReporter> reporter;
    const std::string nonce = newNonce().value(), otherNonce = newNonce().value();
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::string> queued;  // mu
    int64_t seq = 0;                 // mu
    std::vector<std::string> logs;   // mu

    // The job as admitted from the laptop. ClientKey is the key that decisions must be signed
    // with, ReplyKey the one that answers are sealed for, and the nonce ties both to this job.
    admittedJob signer() {
        admittedJob a;
        a.content.Nonce = nonce;
        a.content.ClientKey = signingPublicKey(laptop->SigningKey).value();
        a.content.ReplyKey = laptop->PublicKey();
        a.clientName = "laptop";
        return a;
    }
    // Fills in what jobApprovals needs and must be called before it is built, since the reporter
    // does not exist until then. With the default limits of 10 minutes neither clock runs out
    // during a test, so a test shortens only the one it is about.
    jobApprovals::setup setup(permissionMode mode, std::chrono::milliseconds wait = 10min,
                              std::chrono::milliseconds work = 10min, Context run = Context::background()) {
        jobApprovals::setup s;
        s.provider = home;
        s.jobID = "job-1";
        s.signer = signer();
        s.mode = mode;
        s.wait = wait;
        s.workLimit = work;
        s.run = run;
        // `home` is shared with `s.provider`, so these settings reach it although it was assigned
        // above. The relay's port and certificate are known only once its server runs.
        home->BaseURL = relay.url();
        home->MeshID = "mesh-1";
        home->DeviceID = "home";
        home->CertFingerprint = CertFingerprintSHA256(relay.cert().der);
        reporter = std::make_unique<progressReporter>(
            home, "job-1", "", nullptr, [](const std::string&) {},
            [this](int64_t seq, const std::string& chunk) {
                return sealProgress(*home, laptop->PublicKey(), {nonce, seq, chunk});
            });
        // A plain pointer; the rig keeps the reporter, and the reporter must live as long as the
        // jobApprovals using it.
        s.reporter = reporter.get();
        s.read = [this](int64_t after, const Context& stop) -> Result<clientMessages> {
            std::unique_lock lk(mu);
            // Returns early when a decision is queued. Stopping does not wake this wait by itself,
            // so a stop may be noticed only when the 2 seconds are over. The page is then empty,
            // which is a valid answer.
            cv.wait_for(lk, 2s, [&] { return !queued.empty() || stop.done(); });
            clientMessages page;
            while (!queued.empty()) {
                // A message gets its number when it is read, counting from 1, so the numbers rise
                // in the order of sending.
                page.messages.emplace_back(++seq, queued.front());
                queued.pop_front();
            }
            std::erase_if(page.messages, [&](const auto& m) { return m.first <= after; });
            return page;
        };
        s.log = [this](const std::string& l) {
            std::lock_guard lk(mu);
            logs.push_back(l);
            cv.notify_all();
        };
        return s;
    }
    // The signer and the PC it is sealed for are chosen apart, so that a test can make just one of
    // them wrong. Sealing is done before the lock is taken, which keeps the queue free meanwhile.
    void send(const Client& signer, const signedDecision& d, const Client* sealFor = nullptr) {
        auto sealed = sealDecision(signer, (sealFor ? *sealFor : *home).PublicKey(), d).value();
        std::lock_guard lk(mu);
        queued.push_back(sealed);
        cv.notify_all();
    }
    // The chunks the client has been sent so far, opened as the client opens them.
    std::vector<progressChunk> chunks() {
        std::vector<progressChunk> out;
        const std::string homeKey = signingPublicKey(home->SigningKey).value();
        for (const auto& q : relay.requests()) {
            auto body = parseJSONStrict(q.body);
            if (!body || body->value("chunk", std::string()).empty()) continue;
            auto plain = DecryptWith(laptop->PrivateKey, body->value("chunk", std::string()));
            if (!plain) {
                ADD_FAILURE() << plain.error().message() << q.body;
                continue;
            }
            // Decrypting shows only that the chunk was meant for the laptop. This step checks it
            // against the home PC's signing key and the job's nonce.
            auto c = openProgressChunk(homeKey, *plain, nonce);
            if (!c) {
                ADD_FAILURE() << c.error().message();
                continue;
            }
            out.push_back(*c);
        }
        return out;
    }
    // The chunks of one kind, in the order they were sent.
    template <class T>
    std::vector<T> chunksOf() {
        std::vector<T> out;
        for (auto& c : chunks())
            if (auto* p = std::get_if<T>(&c)) out.push_back(*p);
        return out;
    }
    // The approval the client was sent for the `n`th request.
    signedApproval approval(size_t n = 0) {
        // Posts arrive from another thread, so this looks again every 25ms, up to 400 times: about
        // 10 seconds. After that the test fails and gets an empty approval.
        for (int i = 0; i < 400; ++i) {
            auto a = chunksOf<signedApproval>();
            if (a.size() > n) return a[n];
            std::this_thread::sleep_for(25ms);
        }
        ADD_FAILURE() << "no approval was sent";
        return {};
    }
    // Waits up to 10 seconds for the exact line. A line logged earlier counts as well, so this
    // says nothing about how often or in which order lines came.
    bool logged(const std::string& line) {
        std::unique_lock lk(mu);
        return cv.wait_for(lk, 10s, [&] { return std::ranges::count(logs, line) > 0; });
    }
};

// Polls the box, as taking from it does not wait. Nothing within `bound` gives an empty result,
// which the caller has to check.
std::optional<std::pair<std::string, approvalDecision>> awaitDecision(decisionBox& box,
                                                                      std::chrono::milliseconds bound = 10s) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (auto d = box.take()) return d;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// The next decision the agent is handed: for `sessionID`, as `what`, with `reason`.
void expectDecision(decisionBox& box, const std::string& sessionID, verdict what, const std::string& reason = "") {
    auto d = awaitDecision(box);
    // Leaves only this helper when it fails; the calling test goes on.
    ASSERT_TRUE(d);
    EXPECT_EQ(d->first, sessionID);
    EXPECT_EQ(d->second.what, what);
    EXPECT_EQ(d->second.reason, reason);
}

approvalRequest command(const std::string& id, const std::string& line) {
    approvalRequest r;
    r.id = id;
    r.kind = "command";
    r.command = line;
    return r;
}

TEST(JobApprovals, OnlyItsClientsDecisionOnAnOpenRequestReachesTheAgent) {
    rig t;
    jobApprovals ja(t.setup(permissionMode::ask));
    ja.events().asked(command("toolu_1", "npm test"));
    const signedApproval a = t.approval();
    EXPECT_EQ(a.Command, "npm test");
    EXPECT_EQ(a.Kind, "command");
    EXPECT_EQ(a.Request.size(), 32u);
    EXPECT_NE(a.Request, "toolu_1");  // the session's id stays on the home PC

    // Each of these four decisions is wrong in one way: the signer, the job, the request, and the
    // PC it is sealed for. All say "allow", so that one let through would show in the box.
    t.send(*t.stranger, {t.nonce, a.Request, "allow", "", {}});
    t.send(*t.laptop, {t.otherNonce, a.Request, "allow", "", {}});
    t.send(*t.laptop, {t.nonce, std::string(32, 'a'), "allow", "", {}});
    t.send(*t.laptop, {t.nonce, a.Request, "allow", "", {}}, t.stranger.get());  // sealed for another PC
    EXPECT_TRUE(t.logged(
        "job job-1: a decision not signed by its client was ignored (the decision is not signed by the job's client)"));
    EXPECT_TRUE(
        t.logged("job job-1: a decision not signed by its client was ignored (the decision is for another job)"));
    EXPECT_TRUE(t.logged("job job-1: a decision for a request that is not open was ignored"));
    EXPECT_TRUE(
        t.logged("job job-1: a decision not signed by its client was ignored (the decision could not be opened)"));
    // Each of the four has been logged by now, so the box is empty because they were refused and
    // not because they are still on their way.
    EXPECT_FALSE(ja.decisions().take());

    // The refused decisions left the request open, so the client's own answer still counts.
    t.send(*t.laptop, {t.nonce, a.Request, "deny", "not now", {}});
    expectDecision(ja.decisions(), "toolu_1", verdict::deny, "not now");
    EXPECT_TRUE(t.logged("job job-1: denied by laptop: \"npm test\""));

    // The same decision again is a replay.
    t.send(*t.laptop, {t.nonce, a.Request, "allow", "", {}});
    EXPECT_TRUE(t.logged("job job-1: a decision for a request that is not open was ignored"));
    // The line waited for above was also logged for the made-up request, so this pause gives the
    // replay time to be read before the box is checked.
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(ja.decisions().take());
}

// Each question runs the tool afresh, so an allowance for the conversation
// is korvane's to keep: the same request again is allowed without asking,
// another one is asked.
TEST(JobApprovals, WhatWasAllowedForTheConversationIsAllowedAgainWithoutAsking) {
    // Outlives the first rig and carries the allowance from one job to the next. The inner block
    // ends the first job entirely before the second starts.
    std::vector<std::string> kept;
    {
        rig t;
        jobApprovals ja(t.setup(permissionMode::ask));
        ja.events().asked(command("toolu_1", "npm test"));
        const signedApproval a = t.approval();
        t.send(*t.laptop, {t.nonce, a.Request, "allow-conversation", "", {}});
        expectDecision(ja.decisions(), "toolu_1", verdict::allowForConversation);
        kept = ja.allowedForConversation();
    }
    ASSERT_EQ(kept.size(), 1u);

    rig t;
    auto next = t.setup(permissionMode::ask);
    next.allowedBefore = kept;
    jobApprovals ja(next);
    ja.events().asked(command("toolu_7", "npm test"));
    // The new request has another session id but the same command, and the command is what the
    // earlier allowance is matched by. No decision was sent in this rig.
    expectDecision(ja.decisions(), "toolu_7", verdict::allowForConversation);
    EXPECT_TRUE(t.logged("job job-1: allowed for this conversation earlier by laptop: \"npm test\""));
    ja.events().asked(command("toolu_8", "npm publish"));
    EXPECT_EQ(t.approval().Command, "npm publish");
    // Only "npm publish" reached the client; the allowed command sent no approval.
    EXPECT_EQ(t.chunksOf<signedApproval>().size(), 1u);
}

TEST(JobApprovals, AnUnansweredRequestIsDeniedAndWithdrawnWhileTheWorkClockWaits) {
    rig t;
    Context run = Context::background();
    // The wait is 300ms, which the messages below give as 1 second because they round up.
    jobApprovals ja(t.setup(permissionMode::edits, 300ms, 10min, run));
    ja.events().asked(command("toolu_1", "rm -rf build"));
    const signedApproval a = t.approval();
    expectDecision(ja.decisions(), "toolu_1", verdict::deny, "nobody answered within 1 second");
    EXPECT_TRUE(t.logged("job job-1: denied, nobody answered within 1 second: \"rm -rf build\""));
    // The chunks below are read once, without polling, so the reporter must have sent everything
    // first.
    t.reporter->finish();
    auto withdrawn = t.chunksOf<signedWithdrawn>();
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].Request, a.Request);
    EXPECT_EQ(withdrawn[0].Why, "nobody answered within 1 second");
    bool waitingLine = false;
    // Looks for the line inside the text, since one progress chunk may hold more than this line.
    for (auto& p : t.chunksOf<signedProgress>())
        waitingLine = waitingLine ||
                      p.Text.find("\u23f8 waiting for approval: \"rm -rf build\"\n") != std::string::npos;
    EXPECT_TRUE(waitingLine);
    // A request that nobody answers is denied, but the agent's run is not stopped.
    EXPECT_FALSE(run.done());
}

TEST(JobApprovals, TheWorkClockStopsTheAgentOnlyAfterItsWorkingTime) {
    rig t;
    Context run = Context::background();
    // Taken before the job starts, so the time measured below cannot come out too short.
    const auto start = std::chrono::steady_clock::now();
    jobApprovals ja(t.setup(permissionMode::ask, 10min, 600ms, run));
    std::this_thread::sleep_for(200ms);
    ja.events().asked(command("toolu_1", "make"));
    const signedApproval a = t.approval();
    // 200ms of work and this pause make 1000ms, well over the limit of 600ms, yet the run goes on
    // because the clock stands still during the wait.
    std::this_thread::sleep_for(800ms);  // past the limit, had the clock run on
    EXPECT_FALSE(run.done());
    t.send(*t.laptop, {t.nonce, a.Request, "allow", "", {}});
    ASSERT_TRUE(awaitDecision(ja.decisions()));
    ASSERT_TRUE(run.waitFor(10s));
    EXPECT_TRUE(ja.workUsedUp());
    // About 200ms were worked before the question, at least 800ms waited, and the remaining 400ms
    // worked afterwards: 1400ms at the least.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_TRUE(t.logged("job job-1: the agent has worked its time limit, stopping it"));
}

TEST(JobApprovals, FullAutoAllowsItselfButStillAsksAQuestionAndTheEndWithdrawsWhatIsOpen) {
    rig t;
    auto ja = std::make_unique<jobApprovals>(t.setup(permissionMode::fullAuto));
    ja->events().asked(command("toolu_1", "npm install"));
    // The command is allowed with no decision from the client. The question that follows has no
    // answer to give by itself, so it is sent to the client even in this mode.
    expectDecision(ja->decisions(), "toolu_1", verdict::allow);
    EXPECT_TRUE(t.logged("job job-1: allowed (full auto): \"npm install\""));

    approvalRequest q;
    q.id = "toolu_2";
    q.kind = "question";
    q.question = "which branch?";
    q.options = {"main", "dev"};
    ja->events().asked(q);
    const signedApproval a = t.approval();
    EXPECT_EQ(a.Question, "which branch?");
    EXPECT_EQ(a.Options, (std::vector<std::string>{"main", "dev"}));
    // Ending the job withdraws the open question through the reporter, so the reporter is finished
    // after it and not before.
    ja->finish();
    t.reporter->finish();
    auto withdrawn = t.chunksOf<signedWithdrawn>();
    // Only the question is withdrawn, as the command was settled already.
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].Request, a.Request);
    EXPECT_EQ(withdrawn[0].Why, "the job ended");
}

}  // namespace
}  // namespace korvane
