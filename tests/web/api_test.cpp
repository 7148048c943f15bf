// The local API over real sockets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <optional>
#include <thread>

#include "web/handlers.hpp"
#include "web/server.hpp"
#include "base/fspath.hpp"
#include "protocol/crypto.hpp"
#include "testlib/testlib.hpp"
#include "testlib/tls.hpp"
#include "web_fixture.hpp"

namespace korvane {
namespace {

// The fixture supplies the running server's `port`, its state `st`, and client(), whose requests
// carry the access token.
class WebAPI : public test::webServerTest {};

// One request and its expected answer. An empty `allow` means the header is not checked, not that
// it must be missing.
struct routeCase {
    std::string method, path, body;
    int status;
    std::string answer;  // exact body
    std::string allow;   // expected Allow header, if any
};

// The rows run in order against one server where nobody is enrolled, so they also fix which check
// comes first. A prompt of blanks gets 400 while "  hi" gets as far as the enrolment check and its
// 502; a wrong mode is refused before that check too. Only exact mode names count: "Ask" fails. A
// wrong method gives 405 with the allowed ones where GET exists, but GET on a path that only takes
// POST gives 404.
TEST_F(WebAPI, RoutesAnswerAsTheTableSays) {
    const std::vector<routeCase> cases = {
        {"GET", "/favicon.ico", "", 404, "404 page not found\n", ""},
        {"GET", "/api/enroll", "", 404, "404 page not found\n", ""},
        {"GET", "/api/status/", "", 404, "404 page not found\n", ""},
        {"POST", "/api/status", "{}", 405, "Method Not Allowed\n", "GET, HEAD"},
        {"POST", "/", "{}", 405, "Method Not Allowed\n", "GET, HEAD"},
        {"PUT", "/api/ask", "{}", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
        {"POST", "/api/enroll", "", 400, "bad request\n", ""},
        {"POST", "/api/enroll", "[1]", 400, "bad request\n", ""},
        {"POST", "/api/enroll", R"({"role":5})", 400, "bad request\n", ""},
        {"POST", "/api/enroll", "{}", 502, "mesh_id and pairing code are required\n", ""},
        {"POST", "/api/enroll", R"({"MESH_ID":"m"} trailing is ignored)", 502,
         "mesh_id and pairing code are required\n", ""},
        {"POST", "/api/provider/start", "", 400, "enrol as provider first\n", ""},
        {"POST", "/api/provider/stop", "", 200, "{\"running\":false}\n", ""},
        {"POST", "/api/ask", R"({"prompt":" \n\t "})", 400, "prompt required\n", ""},
        {"POST", "/api/ask", "not json", 400, "prompt required\n", ""},
        {"POST", "/api/ask", R"({"prompt":"  hi"})", 502, "enrol as client first\n", ""},
        {"POST", "/api/ask", R"({"prompt":"hi","mode":"yolo"})", 400,
         "mode must be read-only, ask, edits or full-auto\n", ""},
        {"POST", "/api/ask", R"({"prompt":"hi","mode":"Ask"})", 400,
         "mode must be read-only, ask, edits or full-auto\n", ""},
        {"POST", "/api/job/decide", R"({"id":"j","request":"r","decision":"maybe"})", 400,
         "decision must be allow, allow-conversation or deny\n", ""},
        {"POST", "/api/job/decide", R"({"id":"j","decision":"allow"})", 400, "id and request required\n", ""},
        {"POST", "/api/job/decide", R"({"id":"j","request":"r","decision":"allow","answers":"yes"})", 400,
         "bad request\n", ""},
        {"POST", "/api/job/decide", R"({"id":"j","request":"r","decision":"deny"})", 502, "enrol as client first\n", ""},
        {"GET", "/api/job/decide", "", 404, "404 page not found\n", ""},
        {"GET", "/api/job", "", 502, "enrol as client first\n", ""},
        {"POST", "/api/trust/invite", "{}", 400, "enrol as provider first\n", ""},
        {"POST", "/api/trust/invite", R"({"pairing_code":5})", 400, "bad request\n", ""},
        {"POST", "/api/trust/remove", "{}", 400, "key required\n", ""},
        {"POST", "/api/trust/remove", R"({"key":"x"})", 404, "no trusted client has this key\n", ""},
        {"POST", "/api/trust/require", "[1]", 400, "bad request\n", ""},
        {"GET", "/api/trust/invite", "", 404, "404 page not found\n", ""},
        {"GET", "/api/conversations", "", 200, "{\"conversations\":[]}\n", ""},
        {"GET", "/api/conversations/nope", "", 404, "conversation not found\n", ""},
        {"GET", "/api/conversations/", "", 404, "404 page not found\n", ""},
        {"GET", "/api/conversations/a/b", "", 404, "404 page not found\n", ""},
        {"DELETE", "/api/conversations/nope", "", 404, "conversation not found\n", ""},
        {"PUT", "/api/conversations/nope", "{}", 405, "Method Not Allowed\n", "GET, HEAD, DELETE"},
    };
    auto cli = client();
    for (const auto& c : cases) {
        // Any method other than GET, PUT and DELETE is sent as POST, so a row with a new method
        // needs a branch here. GET and DELETE drop the row's body.
        httplib::Result r = c.method == "GET"      ? cli.Get(c.path.c_str())
                            : c.method == "PUT"    ? cli.Put(c.path.c_str(), c.body, "application/json")
                            : c.method == "DELETE" ? cli.Delete(c.path.c_str())
                                                   : cli.Post(c.path.c_str(), c.body, "application/json");
        // Stops the test if no answer came, since the lines below read from it.
        ASSERT_TRUE(r) << c.method << " " << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << " " << c.body;
        EXPECT_EQ(r->body, c.answer) << c.method << " " << c.path << " " << c.body;
        if (!c.allow.empty()) {
            EXPECT_EQ(r->get_header_value("Allow"), c.allow);
        }
        // Refusals are plain text that a browser must not reinterpret; every successful row
        // answers in JSON.
        if (c.status >= 400) {
            EXPECT_EQ(r->get_header_value("Content-Type"), "text/plain; charset=utf-8");
            EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
        } else {
            EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        }
    }
    // HEAD works wherever GET does.
    auto head = cli.Head("/api/status");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
}

// Checks a fresh server's document first, then the same document after a provider and a log line
// were added.
TEST_F(WebAPI, StatusDocumentHasItsKeysInOrder) {
    auto cli = client();
    auto r = cli.Get("/api/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    ASSERT_EQ(r->body.back(), '\n');
    auto doc = parseJSONStrict(r->body);
    ASSERT_TRUE(doc);
    std::vector<std::string> keys;
    // Collected in document order. The last three keys follow "workdir" outside the alphabetical
    // run, so a sorted document would fail. The list is exact: a new key must be added here, and
    // without a client there are no approvals keys.
    for (auto& [k, v] : doc->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"consumer_device",
                                              "consumer_enrolled",
                                              "consumer_token",
                                              "default_backend",
                                              "detection",
                                              "logs",
                                              "mesh_id",
                                              "mock",
                                              "provider_device",
                                              "provider_enrolled",
                                              "provider_running",
                                              "provider_token",
                                              "records",
                                              "server",
                                              "stats",
                                              "transport",
                                              "trust",
                                              "workdir",
                                              "resume_provider",
                                              "start_with_system",
                                              "codex_outside_git"}));
    // Searched in the raw text because the two empty lists differ: logs are null until the first
    // line is written, records are an empty array from the start.
    EXPECT_NE(r->body.find("\"logs\":null"), std::string::npos);
    EXPECT_NE(r->body.find("\"records\":[]"), std::string::npos);
    EXPECT_EQ((*doc)["transport"], "relay (outbound TLS, end-to-end encrypted)");

    // Tokens are masked; escapes follow the JSON rules.
    auto p = std::make_shared<Client>();
    p->DeviceID = "dev";
    p->DeviceToken = "abcdefghijk";
    p->PrivateKey = "never shown";
    {
        // The provider is placed straight into the configuration, so no relay is needed to count
        // as enrolled.
        st->changeConfig([&](appConfig& c) {
            c.Provider = p;
            c.WorkDir = "C:\\a<b>&c";
        });
    }
    st->logf("a line");
    r = cli.Get("/api/status");
    ASSERT_TRUE(r);
    doc = parseJSONStrict(r->body);
    // Of the 11 characters the first and last four are shown. The three between appear as six
    // bullets, so the bullets do not give the length; the number behind them does.
    EXPECT_EQ((*doc)["provider_token"], "abcd••••••hijk (11 chars)");
    EXPECT_EQ((*doc)["provider_enrolled"], true);
    // The private key must not appear under any key, so the whole text is searched.
    EXPECT_EQ(r->body.find("never shown"), std::string::npos);
    EXPECT_NE(r->body.find("C:\\\\a\\u003cb\\u003e\\u0026c"), std::string::npos);
    // After one logf the null from above has become an array.
    EXPECT_TRUE((*doc)["logs"].is_array());
}

// A browser's refresh asks for compression; the document goes out as it is,
// complete, and follows every change.
TEST_F(WebAPI, StatusGoesOutUncompressedAndCurrentToABrowser) {
    // Forty finished records, with a non-ASCII letter and markup characters in their prompts, make
    // the document long and its size in bytes differ from its size in characters.
    for (int i = 0; i < 40; ++i) {
        auto rec = st->stats().begin("sent", "job-" + std::to_string(i), "claude",
                                     "prompt \u00e9 <&> " + std::to_string(i), "");
        st->stats().finish(rec, RunResult{}, std::nullopt, std::chrono::steady_clock::now());
    }
    auto cli = client();
    // Otherwise the client would unpack a compressed body by itself and the comparison below could
    // not tell.
    cli.set_decompress(false);
    const httplib::Headers browser = {{"Accept-Encoding", "gzip, deflate, br"}};
    // The second pass shows that a line logged after the first answer is in the next one, so no
    // old document is served.
    for (const char* line : {"before", "after"}) {
        st->logf(line);
        auto r = cli.Get("/api/status", browser);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_FALSE(r->has_header("Content-Encoding"));
        EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
        // Built after the request from the same state, so this holds only while nothing else
        // changes it in between.
        EXPECT_EQ(r->body, statusText(*st));
        // The space and the quote pin the line to the end of a log entry, behind whatever prefix
        // logf puts there.
        EXPECT_NE(r->body.find(std::string(" ") + line + "\""), std::string::npos);
        auto head = cli.Head("/api/status", browser);
        ASSERT_TRUE(head);
        // HEAD has to announce the byte count GET would send, while sending no body.
        EXPECT_EQ(head->get_header_value("Content-Length"), std::to_string(r->body.size()));
        EXPECT_TRUE(head->body.empty());
    }
}

// Host and origin are checked apart: a wrong Host stops even reads, and a foreign Origin stops
// posts that reach the right host.
TEST_F(WebAPI, ForeignHostAndForeignOriginAreRefusedWithNothingChanged) {
    auto cli = client();
    // The connection still goes to loopback; only the header names another host, as after a DNS
    // name was pointed at this machine.
    httplib::Headers evilHost = {{"Host", "attacker.example:17877"}};
    auto r = cli.Get("/api/status", evilHost);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, "loopback only\n");
    r = cli.Get("/", evilHost);
    EXPECT_EQ(r->status, 403);

    httplib::Headers evilOrigin = {{"Origin", "http://attacker.example"}};
    // The body is complete, with mesh, pairing code and server, so it is the origin and not a
    // missing field that gets it refused.
    r = cli.Post("/api/enroll", evilOrigin, R"({"mesh_id":"m","pairing":"p","server":"https://attacker.example"})",
                 "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    EXPECT_EQ(r->body, "cross-origin request refused\n");
    r = cli.Post("/api/provider/stop", evilOrigin, "{}", "application/json");
    EXPECT_EQ(r->status, 403);
    {
        // Read from the state itself, because a 403 alone would not prove that the handler had not
        // run.
        auto v = st->snapshot(viewLogs);
        EXPECT_TRUE(v.logs.empty());  // nothing ran: not even "provider stopped"
        EXPECT_EQ(v.cfg.MeshID, "");
    }
    // The page's own origin is fine.
    httplib::Headers own = {{"Origin", "http://127.0.0.1:" + std::to_string(port)}};
    // The same call that was refused above now passes, so the origin made the difference.
    r = cli.Post("/api/provider/stop", own, "{}", "application/json");
    EXPECT_EQ(r->status, 200);
}

// Follows one conversation from the list to its own page and then to its deletion, first from a
// foreign origin and then from the page.
TEST_F(WebAPI, ConversationsAreListedShownAndDeletedBehindTheGuards) {
    Job job;
    job.ID = "job-1";
    job.Status = jobStatus::queued;
    // Put straight into the store, so no relay or agent is needed. The two-line question shows the
    // difference between title and text below.
    const auto c = st->conversations().start("why is the build red?\nsecond line", "codex", "app", job, "edits");
    auto cli = client();

    auto list = cli.Get("/api/conversations");
    ASSERT_TRUE(list);
    auto listed = parseJSONStrict(list->body);
    ASSERT_TRUE(listed);
    ASSERT_EQ((*listed)["conversations"].size(), 1u);
    const Json& head = (*listed)["conversations"][0];
    EXPECT_EQ(head["id"], c.id);
    // The title is the question's first line only; the turn further down keeps both lines.
    EXPECT_EQ(head["title"], "why is the build red?");
    EXPECT_EQ(head["agent"], "codex");
    EXPECT_EQ(head["turn_count"], 1);
    EXPECT_EQ(head["last_job_id"], "job-1");
    EXPECT_EQ(head["mode"], "edits");
    // The list carries a count in place of the turns, which are only in the single conversation's
    // answer.
    EXPECT_FALSE(head.contains("turns"));

    auto one = cli.Get(("/api/conversations/" + c.id).c_str());
    ASSERT_TRUE(one);
    EXPECT_EQ(one->status, 200);
    auto shown = parseJSONStrict(one->body);
    ASSERT_TRUE(shown);
    ASSERT_EQ((*shown)["turns"].size(), 1u);
    EXPECT_EQ((*shown)["mode"], "edits");
    EXPECT_EQ((*shown)["turns"][0]["question"], "why is the build red?\nsecond line");
    EXPECT_EQ((*shown)["turns"][0]["status"], "queued");

    // Another site cannot delete it, the page can.
    httplib::Headers evilOrigin = {{"Origin", "http://attacker.example"}};
    auto refused = cli.Delete(("/api/conversations/" + c.id).c_str(), evilOrigin);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    // The store is asked directly, since a refusal that still deleted would look the same from
    // outside.
    EXPECT_TRUE(st->conversations().find(c.id));
    auto deleted = cli.Delete(("/api/conversations/" + c.id).c_str());
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 200);
    EXPECT_FALSE(st->conversations().find(c.id));

    // Without the token nothing is shown.
    httplib::Client anonymous("127.0.0.1", port);
    // A plain client without the fixture's token gets 401 even from loopback and with no foreign
    // origin.
    auto hidden = anonymous.Get("/api/conversations");
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->status, 401);
}

// A client learns what its relay carries before it asks anything: a relay
// without client-messages cannot bring a decision back, and the status says so.
TEST_F(WebAPI, AClientSaysWhenItsRelayCannotCarryApprovals) {
    // Guards `features`, which the test changes while the relay's thread reads it. Both are
    // declared before the relay, so they outlive its handler.
    std::mutex mu;
    std::string features;  // mu
    test::recordingServer relay([&](const httplib::Request& q, httplib::Response& r) {
        std::lock_guard lk(mu);
        if (q.path == "/v1/relay")
            r.set_content(R"({"name":"korvane-relay","version":"0.1.0","features":)" + features + "}",
                          "application/json");
        else r.status = 404;
    });
    // The first relay has other features but no client-messages. The second has client-messages
    // alone and must still be reported as too old, so that feature is needed but not enough.
    for (const char* lacking : {R"(["progress","cancel"])", R"(["client-messages"])"}) {
        SCOPED_TRACE(lacking);
        {
            std::lock_guard lk(mu);
            // Set before the new client is configured, because the background question may follow
            // at once.
            features = lacking;
        }
        auto c = std::make_shared<Client>();  // a new identity: its relay is asked afresh
        c->BaseURL = relay.url();
        c->MeshID = "mesh";
        c->DeviceID = "laptop";
        // Taken over the DER bytes of the very certificate the relay presents, which no authority
        // has signed.
        c->CertFingerprint = CertFingerprintSHA256(relay.cert().der);
        st->changeConfig([&](appConfig& cfg) { cfg.Consumer = c; });
        auto cli = client();
        Json doc;
        // Up to 100 tries 50 ms apart, about 5 s. If the answer never comes, the loop just ends
        // and the checks below fail with the last document.
        for (int i = 0; i < 100; ++i) {  // the client asks its relay in the background
            auto r = cli.Get("/api/status");
            ASSERT_TRUE(r);
            doc = parseJSONStrict(r->body).value();
            if (doc["approvals_ok"] == false) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Nothing is waiting, so the warning appears before any approval is asked for.
        EXPECT_EQ(doc["approvals_waiting"], 0);
        EXPECT_EQ(doc["approvals_ok"], false);
        EXPECT_EQ(doc["approvals_text"], "approvals need a newer relay");
    }
}

TEST_F(WebAPI, ThePageIsServedWholeAtTheRootOnly) {
    auto cli = client();
    auto r = cli.Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Compared byte for byte with the file in the source tree, so the test needs that tree when it
    // runs, and a page served in part or altered fails.
    EXPECT_EQ(r->body, test::readFile(test::sourcePath("src/web/page.html")));
}

}  // namespace
}  // namespace korvane
