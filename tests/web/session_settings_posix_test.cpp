// The two start-up settings through the local API: behind the guards of every
// POST, saved where each belongs (the configuration; the system's own entry),
// and shown in the status document. The system entry goes into a temporary
// configuration folder through a stand-in systemctl.
#include <sys/stat.h>

#include <filesystem>

#include "web/web_fixture.hpp"
#include "app/session_start.hpp"
#include "platform/self_path.hpp"

namespace korvane::test {
namespace {

namespace fs = std::filesystem;

// Runs the web server with its system entry redirected: the unit file lands under the test's own
// folder and each systemctl call is only recorded. The tests can thus compare the HTTP answers
// with what was really written.
class SessionSettings : public webServerTest {
protected:
    fs::path xdgDir = dir / "xdg";
    // Must stay declared after xdgDir: members are initialised in declaration order, and this one
    // takes a pointer into that path.
    ScopedEnv xdg{"XDG_CONFIG_HOME", xdgDir.c_str()};
    fs::path unit = xdgDir / "systemd/user/korvane.service";
    fs::path calls = dir / "systemctl.calls";

    void SetUp() override {
        fs::path fake = dir / "systemctl";
        // Appends its arguments as one line per call and does nothing else, so the file shows
        // which calls were made and in what order. The quotes keep a path with spaces in one
        // piece.
        writeFile(fake, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n");
        ::chmod(fake.c_str(), 0755);
        // Set before the base SetUp runs, so that whatever is built there from tuning gets the
        // fake and not the machine's own systemctl.
        tuning.autostartHost.systemctl = fake.string();
        webServerTest::SetUp();
    }

    // Gives the HTTP status and the parsed body. No answer at all is status 0, and a body that is
    // not JSON is kept as a JSON string, so a failed check can still print it.
    std::pair<int, Json> post(const std::string& body, httplib::Headers headers = {}) {
        auto r = client().Post("/api/settings", headers, body, "application/json");
        if (!r) return {0, Json()};
        auto doc = parseJSONStrict(r->body);
        return {r->status, doc ? *doc : Json(r->body)};
    }
    // Asks the server anew on each call, so a check sees what it reports at that moment. A missing
    // or unparsable answer gives an empty Json.
    Json status() {
        auto r = client().Get("/api/status");
        auto doc = r ? parseJSONStrict(r->body) : Result<Json>(fail("no answer"));
        return doc ? *doc : Json();
    }
};

TEST_F(SessionSettings, EachIsSavedWhereItBelongsAndShownInTheStatus) {
    EXPECT_EQ(status()["resume_provider"], false);
    EXPECT_EQ(status()["start_with_system"], false);

    auto [code, answer] = post(R"({"resume_provider":true})");
    EXPECT_EQ(code, 200);
    // The answer lists every setting, not just the one posted, and those never set appear with
    // their defaults. The comparison is exact, so a setting added to the answer has to be added
    // here too.
    EXPECT_EQ(answer, (Json{{"resume_provider", true},
                            {"start_with_system", false},
                            {"codex_outside_git", false},
                            {"mode_ceiling", "edits"},
                            {"approval_timeout_minutes", 10}}));
    EXPECT_NE(readFile(dir / "config.json").find("\"resume_provider\": true"), std::string::npos);
    EXPECT_EQ(status()["resume_provider"], true);

    std::tie(code, answer) = post(R"({"start_with_system":true})");
    EXPECT_EQ(code, 200) << answer;
    EXPECT_EQ(answer["start_with_system"], true);
    // The entry starts the very program that is running, with its configuration.
    const std::string self = platform::selfPath().value_or("?");
    const std::string text = readFile(unit);
    // Each argument is quoted on its own, and the newline at the end of the pattern proves that
    // nothing follows the configuration path.
    EXPECT_NE(text.find("ExecStart=\"" + self + "\" \"-web\" \"-no-open\" \"-config\" \"" +
                        fromPath(dir / "config.json") + "\"\n"),
              std::string::npos)
        << text;
    // The whole record is compared, which also shows that saving resume_provider earlier called
    // systemctl not once. The reload comes first so that systemd knows the new unit when it is
    // enabled.
    EXPECT_EQ(readFile(calls), "--user daemon-reload\n--user enable korvane.service\n");
    EXPECT_EQ(status()["start_with_system"], true);

    // One request may carry settings that are saved in different places; both must take effect.
    std::tie(code, answer) = post(R"({"start_with_system":false,"resume_provider":false})");
    EXPECT_EQ(code, 200);
    EXPECT_EQ(answer["resume_provider"], false);
    EXPECT_EQ(answer["start_with_system"], false);
    // Switching off deletes the unit file rather than leaving a disabled one behind.
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(status()["start_with_system"], false);

    EXPECT_EQ(status()["codex_outside_git"], false);
    std::tie(code, answer) = post(R"({"codex_outside_git":true})");
    EXPECT_EQ(code, 200);
    EXPECT_EQ(answer["codex_outside_git"], true);
    EXPECT_NE(readFile(dir / "config.json").find("\"codex_outside_git\": true"), std::string::npos);
    EXPECT_EQ(status()["codex_outside_git"], true);
    bool logged = false;
    for (const auto& l : st->snapshot(viewLogs).logs)
        logged = logged ||
                 l.find("korvane no longer starts with the system: removed systemd user unit") != std::string::npos;
    EXPECT_TRUE(logged);
}

// The entry is read at start and when the setting changes, never by a
// refresh: what the status shows is the entry as last read.
TEST_F(SessionSettings, TheStatusShowsTheEntryAsLastRead) {
    ASSERT_EQ(post(R"({"start_with_system":true})").first, 200);
    const std::string text = readFile(unit);
    fs::remove(unit);  // behind korvane's back
    // The file is gone, yet the answer is still true, because it comes from the value kept when
    // the setting was changed.
    EXPECT_EQ(status()["start_with_system"], true);

    // A second state over the same configuration file stands for a restart; it finds no unit,
    // while the running server still believes in one.
    state restarted({fromPath(dir / "config.json")});
    EXPECT_FALSE(restarted.startWithSystem()) << "a start reads it again";
    // The same rule the other way round: the file is back, but a state that has read it as missing
    // keeps saying false. It also gives the switch-off below something to remove.
    writeFile(unit, text);
    EXPECT_FALSE(restarted.startWithSystem());

    ASSERT_EQ(post(R"({"start_with_system":false})").first, 200);
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(status()["start_with_system"], false);
}

TEST_F(SessionSettings, AHomePCsApprovalSettingsAreSavedAndShown) {
    EXPECT_FALSE(status().contains("mode_ceiling"));  // not a home PC
    auto p = std::make_shared<Client>();
    p->DeviceID = "home";
    // Having a Provider is what makes the status list the approval settings. Neither has been set
    // yet, so the defaults are shown.
    st->changeConfig([&](appConfig& c) { c.Provider = p; });
    EXPECT_EQ(status()["mode_ceiling"], "edits");
    EXPECT_EQ(status()["approval_timeout_minutes"], 10);

    // 1440 minutes is 24 * 60, the longest timeout accepted; 1441 is among the refusals below.
    auto [code, answer] = post(R"({"mode_ceiling":"full-auto","approval_timeout_minutes":1440})");
    EXPECT_EQ(code, 200) << answer;
    EXPECT_EQ(answer["mode_ceiling"], "full-auto");
    EXPECT_EQ(answer["approval_timeout_minutes"], 1440);
    const std::string saved = readFile(dir / "config.json");
    EXPECT_NE(saved.find("\"mode_ceiling\": \"full-auto\""), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"approval_timeout_minutes\": 1440"), std::string::npos) << saved;
    EXPECT_EQ(status()["mode_ceiling"], "full-auto");
    EXPECT_EQ(status()["approval_timeout_minutes"], 1440);

    // The other end of the range: 1 is the shortest timeout accepted. This time the values are
    // read back through the typed accessors, so the saved text must also translate into the right
    // mode and duration.
    std::tie(code, answer) = post(R"({"mode_ceiling":"read-only","approval_timeout_minutes":1})");
    EXPECT_EQ(code, 200) << answer;
    EXPECT_EQ(modeCeiling(st->snapshot().cfg), permissionMode::readOnly);
    EXPECT_EQ(approvalTimeout(st->snapshot().cfg), std::chrono::minutes(1));
}

TEST_F(SessionSettings, RefusalsChangeNothing) {
    struct refusal {
        const char* what;
        std::string body;
        httplib::Headers headers;
        int code;
    } cases[] = {
        {"not a switch", R"({"resume_provider":"yes"})", {}, 400},
        {"no setting", R"({})", {}, 400},
        {"not an object", R"([true])", {}, 400},
        {"another site",
         R"({"resume_provider":true,"start_with_system":true})",
         {{"Origin", "http://attacker.example"}},
         403},
        {"another host", R"({"start_with_system":true})", {{"Host", "attacker.example:17877"}}, 403},
        {"not a mode", R"({"mode_ceiling":"everything"})", {}, 400},
        {"a mode as the faces write it", R"({"mode_ceiling":"full auto"})", {}, 400},
        {"no minutes", R"({"approval_timeout_minutes":0})", {}, 400},
        {"more than a day", R"({"approval_timeout_minutes":1441})", {}, 400},
        {"part of a minute", R"({"approval_timeout_minutes":2.5})", {}, 400},
        {"minutes as text", R"({"approval_timeout_minutes":"5"})", {}, 400},
        // One bad value keeps the good ones from being saved too.
        {"a good switch beside a bad mode", R"({"resume_provider":true,"mode_ceiling":"x"})", {}, 400},
    };
    // All cases go to one server with no reset in between, so the checks at the end cover every
    // one of them: a single value let through by any case would show there.
    for (const auto& c : cases) {
        EXPECT_EQ(post(c.body, c.headers).first, c.code) << c.what;
    }
    // A plain client without the token; the body is valid, so the missing token is the only ground
    // for the 401.
    httplib::Client anonymous("127.0.0.1", port);
    auto r = anonymous.Post("/api/settings", R"({"start_with_system":true})", "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);

    EXPECT_FALSE(st->snapshot().cfg.ResumeProvider);
    // An empty mode and 0 minutes are the unset values as stored. The status would show "edits"
    // and 10 instead, so the raw fields are checked to prove that nothing was written.
    EXPECT_TRUE(st->snapshot().cfg.ModeCeiling.empty());
    EXPECT_EQ(st->snapshot().cfg.ApprovalTimeoutMinutes, 0);
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::exists(calls));
    // Not even an unchanged configuration may be saved by a refused request.
    EXPECT_FALSE(fs::exists(dir / "config.json"));
}

}  // namespace
}  // namespace korvane::test

namespace korvane::test {
namespace {

// A start with another configuration (a demo's, a test's) leaves the entry
// the user turned on as it is.
TEST_F(SessionSettings, AStartWithAnotherConfigurationLeavesTheEntryAlone) {
    ASSERT_EQ(post(R"({"start_with_system":true})").first, 200);
    const std::string before = readFile(unit);
    TempDir other;
    stateTuning demoTuning;
    // The demo shares the fake systemctl, and the environment leads it to the same unit file; only
    // its configuration path differs from the one the entry names.
    demoTuning.autostartHost = tuning.autostartHost;
    state demo(stateSetup{.cfgPath = fromPath(other / "demo.json"), .tuning = demoTuning});
    startSession(demo);
    // Compares the full text, so an entry rewritten to name demo.json would fail here.
    EXPECT_EQ(readFile(unit), before);
    // Leaving the entry alone must not be silent: the demo's own log has to say so.
    bool told = false;
    for (const auto& l : demo.snapshot(viewLogs).logs)
        told = told || l.find("it is left as it is") != std::string::npos;
    EXPECT_TRUE(told);
}

}  // namespace
}  // namespace korvane::test
