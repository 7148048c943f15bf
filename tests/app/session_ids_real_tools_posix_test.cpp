// Session ids against the argument parsers of the real agent tools (installed
// by tools/deps into the cache). Nothing here reaches a model: each run ends
// at the tool's own session look-up, and every address the tools could use
// points at a closed port of loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/backends.hpp"
#include "app/executor.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// The newest installed version of `tool` in the dependency cache, or "".
fs::path installedTool(const std::string& tool) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    fs::path root = xdg && *xdg ? fs::path(xdg) / "korvane" : fs::path(home ? home : "") / ".cache" / "korvane";
    std::error_code ec;
    std::string newest;
    for (const auto& e : fs::directory_iterator(root / "agent-tools", ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(tool + "-", 0) == 0 && fs::exists(e.path() / ".complete") && name > newest) newest = name;
    }
    fs::path found = newest.empty() ? fs::path() : root / "agent-tools" / newest / "node_modules" / ".bin" / tool;
    return found;
}

// No model, no vendor's host: a closed port of loopback and the tools' own
// look-ups switched off, in a home of the test's own.
class RealTools : public ::testing::Test {
protected:
    void SetUp() override {
        claude = installedTool("claude");
        codex = installedTool("codex");
        fs::create_directories(tmp / "home");
        fs::create_directories(tmp / "work");
        fs::create_directories(tmp / "tmp");
        // codex works in a git repository only.
        ASSERT_EQ(std::system(("git init -q '" + (tmp / "work").string() + "'").c_str()), 0);
        // Beside TMPDIR, not in it, as codex requires of its home.
        fs::create_directories(tmp / "codex-home");
        set("HOME", (tmp / "home").string());
        set("TMPDIR", (tmp / "tmp").string());
        set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        set("DISABLE_AUTOUPDATER", "1");
        set("CLAUDE_CODE_MAX_RETRIES", "0");
        set("ANTHROPIC_API_KEY", "sk-test-none");
        set("ANTHROPIC_BASE_URL", "http://127.0.0.1:9");
        set("CODEX_HOME", (tmp / "codex-home").string());
        set("KORVANE_NO_MODEL_KEY", "sk-test-none");
        test::writeFile(tmp / "codex-home" / "config.toml",
                        "model = \"gpt-5.5\"\nmodel_provider = \"none\"\ncheck_for_update_on_startup = false\n"
                        "[analytics]\nenabled = false\n"
                        "[features]\nplugins = false\nremote_plugin = false\napps = false\napi_key_model_discovery = false\n"
                        "[model_providers.none]\nname = \"none\"\nbase_url = \"http://127.0.0.1:9/v1\"\n"
                        "env_key = \"KORVANE_NO_MODEL_KEY\"\nwire_api = \"responses\"\n"
                        "request_max_retries = 0\nstream_max_retries = 0\n");
    }

    void set(const std::string& name, const std::string& value) {
        env.push_back(std::make_unique<test::ScopedEnv>(name, value.c_str()));
    }

    // What the tool prints for `args`, standard error included.
    std::string ran(const fs::path& tool, const std::vector<std::string>& args) {
        CLIOutput out = runCLI(Context::withTimeout(std::chrono::seconds(60)), tool.string(), args,
                               (tmp / "work").string(), platform::processOptions{.input = std::string("hello")});
        return out.text;
    }

    test::TempDir tmp;
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    fs::path claude, codex;
};

const std::string kUnknownSession = "0b1e2c3d-0000-4000-8000-000000000000";

// korvane's own runs: the id arrives as the value of claude's --resume and,
// after codex's "--", as the session codex resumes; each tool then looks for
// it and names it.
TEST_F(RealTools, EachToolTakesKorvanesSessionIDAsTheSession) {
    if (claude.empty() && codex.empty())
        GTEST_SKIP() << "neither real tool is installed in the dependency cache (run tools/deps)";
    auto claudeRun = std::make_shared<claudeBackend>();
    auto codexRun = std::make_shared<codexBackend>();
    claudeRun->path = claude.string();
    codexRun->path = codex.string();
    struct Case {
        std::shared_ptr<backend> run;
        fs::path tool;
        std::string says;
    } cases[] = {
        {claudeRun, claude, "No conversation found with session ID: "},
        {codexRun, codex, "no rollout found for thread id "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run->Name());
        if (c.tool.empty()) {
            std::cout << "[ SKIPPED  ] the real " << c.run->Name()
                      << " is not installed in the dependency cache (run tools/deps)\n";
            continue;
        }
        RunOutput out = c.run->Run(Context::withTimeout(std::chrono::seconds(60)), "hello", (tmp / "work").string(), {},
                                   kUnknownSession);
        ASSERT_TRUE(out.err);
        EXPECT_NE(out.result.Text.find(c.says + kUnknownSession), std::string::npos) << out.result.Text;
    }
}

// The form korvane uses keeps even an id that looks like an option a value
// (should one ever pass the check); the separate form made it the option.
TEST_F(RealTools, ClaudeParsesAJoinedResumeValueAsASessionNeverAsAnOption) {
    if (claude.empty()) GTEST_SKIP() << "the real claude is not installed in the dependency cache (run tools/deps)";
    const std::vector<std::string> base = {"-p", "--output-format", "stream-json", "--verbose"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return ran(claude, args);
    };
    std::string joined = with({"--resume=--dangerously-skip-permissions"});
    EXPECT_NE(joined.find("Provided value \"--dangerously-skip-permissions\""), std::string::npos) << joined;
    EXPECT_EQ(joined.find("cannot be used with root"), std::string::npos) << joined;
    // As root the tool refuses the flag by name, which shows how it read it.
    if (::geteuid() == 0) {
        std::string separate = with({"--resume", "--dangerously-skip-permissions"});
        EXPECT_NE(separate.find("--dangerously-skip-permissions cannot be used with root"), std::string::npos)
            << separate;
    }
}

}  // namespace
}  // namespace korvane
