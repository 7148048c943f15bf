// Detection under Windows: fake tools as .cmd scripts and as an .exe (the
// argv-dumping fixture, which prints a two-line version), a throw-away
// USERPROFILE, and PATH pointing at the fakes.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "agents/detect.hpp"
#include "platform/argv_dump.hpp"
#include "platform/process.hpp"
#include "platform/test_env.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string jsonPath(std::string p) {
    std::string out;
    for (char c : p) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

class FakeProfile : public ::testing::Test {
protected:
    FakeProfile()
        : bin_((fs::create_directories(t_ / "bin"), (t_ / "bin").string())),
          home_((fs::create_directories(t_ / "home"), (t_ / "home").string())),
          pathList_(bin_ + ";C:\\windows\\system32;C:\\windows"),
          path_("PATH", pathList_.c_str()),
          pathext_("PATHEXT", nullptr),
          profile_("USERPROFILE", home_.c_str()),
          appdata_("AppData", (home_ + "\\AppData\\Roaming").c_str()) {}

    void script(const std::string& name, const std::string& body) {
        test::writeFile(t_ / "bin" / name, "@echo off\r\n" + body + "\r\n");
    }

    // A multi-line version from a script on both streams, an .exe tool, a
    // missing tool whose folder exists, and a file where a folder would be.
    void layoutFakes() {
        script("claude.cmd", "echo.\r\necho   claude 2.1.0 (Claude Code)\r\necho node ^<x64^> ^& more 1>&2");
        fs::copy_file(test::argvDumpPath(), t_ / "bin" / "codex.exe", fs::copy_options::overwrite_existing);
        fs::create_directories(t_ / "home" / ".codex");
        fs::create_directories(t_ / "home" / ".agy");
        test::writeFile(t_ / "home" / ".claude", "not a folder");
    }

    std::string layoutText() const {
        return R"({
  "claude": {
    "found": true,
    "path": ")" +
               jsonPath(bin_ + "\\claude.cmd") + R"(",
    "version": "claude 2.1.0 (Claude Code)\r\nnode \u003cx64\u003e \u0026 more",
    "config_dir_present": false
  },
  "codex": {
    "found": true,
    "path": ")" +
               jsonPath(bin_ + "\\codex.exe") + R"(",
    "version": "argv-dump 1.0 \u003cfixture\u003e\r\n  built for the tests",
    "config_dir_present": true
  },
  "antigravity": {
    "found": false,
    "config_dir_present": true
  }
})";
    }

    test::TempDir t_;
    std::string bin_, home_, pathList_;
    test::ScopedEnv path_, pathext_, profile_, appdata_;
};

TEST_F(FakeProfile, DetectsScriptsAndExes) {
    layoutFakes();
    EXPECT_EQ(detectionText(detectAgents()), layoutText());
}

TEST_F(FakeProfile, AScriptOnlyInTheCurrentFolderIsNotFound) {
    test::writeFile(t_ / "home" / "claude.cmd", "@echo off\r\necho planted\r\n");
    test::ScopedCwd cwd(t_ / "home");
    auto d = detectBinary("claude");
    EXPECT_FALSE(d.Found);
    EXPECT_EQ(d.Path, "");
}

// korvane.exe detect, as a user would run it: the layout fakes, then a
// script whose version probe hangs in a child process (killed with it at ten
// seconds) and a script whose probe exits non-zero.
TEST_F(FakeProfile, TheProgramsDetectCommandPrintsTheLayout) {
    auto detect = [&](std::string& out) {
        out.clear();
        return platform::runProcess(Context::withTimeout(90s), test::hostPath(KORVANE_PROGRAM), {"detect"}, home_,
                                    [&](std::string_view s) { out.append(s); });
    };
    layoutFakes();
    std::string out;
    auto code = detect(out);
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(out, layoutText() + "\n");

    script("claude.cmd", "\"" + test::argvDumpPath() + "\" --sleep");
    fs::remove(t_ / "bin" / "codex.exe");
    script("codex.cmd", "echo codex-cli 0.9\r\nexit /b 3");
    auto started = std::chrono::steady_clock::now();
    code = detect(out);
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(code) << code.error().message();
    EXPECT_EQ(out, R"({
  "claude": {
    "found": true,
    "path": ")" + jsonPath(bin_ + "\\claude.cmd") +
                       R"(",
    "config_dir_present": false
  },
  "codex": {
    "found": true,
    "path": ")" + jsonPath(bin_ + "\\codex.cmd") +
                       R"(",
    "config_dir_present": true
  },
  "antigravity": {
    "found": false,
    "config_dir_present": true
  }
}
)");
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 60s) << "the probe was not killed";
    EXPECT_FALSE(fs::exists(t_ / "home" / "AppData")) << "detect must not write a configuration";
}

}  // namespace
}  // namespace korvane
