// Detection against fake tools: small shell scripts in a throw-away folder
// that PATH points to, and a throw-away home folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "agents/detect.hpp"
#include "platform/process.hpp"
#include "platform/test_env.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class FakeHome : public ::testing::Test {
public:
    FakeHome()
        : bin_((fs::create_directories(t_ / "bin"), (t_ / "bin").string())),
          home_((fs::create_directories(t_ / "home"), (t_ / "home").string())),
          pathList_(bin_ + ":/usr/bin:/bin"),
          path_("PATH", pathList_.c_str()),
          homeVar_("HOME", home_.c_str()) {}

    std::string tool(const std::string& name, const std::string& body, const std::string& dir = "bin") {
        fs::path p = t_ / dir / name;
        test::writeFile(p, "#!/bin/sh\n" + body);
        ::chmod(p.c_str(), 0755);
        return p.string();
    }

    test::TempDir t_;
    std::string bin_, home_, pathList_;
    test::ScopedEnv path_, homeVar_;
};

// The fakes of the `detect` layout: a multi-line version on both streams, a
// probe that fails, a tool that is missing but has its folder, and a file
// where the folder would be.
void installLayoutFakes(FakeHome& f) {
    f.tool("claude", R"(printf '\n  claude 2.1.0 (Claude Code)\n'
printf 'node v20 <x86_64> & more\n\t \n' >&2
)");
    f.tool("codex", "echo 'codex-cli 0.9'\nexit 2\n");
    fs::create_directories(fs::path(f.home_) / ".agy");
    fs::create_directories(fs::path(f.home_) / ".codex");
    test::writeFile(fs::path(f.home_) / ".claude", "not a folder");
}

std::string layoutText(const FakeHome& f) {
    return R"({
  "claude": {
    "found": true,
    "path": ")" +
           f.bin_ + R"(/claude",
    "version": "claude 2.1.0 (Claude Code)\nnode v20 \u003cx86_64\u003e \u0026 more",
    "config_dir_present": false
  },
  "codex": {
    "found": true,
    "path": ")" +
           f.bin_ + R"(/codex",
    "config_dir_present": true
  },
  "antigravity": {
    "found": false,
    "config_dir_present": true
  }
})";
}

TEST_F(FakeHome, DetectsTheToolsInTheDetectLayout) {
    installLayoutFakes(*this);
    auto a = detectAgents();
    EXPECT_EQ(a.of("claude").Version, "claude 2.1.0 (Claude Code)\nnode v20 <x86_64> & more");
    EXPECT_EQ(detectionText(a), layoutText(*this));
}

// The program's `detect` command, run as a user would. The fakes of the
// layout test first; then a version probe that hangs (with a child holding
// the output open) and is killed at ten seconds.
TEST_F(FakeHome, TheProgramsDetectCommandPrintsTheLayout) {
    test::ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
    auto detect = [&](std::string& out) {
        out.clear();
        return platform::runProcess(Context::withTimeout(60s), KORVANE_PROGRAM, {"detect", "-web"}, home_,
                                    [&](std::string_view s) { out.append(s); });
    };
    installLayoutFakes(*this);
    std::string out;
    auto code = detect(out);
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(out, layoutText(*this) + "\n");

    tool("claude", "echo starting\nsleep 60 &\nsleep 60\n");
    auto started = std::chrono::steady_clock::now();
    code = detect(out);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(out, R"({
  "claude": {
    "found": true,
    "path": ")" + bin_ +
                       R"(/claude",
    "config_dir_present": false
  },
  "codex": {
    "found": true,
    "path": ")" + bin_ +
                       R"(/codex",
    "config_dir_present": true
  },
  "antigravity": {
    "found": false,
    "config_dir_present": true
  }
}
)");
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 40s) << "the probe was not killed";
    EXPECT_FALSE(fs::exists(t_ / "home" / ".config")) << "detect must not write a configuration";
}

TEST_F(FakeHome, WithoutAHomeTheRestStillRuns) {
    fs::create_directories(fs::path(home_) / ".claude");
    tool("claude", "echo 1.0\n");
    test::ScopedEnv noHome("HOME", nullptr);
    auto d = detectBinary("claude");
    EXPECT_TRUE(d.Found);
    EXPECT_EQ(d.Version, "1.0");
    EXPECT_FALSE(d.ConfigDirPresent);
}

TEST_F(FakeHome, AToolOnlyInTheCurrentFolderIsNotFound) {
    tool("claude", "echo planted\n", "home");
    test::ScopedCwd cwd(home_);
    std::string list = ":" + pathList_;  // the empty entry means the current folder
    test::ScopedEnv path("PATH", list.c_str());
    auto d = detectBinary("claude");
    EXPECT_FALSE(d.Found);
    EXPECT_EQ(d.Path, "");
    EXPECT_EQ(d.Version, "");
}

}  // namespace
}  // namespace korvane
