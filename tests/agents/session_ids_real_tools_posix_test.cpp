// Session ids against the argument parsers of the real agent tools (installed
// by tools/deps into the cache). Nothing here reaches the model: each run
// ends at the tool's own session look-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "agents/backends.hpp"
#include "agents/executor.hpp"
#include "testlib/model_server.hpp"
#include "testlib/real_agents.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// What the tool prints for `args` in `env`'s folder, standard error included.
std::string ran(const test::realAgentEnv& env, const std::vector<std::string>& args) {
    platform::processOptions options;
    options.input = "hello";
    CLIOutput out = runCLI(Context::withTimeout(std::chrono::seconds(60)), env.toolPath(), args, env.repo().string(),
                           options);
    return out.text;
}

// Each tool in the tests' own environment, pointed at a scripted model that
// is never reached: the runs end at the tool's own session look-up.
std::unique_ptr<test::realAgentEnv> installed(std::string_view tool, const test::modelServer& model) {
    if (!fs::exists(test::realAgentBin(tool) / ".." / ".." / ".complete")) return nullptr;
    return std::make_unique<test::realAgentEnv>(tool, model);
}

const std::string kUnknownSession = "0b1e2c3d-0000-4000-8000-000000000000";

// korvane's own runs: the id arrives as the value of claude's --resume and
// as the thread codex's app-server resumes; each tool then looks for it and
// names it.
TEST(RealTools, EachToolTakesKorvanesSessionIDAsTheSession) {
    auto claudeRun = std::make_shared<claudeBackend>();
    auto codexRun = std::make_shared<codexBackend>();
    struct Case {
        std::shared_ptr<backend> run;
        std::string* path;
        test::modelServer::wire wire;
        std::string says;
    } cases[] = {
        {claudeRun, &claudeRun->path, test::modelServer::wire::anthropic, "No conversation found with session ID: "},
        {codexRun, &codexRun->path, test::modelServer::wire::responses, "no rollout found for thread id "},
    };
    int ran = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.run->Name());
        test::modelServer model(c.wire, {});
        auto env = installed(c.run->Name(), model);
        if (!env) {
            std::cout << "[ SKIPPED  ] the real " << c.run->Name()
                      << " is not installed in the dependency cache (run tools/deps)\n";
            continue;
        }
        ran++;
        *c.path = env->toolPath();
        RunOutput out = c.run->Run(Context::withTimeout(std::chrono::seconds(60)),
                                   {.prompt = "hello", .cwd = env->repo().string(), .session = kUnknownSession}, {},
                                   nullptr);
        ASSERT_TRUE(out.err);
        EXPECT_NE(out.result.Text.find(c.says + kUnknownSession), std::string::npos) << out.result.Text;
    }
    if (ran == 0) GTEST_SKIP() << "neither real tool is installed in the dependency cache (run tools/deps)";
}

// The form korvane uses keeps even an id that looks like an option a value
// (should one ever pass the check); the separate form made it the option.
TEST(RealTools, ClaudeParsesAJoinedResumeValueAsASessionNeverAsAnOption) {
    test::modelServer model(test::modelServer::wire::anthropic, {});
    auto claude = installed("claude", model);
    if (!claude) GTEST_SKIP() << "the real claude is not installed in the dependency cache (run tools/deps)";
    const std::vector<std::string> base = {"-p", "--output-format", "stream-json", "--verbose"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return ran(*claude, args);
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
