/*
 * Builds the closed-off environment a real agent tool runs in and finds the processes it leaves
 * behind. The tool's folder is worked out from its spec and the cache root, which must happen
 * before HOME is replaced. The constructor then fills a temporary folder with a repository and
 * homes, and points the environment at them and at the scripted server. That same HOME value later
 * serves processes() as the mark by which it recognises the tool and its children.
 */
#include <cstdlib>
#include <stdexcept>

#include "testlib/real_agents.hpp"

namespace korvane::test {

namespace {

// An unknown name throws here, and since realAgentEnv asks for the folder first, it does so before
// any variable is changed.
std::string specOf(std::string_view tool) {
    if (tool == "claude") return KORVANE_CLAUDE_SPEC;
    if (tool == "codex") return KORVANE_CODEX_SPEC;
    throw std::invalid_argument("no such agent tool: " + std::string(tool));
}

// The same folder tools/deps installs into, as this program's environment
// named it before a tool's scope moved HOME.
const std::filesystem::path& cacheRoot() {
    // Computed once, on first use, and kept for the whole program; an empty XDG_CACHE_HOME counts
    // as unset.
    static const std::filesystem::path root = [] {
        const char* xdg = std::getenv("XDG_CACHE_HOME");
        if (xdg && *xdg) return std::filesystem::path(xdg) / "korvane";
        const char* home = std::getenv("HOME");
        return std::filesystem::path(home ? home : "") / ".cache" / "korvane";
    }();
    return root;
}

// The text goes through the shell, so callers quote the paths in it.
void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

}  // namespace

std::string realAgentVersion(std::string_view tool) {
    const std::string spec = specOf(tool);
    return spec.substr(spec.rfind('@') + 1);
}

std::filesystem::path realAgentBin(std::string_view tool) {
    return cacheRoot() / "agent-tools" / (std::string(tool) + "-" + realAgentVersion(tool)) / "node_modules" / ".bin";
}

realAgentEnv::realAgentEnv(std::string_view tool, const modelServer& server) {
    // Has to come before HOME is set below: the first call fixes cacheRoot() for good.
    const auto bin = realAgentBin(tool);
    tool_ = (bin / tool).string();
    // Two levels up from node_modules/.bin is the version's own folder, where the marker file
    // lies.
    if (!std::filesystem::exists(bin / ".." / ".." / ".complete"))
        throw std::runtime_error(std::string(tool) + " " + realAgentVersion(tool) + " is not installed: run tools/deps");
    const auto tmp = dir_ / "tmp";
    std::filesystem::create_directories(tmp);
    std::filesystem::create_directories(repo());
    run("git -C '" + repo().string() + "' init -q");
    const char* path = std::getenv("PATH");
    // Each variable lasts as long as its entry in env_, so the settings stay in force until this
    // object is destroyed.
    auto set = [this](std::string name, const std::string& value) {
        env_.push_back(std::make_unique<ScopedEnv>(std::move(name), value.c_str()));
    };
    set("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
    // The tools' own home and temporary folders: nothing of this machine's user is read or written.
    set("HOME", (dir_ / "home").string());
    std::filesystem::create_directories(dir_ / "home");
    set("TMPDIR", tmp.string());
    set("XDG_CONFIG_HOME", (dir_ / "home" / ".config").string());
    if (tool == "claude") {
        set("ANTHROPIC_BASE_URL", server.url());
        set("ANTHROPIC_API_KEY", "sk-test-fake");
        set("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
        set("DISABLE_AUTOUPDATER", "1");
        // By default an API error is retried for minutes.
        set("CLAUDE_CODE_MAX_RETRIES", "0");
        // What follows is for codex alone.
        return;
    }
    // codex reads CODEX_HOME outside TMPDIR; its own look-ups (plugins, apps,
    // model discovery, analytics, updates) are switched off here, in the one
    // place a user's configuration would hold them too.
    const auto codexHome = dir_ / "codex-home";
    std::filesystem::create_directories(codexHome);
    set("CODEX_HOME", codexHome.string());
    set("KORVANE_FAKE_MODEL_KEY", "sk-test-fake");
    // With both retry counts at 0, a failure scripted by the server reaches the test at once.
    writeFile(codexHome / "config.toml",
              "model = \"gpt-5.5\"\n"
              "model_provider = \"fake\"\n"
              "check_for_update_on_startup = false\n"
              "[analytics]\nenabled = false\n"
              "[features]\nplugins = false\nremote_plugin = false\napps = false\napi_key_model_discovery = false\n"
              "[model_providers.fake]\n"
              "name = \"fake\"\n"
              "base_url = \"" +
                  server.url() +
                  "/v1\"\n"
                  "env_key = \"KORVANE_FAKE_MODEL_KEY\"\n"
                  "wire_api = \"responses\"\n"
                  "request_max_retries = 0\n"
                  "stream_max_retries = 0\n");
}

// Members go in reverse order: the environment is put back before the folder it points into is
// deleted.
realAgentEnv::~realAgentEnv() = default;

std::vector<int> realAgentEnv::processes() const {
    std::vector<int> out;
    const std::string nul("\0", 1);
    // NULs separate the entries of environ. With one on both sides, "HOME=/t/home" matches neither
    // "HOME=/t/home2" nor "CODEX_HOME=/t/home".
    const std::string marker = nul + "HOME=" + (dir_ / "home").string() + nul;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // The first entry has no NUL before it, so one is added. A process that has ended, or
        // whose file may not be read, yields empty text and never matches.
        const std::string environ = nul + readFile(e.path() / "environ");
        const std::string stat = readFile(e.path() / "stat");
        const auto close = stat.rfind(')');
        const bool zombie = close != std::string::npos && stat.compare(close, 3, ") Z") == 0;
        if (environ.find(marker) != std::string::npos && !zombie) out.push_back(std::stoi(name));
    }
    return out;
}

}  // namespace korvane::test
