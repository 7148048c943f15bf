// The real agent tools installed by tools/deps (Linux only: their Windows
// builds do not run under Wine), and the environment that points one at a
// scripted model on loopback with its own look-ups switched off.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testlib/model_server.hpp"
#include "testlib/testlib.hpp"

namespace korvane::test {

// "claude" or "codex": the pinned version (from tools/agent-tools.versions),
// and the folder holding the tool's command under that name.
std::string realAgentVersion(std::string_view tool);
std::filesystem::path realAgentBin(std::string_view tool);

// For the scope: PATH starts with the tool's folder, and the tool's home
// (HOME for claude, CODEX_HOME for codex, both under `home()`) sends every
// model request to `server` and nothing anywhere else. Throws when tools/deps
// has not installed the tool.
class realAgentEnv {
public:
    realAgentEnv(std::string_view tool, const modelServer& server);
    ~realAgentEnv();
    realAgentEnv(const realAgentEnv&) = delete;
    realAgentEnv& operator=(const realAgentEnv&) = delete;

    const std::filesystem::path& home() const { return dir_.path(); }
    // The tool's full path, as korvane's lookup finds it.
    std::string toolPath() const { return tool_; }
    // A git repository to work in (codex only works in one by default).
    std::filesystem::path repo() const { return dir_ / "repo"; }
    // The live processes started in this scope: the tool and everything it
    // started (they carry its HOME in their environment).
    std::vector<int> processes() const;

private:
    TempDir dir_;
    std::string tool_;
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

}  // namespace korvane::test
