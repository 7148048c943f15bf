#include "program/entry.hpp"

#include <cstdio>

#include "app/core/config_file.hpp"
#include "agents/agent_tools.hpp"
#include "agents/detect.hpp"
#include "app/options.hpp"
#include "app/session_start.hpp"
#include "app/state.hpp"
#include "web/guard.hpp"
#include "web/server.hpp"
#include "base/hostport.hpp"
#include "base/log.hpp"
#include "base/quote.hpp"

namespace korvane {
namespace {

void writeOut(FILE* f, const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), f);
    std::fflush(f);
}


}  // namespace

int runMain(const std::vector<std::string>& args, desktopFace desktop) {
    if (!args.empty() && args[0] == "detect") {
        writeOut(stdout, detectionText(detectAgents()) + "\n");
        return 0;
    }

    options defaults;
    defaults.config = defaultConfigPath();
    options opts = defaults;
    auto parsed = parseOptions(args, opts);
    if (parsed.kind == parseOutcome::help) {
        writeOut(stderr, usageText(defaults));
        return 0;
    }
    if (parsed.kind == parseOutcome::error) {
        writeOut(stderr, parsed.message + "\n" + usageText(defaults));
        return 2;
    }

    if (!isLoopbackUIAddress(opts.addr)) {
        processLog("refusing non-loopback UI address " + quote(opts.addr));
        return 1;
    }

    // An address the browser face cannot listen on ends the program before
    // it touches the configuration (its folder, its lock).
    if (opts.web || !desktop) {
        if (auto hp = splitHostPort(opts.addr); !hp || !portNumber(hp->port)) {
            processLog("listen tcp: address " + opts.addr + ": invalid port");
            return 1;
        }
    }

    auto loaded = openConfigFile(opts.config);
    if (!loaded) {
        processLog(loaded.error().message());
        return 1;
    }
    // Held until the process ends: a second process on this configuration
    // would save its own copy over this one's.
    (void)loaded->lock.release();

    // The state lives until the process ends (see src/program/main.cpp).
    stateSetup setup{opts.config, std::move(loaded->cfg), detectAgents()};
    if (setup.cfg.DefaultBackend.empty()) setup.cfg.DefaultBackend = std::string(agentTools().front()->name);
    auto st = *new std::shared_ptr<state>(std::make_shared<state>(std::move(setup)));
    const AgentDetection& det = st->detection();

    st->logf("korvane started; " + detectionFlagsText(det) + " (relay transport, no WireGuard)");
    for (const auto& note : loaded->notes) st->logf(note);
    startSession(*st);

    if (!opts.web) {
        if (desktop) return desktop(st, opts.tray);
        st->logf("no desktop interface in this build; serving the browser UI as with -web");
    }
    return serveWeb(st, opts.addr, opts.noOpen, opts.config);
}

}  // namespace korvane
