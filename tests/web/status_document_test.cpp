// The status document compared with one rendered from scratch as a JSON tree
// after every kind of change: the served text may reuse parts of earlier
// answers, and must never show anything stale or written differently.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "web/handlers.hpp"
#include "web/status_document.hpp"
#include "base/json.hpp"
#include "protocol/identity_keys.hpp"

namespace korvane {
namespace {

using Clock = std::chrono::steady_clock;

// Builds the expected text field by field from a fresh snapshot, sharing nothing with earlier
// answers. The tests compare it with statusText as a whole string, so a field added to, dropped
// from or reordered in the served document needs the same change here. It writes no "home" key,
// which a client's document carries, so use it only for states without a Consumer.
std::string renderedFromScratch(state& st) {
    stateView v = st.snapshot(viewLogs | viewHistory);
    const appConfig& cfg = v.cfg;
    const auto& logs = v.logs;
    const bool running = v.providerRunning;
    const auto& totals = v.counters;
    const auto& records = v.records;
    auto device = [](const std::shared_ptr<const Client>& c) { return c ? c->DeviceID : std::string(); };
    auto token = [](const std::shared_ptr<const Client>& c) { return c ? maskToken(c->DeviceToken) : std::string(); };
    Json doc = Json::object();
    doc["consumer_device"] = device(cfg.Consumer);
    doc["consumer_enrolled"] = cfg.Consumer != nullptr;
    doc["consumer_token"] = token(cfg.Consumer);
    doc["default_backend"] = cfg.DefaultBackend;
    // Detection, like the home key flag and start_with_system below, is read from the state itself
    // and not from the snapshot, so the result is consistent only while nothing else changes the
    // state.
    doc["detection"] = toJson(st.detection());
    // An empty log is written as null, not as [], and the first check of the next test expects
    // exactly that.
    doc["logs"] = logs.empty() ? Json(nullptr) : Json(logs);
    doc["mesh_id"] = cfg.MeshID;
    doc["mock"] = cfg.Mock;
    doc["provider_device"] = device(cfg.Provider);
    doc["provider_enrolled"] = cfg.Provider != nullptr;
    doc["provider_running"] = running;
    doc["provider_token"] = token(cfg.Provider);
    doc["records"] = Json::array();
    for (const auto& r : records) doc["records"].push_back(toJson(r));
    doc["server"] = cfg.Server;
    doc["stats"] = toJson(totals);
    doc["transport"] = "relay (outbound TLS, end-to-end encrypted)";
    doc["trust"] = trustJson(trustFactsOf(cfg, st.homeKeyChangedSeen()));
    doc["workdir"] = cfg.WorkDir;
    doc["resume_provider"] = cfg.ResumeProvider;
    doc["start_with_system"] = st.startWithSystem();
    doc["codex_outside_git"] = cfg.CodexOutsideGit;
    // These two keys exist only when there is a Provider; otherwise they are left out, not written
    // as null or zero.
    if (cfg.Provider) {
        doc["mode_ceiling"] = std::string(modeName(modeCeiling(cfg)));
        doc["approval_timeout_minutes"] = approvalTimeout(cfg).count();
    }
    // The closing newline is part of the compared text.
    return jsonCompact(doc) + "\n";
}

RunResult outcome(int64_t in, int64_t out, double cost) {
    RunResult r;
    r.Text = "answer";
    r.Used.InputTokens = in;
    r.Used.OutputTokens = out;
    r.Used.CostUSD = cost;
    return r;
}

// Starts with neither Consumer nor Provider, so the enrolled flags begin as false and tests add
// those roles through changeConfig.
std::shared_ptr<state> newState() {
    appConfig cfg;
    cfg.DefaultBackend = "claude";
    return std::make_shared<state>(stateSetup{"", cfg});
}

TEST(StatusDocument, EveryChangeShowsInTheNextAnswer) {
    auto st = newState();
    EXPECT_NE(statusText(*st).find("\"logs\":null"), std::string::npos);
    std::shared_ptr<RequestRecord> a, b;
    // Lies 1500 ms back, so the finished records get a start that is clearly earlier than their
    // end.
    const auto started = Clock::now() - std::chrono::milliseconds(1500);
    struct step {
        const char* name;
        std::function<void()> change;
    };
    // The order matters. The begin steps fill a and b, which the finish steps then use through the
    // reference captures. The Provider must be set before its ceiling and wait, because those keys
    // appear only with a Provider and the steps would otherwise show no change. The reset needs
    // records to clear.
    const std::vector<step> steps = {
        {"logf adds the first line", [&] { st->logf("first <line> & \u2028 \xff"); }},
        {"begin adds a running record",
         [&] { a = st->stats().begin("sent", "job-a", "claude", "why <b> & \"q\"\n\xfe", "/w"); }},
        {"begin adds a second record", [&] { b = st->stats().begin("received", "job-b", "codex", "p", ""); }},
        {"finish turns a record done in place",
         [&] { st->stats().finish(a, outcome(10, 20, 0.5), std::nullopt, started); }},
        {"finish with an error", [&] { st->stats().finish(b, outcome(0, 0, 0), Error("boom"), started); }},
        {"lines fill the log",
         [&] {
             // Together with the line from the first step this adds maxLogLines + 1 lines, so the
             // log is at its limit for the next two steps. Those log "turned over" and "turned
             // ovEr", 11 characters each, so neither the number of lines nor their length reveals
             // the second change; only the content does.
             for (size_t i = 0; i < state::maxLogLines; ++i) st->logf("line " + std::to_string(i));
         }},
        {"logf on a full log keeps its length", [&] { st->logf("turned over"); }},
        {"a line of the same length turns it over again", [&] { st->logf("turned ovEr"); }},
        {"configuration", [&] { st->changeConfig([](appConfig& c) { c.MeshID = "mesh"; }); }},
        {"resume provider at start", [&] { st->changeConfig([](appConfig& c) { c.ResumeProvider = true; }); }},
        {"a home PC", [&] { st->changeConfig([](appConfig& c) { c.Provider = std::make_shared<Client>(); }); }},
        {"its ceiling", [&] { st->changeConfig([](appConfig& c) { c.ModeCeiling = "read-only"; }); }},
        {"its wait", [&] { st->changeConfig([](appConfig& c) { c.ApprovalTimeoutMinutes = 3; }); }},
        {"reset empties the history", [&] { st->resetStatistics(); }},
        {"a record after the reset", [&] { st->stats().begin("sent", "job-c", "claude", "again", ""); }},
    };
    // A mismatch here is fatal, since every later comparison would fail for the same reason.
    std::string before = statusText(*st);
    ASSERT_EQ(before, renderedFromScratch(*st));
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        s.change();
        std::string after = statusText(*st);
        // Without this check a step with no visible effect would pass the comparison below even if
        // the served text were stale.
        EXPECT_NE(after, before) << "the step changes nothing the document shows";
        EXPECT_EQ(after, renderedFromScratch(*st));
        EXPECT_EQ(statusText(*st), after) << "asking again without a change";
        before = after;
    }
}

// The trust object written out in full, key by key: what the page reads of
// a home PC and of a client in each of their states.
TEST(StatusDocument, TrustFactsAsThePageReadsThem) {
    // Returns a client with a newly generated signing key and hands its public half back through
    // pub. Keys differ on each run, so the expected JSON below is assembled from them instead of
    // being a fixed literal.
    auto keyed = [](const std::string& device, std::string& pub) {
        auto c = std::make_shared<Client>();
        c->DeviceID = device;
        c->SigningKey = generateSigningKey().value();
        pub = signingPublicKey(c->SigningKey).value();
        return c;
    };
    std::string homePub, clientPub, otherPub, pinnedPub;
    const auto home = keyed("home", homePub);
    const auto client = keyed("laptop", clientPub);
    (void)keyed("other", otherPub);
    (void)keyed("pinned", pinnedPub);
    const std::string homeCode = safetyCode(homePub), clientCode = safetyCode(clientPub);
    // The name is expected in cleaned form: the row below sets x, U+202E, a newline and y, and the
    // right-to-left override comes out as U+FFFD and the newline as a space. Unix time 1765800000
    // is 2025-12-15T12:00:00Z.
    const std::string trusted = "{\"name\":\"x\ufffd y\",\"key\":\"" + otherPub + R"(","fingerprint":")" +
                                keyFingerprint(otherPub) + R"(","code":")" + safetyCode(otherPub) +
                                R"(","added":"2025-12-15T12:00:00Z"})";
    // This client has a platform, so the key is written; the one above has an empty platform and
    // its object ends at "added".
    const std::string web = "{\"name\":\"phone\",\"key\":\"" + pinnedPub + R"(","fingerprint":")" +
                            keyFingerprint(pinnedPub) + R"(","code":")" + safetyCode(pinnedPub) +
                            R"(","added":"2025-12-15T12:00:00Z","platform":"web"})";

    // Each row edits an empty configuration and gives the exact text expected. The first row sets
    // keyChanged yet expects {}, because that flag shows only when there is a Consumer.
    struct row {
        const char* name;
        std::function<void(appConfig&)> set;
        bool keyChanged;
        std::string json;
    } rows[] = {
        {"neither", [](appConfig&) {}, true, "{}"},
        {"a home PC without a key or clients", [](appConfig& c) { c.Provider = std::make_shared<Client>(); }, false,
         R"({"trusted_clients":[],"clients_verified":false,"clients_text":"clients not verified",)"
         R"("require_trusted_clients":false,"open_invites":0})"},
        {"a home PC that trusts a client and could not read its settings",
         [&](appConfig& c) {
             c.Provider = home;
             c.Trust.Clients = {{"x\u202e\ny", otherPub, "seal", Time::fromUnix(1765800000, 0, 0), ""},
                                {"phone", pinnedPub, "seal", Time::fromUnix(1765800000, 0, 0), "web"}};
             // Two invites give "open_invites":2; the entries themselves do not appear in the
             // output.
             c.Trust.Invites = {{"hash", 1}, {"hash2", 2}};
             c.Trust.RequireTrusted = true;
             c.Trust.Unread = "cannot read";
         },
         false,
         R"({"trusted_clients":[)" + trusted + "," + web +
             R"(],"clients_verified":true,"trust_problem":"cannot read","require_trusted_clients":true,)"
             R"("open_invites":2,"home_code":")" +
             homeCode + R"("})"},
        {"a client not pinned", [&](appConfig& c) { c.Consumer = std::make_shared<Client>(); }, false,
         R"({"home_pinned":false,"home_key_changed":false})"},
        {"a client pinned and confirmed",
         [&](appConfig& c) {
             // The client's own key yields client_code and the pinned one pinned_home_code. The
             // rows without a HomeKey have neither pinned_home_code nor home_introduced.
             c.Consumer = client;
             c.Trust.HomeKey = pinnedPub;
             c.Trust.HomeIntroduced = true;
         },
         false,
         R"({"home_pinned":true,"client_code":")" + clientCode + R"(","pinned_home_code":")" + safetyCode(pinnedPub) +
             R"(","home_introduced":true,"home_key_changed":false})"},
        {"a client whose home PC's key changed", [&](appConfig& c) { c.Consumer = client; }, true,
         R"({"home_pinned":false,"client_code":")" + clientCode +
             R"(","home_key_changed":true,"home_key_text":"home PC key changed — not used"})"},
        {"both",
         [&](appConfig& c) {
             // Both roles share one flat object, the home PC's keys first and the client's after
             // them.
             c.Provider = home;
             c.Consumer = client;
         },
         false,
         R"({"trusted_clients":[],"clients_verified":false,"clients_text":"clients not verified",)"
         R"("require_trusted_clients":false,"open_invites":0,"home_code":")" +
             homeCode + R"(","home_pinned":false,"client_code":")" + clientCode + R"(","home_key_changed":false})"},
    };
    for (const row& r : rows) {
        appConfig cfg;
        r.set(cfg);
        // Compares text, not parsed trees, so key order counts as well.
        EXPECT_EQ(jsonCompact(trustJson(trustFactsOf(cfg, r.keyChanged))), r.json) << r.name;
    }
}

// A client's document tells of its home PC as the last ask of the relay
// found it; reading the document is what keeps asking.
TEST(StatusDocument, AClientsDocumentTellsOfItsHomePC) {
    auto st = newState();
    st->changeConfig([](appConfig& c) { c.Consumer = std::make_shared<Client>(); });
    Json home;
    const auto until = Clock::now() + std::chrono::seconds(10);
    // The first answers may come before an ask has finished, so this reads again every 20 ms for
    // up to 10 seconds. Running out of time only ends the loop; the expectations after it then
    // fail and print the last home object.
    do {
        home = parseJSONStrict(statusText(*st)).value()["home"];
        // Only the prefix is matched, as the reason after it can vary.
        if (home.value("text", "").starts_with("home PC status unknown: ")) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (Clock::now() < until);
    EXPECT_EQ(home.value("state", ""), "unknown");
    EXPECT_TRUE(home.value("text", "").starts_with("home PC status unknown: ")) << home.dump();
}

// Four threads read without pause while this thread makes 300 rounds of changes. During the run
// only well-formed JSON is required, since the right content keeps moving; the exact text is
// compared once the changes are over.
TEST(StatusDocument, ReadersDuringChangesSeeWholeDocumentsAndEndCurrent) {
    auto st = newState();
    std::atomic<bool> stop{false};
    // Readers count failures here, and the main thread checks the total after joining them.
    std::atomic<int> broken{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            while (!stop.load())
                if (!parseJSONStrict(statusText(*st))) ++broken;
        });
    for (int i = 0; i < 300; ++i) {
        auto rec = st->stats().begin(i % 2 ? "sent" : "received", "job-" + std::to_string(i), "claude", "p", "");
        st->logf("line " + std::to_string(i));
        st->stats().finish(rec, outcome(i, i, 0.01 * i), std::nullopt, Clock::now());
        // Resets at i = 0, 97, 194 and 291, so eight more runs follow the last reset and the final
        // document still has records to compare.
        if (i % 97 == 0) st->stats().reset();
    }
    stop = true;
    // The readers hold references to locals of this test, and destroying a thread that was not
    // joined would terminate the program.
    for (auto& r : readers) r.join();
    EXPECT_EQ(broken.load(), 0);
    // Nothing changes the state any more, so an answer kept from the middle of the run would show
    // up here as a difference.
    EXPECT_EQ(statusText(*st), renderedFromScratch(*st));
}

}  // namespace
}  // namespace korvane
