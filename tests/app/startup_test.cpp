// The program's start-up paths, run as the real executable.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <mutex>
#include <thread>

#include "base/context.hpp"
#include "base/fspath.hpp"
#include "base/json.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

struct runOutcome {
    int status = -1;
    std::string output;
};

struct answer {
    int status = 0;
    std::string body;
};

// Polls GET /api/status until the program serves it (bounded: about 10 s).
std::optional<answer> waitForStatus(int port, const std::string& token) {
    httplib::Client cli("127.0.0.1", port);
    cli.set_bearer_token_auth(token.c_str());
    for (int i = 0; i < 200; ++i) {
        if (auto res = cli.Get("/api/status")) return answer{res->status, res->body};
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

std::string korvaneBin() { return test::hostPath(KORVANE_BIN); }

runOutcome runKorvane(const std::vector<std::string>& args,
                      const Context& ctx = Context::withTimeout(std::chrono::seconds(60))) {
    runOutcome out;
    auto r = platform::runProcess(ctx, korvaneBin(), args, "", [&](std::string_view s) { out.output += s; });
    out.status = r ? *r : -1;
    return out;
}

// The program serving in the background; killed and reaped when the object ends.
class backgroundKorvane {
public:
    explicit backgroundKorvane(std::vector<std::string> args)
        : thread_([this, args = std::move(args)] {
              auto r = platform::runProcess(ctx_, korvaneBin(), args, "", [this](std::string_view s) {
                  std::lock_guard lk(mu_);
                  outcome_.output += s;
              });
              std::lock_guard lk(mu_);
              outcome_.status = r ? *r : -1;
          }) {}
    ~backgroundKorvane() { stop(); }
    const runOutcome& stop() {
        ctx_.cancel();
        if (thread_.joinable()) thread_.join();
        return outcome_;
    }
    // The access token of the page address the program logs (bounded: about 10 s).
    std::string token() {
        for (int i = 0; i < 200; ++i) {
            {
                std::lock_guard lk(mu_);
                auto at = outcome_.output.find("#token=");
                if (at != std::string::npos) {
                    auto end = outcome_.output.find(' ', at);
                    if (end != std::string::npos) return outcome_.output.substr(at + 7, end - at - 7);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return "";
    }

private:
    Context ctx_ = Context::background();
    std::mutex mu_;
    runOutcome outcome_;
    std::thread thread_;
};

// Keeps HOME and the configuration folder inside a throw-away folder so
// nothing of the user's is read or written.
class Startup : public ::testing::Test {
protected:
    test::TempDir home;
    test::ScopedEnv h{"HOME", fromPath(home.path()).c_str()};
    test::ScopedEnv x{"XDG_CONFIG_HOME", fromPath(home / "cfg").c_str()};
    test::ScopedEnv a{"AppData", fromPath(home / "cfg").c_str()};
    test::ScopedEnv u{"USERPROFILE", fromPath(home.path()).c_str()};
    // No agent tools: detection must not find the developer's own.
    test::ScopedEnv p{"PATH", fromPath(home / "nobin").c_str()};

    bool anythingWritten() const { return std::filesystem::exists(home / "cfg"); }
};

TEST_F(Startup, DetectPrintsTheDetectionAndTouchesNoConfiguration) {
    auto r = runKorvane({"detect", "-web", "whatever"});
    EXPECT_EQ(r.status, 0);
    auto doc = parseJSONStrict(r.output);
    ASSERT_TRUE(doc) << r.output;
    ASSERT_TRUE(doc->is_object());
    std::vector<std::string> keys;
    for (auto& [k, v] : doc->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"claude", "codex", "antigravity"}));
    EXPECT_EQ(r.output.back(), '\n');
    EXPECT_FALSE(anythingWritten());
}

TEST_F(Startup, CommandLineErrorsAndHelp) {
    struct c {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    for (const auto& t : std::vector<c>{
             {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
             {{"-addr"}, 2, "flag needs an argument: -addr"},
             {{"-h"}, 0, "local web UI address (loopback only, -web mode)"},
             {{"-help"}, 0, "do not open the browser (-web mode)"},
             {{"-addr", "0.0.0.0:17877"}, 1, "refusing non-loopback UI address \"0.0.0.0:17877\""},
             {{"-web", "-addr=[::1]:17877"}, 1, "refusing non-loopback UI address \"[::1]:17877\""},
             {{"-web", "-no-open", "-addr", "127.0.0.1:notaport"}, 1, "invalid port"},
             {{"-web", "-no-open", "-addr", "127.0.0.1:99999"}, 1, "invalid port"},
         }) {
        auto r = runKorvane(t.args);
        EXPECT_EQ(r.status, t.status) << t.args[0] << "\n" << r.output;
        EXPECT_NE(r.output.find(t.says), std::string::npos) << r.output;
        EXPECT_FALSE(anythingWritten());
    }
}

TEST_F(Startup, RefusalIsWrittenBehindTheDateAndTime) {
    auto r = runKorvane({"-addr", "example.com:80"});
    EXPECT_EQ(r.status, 1);
    // "yyyy/mm/dd hh:mm:ss refusing ..."
    ASSERT_GE(r.output.size(), 20u);
    EXPECT_EQ(r.output[4], '/');
    EXPECT_EQ(r.output[7], '/');
    EXPECT_EQ(r.output[13], ':');
    EXPECT_EQ(r.output.substr(19, 9), " refusing");
}

TEST_F(Startup, ServesTheBrowserFaceWithNothingEnrolledAndWritesNoFile) {
    int port = test::freePort();
    std::string addr = "127.0.0.1:" + std::to_string(port);
    std::string cfg = fromPath(home / "cfg" / "korvane" / "config.json");
    backgroundKorvane bg({"-web", "-no-open", "-addr", addr});

    std::string token = bg.token();
    EXPECT_EQ(token.size(), 43u);  // 32 random bytes, URL-safe Base64
    auto res = waitForStatus(port, token);
    ASSERT_TRUE(res) << "korvane did not serve";
    EXPECT_EQ(res->status, 200);
    auto doc = parseJSONStrict(res->body);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["default_backend"], "claude");
    EXPECT_EQ((*doc)["provider_enrolled"], false);
    ASSERT_TRUE((*doc)["logs"].is_array());
    std::string first = (*doc)["logs"][0];
    EXPECT_EQ(first.substr(8),
              " korvane started; claude=false, codex=false, antigravity=false (relay transport, no WireGuard)");
    std::string second = (*doc)["logs"][1];
    EXPECT_EQ(second.substr(8), " local UI: http://" + addr + "/#token=" + token + " (config " + cfg + ")");
    // Without the token the API answers nothing.
    EXPECT_EQ(waitForStatus(port, "")->status, 401);

    // A second instance on the same address ends with status 1.
    auto again = runKorvane({"-web", "-no-open", "-addr", addr});
    EXPECT_EQ(again.status, 1);

    const auto& served = bg.stop();
    EXPECT_FALSE(std::filesystem::exists(toPath(cfg)));
    EXPECT_NE(served.output.find("korvane started;"), std::string::npos);
}

TEST_F(Startup, ReadsTheConfigurationAndDefaultsTheBackend) {
    std::string cfg = fromPath(home / "my.json");
    test::writeFile(toPath(cfg), R"({"server":"https://r:8788","mesh_id":"m-7","default_backend":"","mock":true})");
    int port = test::freePort();
    backgroundKorvane bg({"-web", "-no-open", "-config", cfg, "-addr", "localhost:" + std::to_string(port)});
    auto res = waitForStatus(port, bg.token());
    bg.stop();
    ASSERT_TRUE(res);
    auto doc = parseJSONStrict(res->body);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["mesh_id"], "m-7");
    EXPECT_EQ((*doc)["server"], "https://r:8788");
    EXPECT_EQ((*doc)["mock"], true);
    EXPECT_EQ((*doc)["default_backend"], "claude");
    // The default reaches the file only with the next save.
    EXPECT_EQ(test::readFile(toPath(cfg)).find("claude"), std::string::npos);
}

#ifndef _WIN32
// Opening the browser shows the page's secret to no other user: the opener's
// command line (readable by all in /proc) names only a file, and that file,
// which forwards to the page with the token, is the user's alone. Checked as
// another user where the test runs as root.
TEST_F(Startup, TheBrowserIsOpenedWithoutTheTokenOnAnyCommandLine) {
    namespace fs = std::filesystem;
    // Every folder up to korvane's own is open to all: only what korvane
    // makes keeps the file to the user.
    fs::permissions(home.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(home / ".cache");
    fs::permissions(home / ".cache", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(home / "nobin");
    // An opener that records what it was given and stays a while, so that
    // its command line can be read.
    test::writeFile(
        home / "nobin" / "xdg-open",
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$HOME/opened.tmp\"\n/bin/mv \"$HOME/opened.tmp\" \"$HOME/opened\"\n"
        "/bin/sleep 8\n");
    fs::permissions(home / "nobin" / "xdg-open", fs::perms::owner_all);
    test::ScopedEnv noRuntime{"XDG_RUNTIME_DIR", nullptr};
    test::ScopedEnv noCache{"XDG_CACHE_HOME", nullptr};

    int port = test::freePort();
    backgroundKorvane bg({"-web", "-addr", "127.0.0.1:" + std::to_string(port)});
    const std::string token = bg.token();
    ASSERT_EQ(token.size(), 43u);
    for (int i = 0; i < 200 && !fs::exists(home / "opened"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string opened = test::readFile(home / "opened");
    ASSERT_FALSE(opened.empty()) << "the browser was not opened";
    EXPECT_EQ(opened.find(token), std::string::npos) << opened;
    const fs::path file = home / ".cache" / "korvane" / "run" / ("page-" + std::to_string(port) + ".html");
    EXPECT_EQ(opened, fromPath(file) + "\n");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_NE(test::readFile(file).find("http://127.0.0.1:" + std::to_string(port) + "/#token=" + token),
              std::string::npos);

    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv")) {
        GTEST_SKIP() << "not run as root with setpriv: the look as another user is left out";
    }
    // As nobody: every command line, and the file itself.
    std::string seen;
    auto r = platform::runProcess(
        Context::withTimeout(std::chrono::seconds(20)), "/usr/bin/setpriv",
        {"--reuid=65534", "--regid=65534", "--clear-groups", "/bin/sh", "-c",
         "for f in /proc/[0-9]*/cmdline; do /usr/bin/tr '\\0' ' ' < \"$f\"; echo; done 2>/dev/null; /bin/cat \"$1\" 2>&1; exit 0",
         "sh", fromPath(file)},
        "", [&](std::string_view out) { seen += out; });
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_NE(seen.find(fromPath(home / "nobin" / "xdg-open") + " " + fromPath(file)), std::string::npos)
        << "the opener's command line was not seen";
    EXPECT_NE(seen.find("Permission denied"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(token), std::string::npos) << "another user read the token";
}
#endif

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

std::vector<std::filesystem::path> setAside(const std::filesystem::path& cfg) {
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(cfg.parent_path()))
        if (e.path().filename().string().starts_with(cfg.filename().string() + ".broken-")) out.push_back(e.path());
    return out;
}

// A configuration that cannot be read whole is set aside byte for byte, the
// rest goes on, and when the trusted clients were what could not be read the
// home PC refuses unsigned jobs and both faces' status says why.
TEST_F(Startup, ADamagedConfigurationIsSetAsideAndTrustFailsClosed) {
    const std::string good = R"({"name":"laptop","key":"a2V5","seal_key":"c2VhbA==","added":"2024-01-02T03:04:05Z"})";
    struct c {
        const char* what;
        std::string text;
        bool enrolled;  // what could be read still holds the provider
        size_t trusted;
    } cases[] = {
        {"one trusted client with a field of the wrong type",
         R"({"server":"https://r:8788","mesh_id":"m","provider":{"server":"https://r:8788","mesh_id":"m","device_id":"d-1",)"
         R"("device_token":"tok"},"trusted_clients":[)" +
             good + R"(,{"name":"desk","key":5}]})",
         true, 1},
        {"not JSON", R"({"server":"https://r:8788","provider":{"device_token":"tok")", false, 0},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        test::TempDir dir;
        const auto cfg = dir / "config.json";
        test::writeFile(cfg, t.text);
        int port = test::freePort();
        backgroundKorvane bg(
            {"-web", "-no-open", "-config", fromPath(cfg), "-addr", "127.0.0.1:" + std::to_string(port)});
        auto res = waitForStatus(port, bg.token());
        const auto& out = bg.stop();
        ASSERT_TRUE(res) << out.output;
        auto aside = setAside(cfg);
        ASSERT_EQ(aside.size(), 1u) << out.output;
        EXPECT_EQ(test::readFile(aside[0]), t.text);
        EXPECT_NE(out.output.find("could not be read whole"), std::string::npos) << out.output;
        // What could be read, with unsigned jobs refused, is the file now.
        auto doc = parseJSONStrict(test::readFile(cfg));
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->value("require_trusted_clients", false), true);
        EXPECT_EQ(doc->contains("provider"), t.enrolled);
        EXPECT_EQ(doc->value("trusted_clients", Json::array()).size(), t.trusted);
        auto status = parseJSONStrict(res->body).value();
        if (t.enrolled) {
            EXPECT_NE(status["trust"].value("trust_problem", "").find("only jobs of trusted clients run"),
                      std::string::npos)
                << status["trust"];
            EXPECT_EQ(status["trust"]["clients_verified"], true);
        }
    }
}

// Two processes on one configuration would save over each other: the second
// says so and ends, and the first goes on serving.
TEST_F(Startup, ASecondProcessOnTheSameConfigurationDoesNotStart) {
    const std::string cfg = fromPath(home / "cfg" / "korvane" / "config.json");
    int port = test::freePort();
    backgroundKorvane first({"-web", "-no-open", "-addr", "127.0.0.1:" + std::to_string(port)});
    ASSERT_TRUE(waitForStatus(port, first.token()));
    auto second = runKorvane(
        {"-web", "-no-open", "-config", cfg, "-addr", "127.0.0.1:" + std::to_string(test::freePort())});
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.output.find("another korvane runs with the configuration " + cfg), std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("korvane started"), std::string::npos);
    EXPECT_EQ(waitForStatus(port, first.token())->status, 200);
    first.stop();
    // Once the first has ended, the configuration is free again.
    int again = test::freePort();
    backgroundKorvane third({"-web", "-no-open", "-config", cfg, "-addr", "127.0.0.1:" + std::to_string(again)});
    EXPECT_TRUE(waitForStatus(again, third.token()));
}

}  // namespace
}  // namespace korvane
