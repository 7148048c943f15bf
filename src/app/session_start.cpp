/*
 * Changes the settings for start-up and remote jobs, and acts on them when the program starts. The
 * setters for configuration values save first and only then log and notify, so a failed save does
 * neither. setStartWithSystem changes the system's autostart entry instead, built by sessionEntry.
 * startSession compares that entry with the one this program would write, then starts the provider
 * if the saved setting asks for it.
 */
#include "app/session_start.hpp"

#include "app/core/config.hpp"
#include "app/state.hpp"
#include "platform/paths.hpp"
#include "platform/self_path.hpp"

namespace korvane {

Result<platform::autostartEntry> sessionEntry(const std::string& cfgPath) {
    auto self = platform::selfPath();
    if (!self) return failWrap("the program's own path: %w", self.error());
    // Both forms start without a window in the way: hidden in the tray on Windows, elsewhere
    // serving the browser UI without opening a browser. The arguments have to be ones parseOptions
    // knows.
    platform::autostartEntry e{*self, {}};
#ifdef _WIN32
    e.args = {"-tray"};
#else
    e.args = {"-web", "-no-open"};
#endif
    // A configuration of its own goes with the entry, made absolute: the
    // session starts the program in another folder.
    if (cfgPath != defaultConfigPath()) {
        // A path that cannot be made absolute is passed as given; leaving it out would start the
        // session with the default configuration.
        auto abs = paths::nativeAbs(cfgPath);
        e.args.push_back("-config");
        e.args.push_back(abs ? *abs : cfgPath);
    }
    return e;
}

Status state::setCodexOutsideGit(bool on) {
    if (auto r = config_.change([on](appConfig& c) { c.CodexOutsideGit = on; }); !r)
        return failWrap("save the setting: %w", r.error());
    logf(on ? "codex may now work in folders that are not git repositories"
            : "codex works only in git repositories again");
    notifyChange();
    return {};
}

Status state::setModeCeiling(permissionMode ceiling) {
    // The configuration stores modeName's text, while the log line uses modeText's wording.
    if (auto r = config_.change([ceiling](appConfig& c) { c.ModeCeiling = std::string(modeName(ceiling)); }); !r)
        return failWrap("save the setting: %w", r.error());
    logf("the most a remote question may do here is now \"" + std::string(modeText(ceiling)) + "\"");
    notifyChange();
    return {};
}

Status state::setApprovalTimeout(int64_t minutes) {
    // A value out of range is refused, not clamped: 0 fails before the configuration is touched.
    if (minutes < 1 || minutes > maxApprovalMinutes)
        return fail("the time a request waits is 1 to " + std::to_string(maxApprovalMinutes) + " minutes");
    if (auto r = config_.change([minutes](appConfig& c) { c.ApprovalTimeoutMinutes = minutes; }); !r)
        return failWrap("save the setting: %w", r.error());
    logf("a request of the agent's now waits " + std::to_string(minutes) + " minutes for its decision");
    notifyChange();
    return {};
}

// Only saves the choice; a provider running now goes on, and startSession reads the setting at the
// next start.
Status state::setResumeProvider(bool on) {
    if (auto r = config_.change([on](appConfig& c) { c.ResumeProvider = on; }); !r)
        return failWrap("save the setting: %w", r.error());
    logf(on ? "the provider will start when korvane starts" : "the provider will no longer start when korvane starts");
    notifyChange();
    return {};
}

Result<std::string> state::setStartWithSystem(bool on) {
    Result<std::string> done = std::string();
    if (on) {
        auto e = sessionEntry(configPath());
        done = e ? platform::enableAutostart(*e, tuning_.autostartHost) : Result<std::string>(fail(e.error()));
    } else {
        done = platform::disableAutostart(tuning_.autostartHost);
    }
    // Asked of the system again even after a failure, so the flag shows what is in force and not
    // what was requested.
    startWithSystem_ = platform::autostartEnabled();
    if (!done) {
        logf(std::string(on ? "cannot start korvane with the system: "
                            : "cannot stop starting korvane with the system: ") +
             done.error().message());
        return fail(done.error());
    }
    if (on) logf("korvane starts with the system: " + *done);
    else
        logf(done->empty() ? "korvane did not start with the system"
                           : "korvane no longer starts with the system: removed " + *done);
    notifyChange();
    return done;
}

bool state::startWithSystem() const { return startWithSystem_.load(); }

homePresence state::homePresenceNow() {
    // Both values are copied in one read, so they belong to the same state of the configuration,
    // and the presence lookup runs after that read has ended.
    auto [consumer, pin] = config_.read([](const appConfig& c) {
        return std::pair(c.Consumer, homePin{c.Trust.HomeDeviceID, c.Trust.HomeSealKey});
    });
    return presence_->current(consumer, pin);
}

void startSession(state& st) {
    // The entry is the user's choice, made with the setting: a start with
    // another program or configuration (a demo, a test) leaves it as it is.
    if (st.startWithSystem()) {
        // If the entry cannot be built there is nothing to compare, and the start goes on without
        // a message.
        auto e = sessionEntry(st.configPath());
        if (e && !platform::autostartStarts(*e))
            st.logf(
                "the start-with-the-system entry starts another program or configuration than this one; "
                "it is left as it is (turn the setting off and on to point it here)");
    }
    // The checks below and the start share one snapshot, so a setting changed meanwhile cannot mix
    // old and new values.
    const stateView v = st.snapshot();
    if (!v.cfg.ResumeProvider) return;
    if (!v.cfg.Provider) {
        st.logf("resume provider at start is on, but this PC is not enrolled as provider");
        return;
    }
    st.logf(std::string("starting the provider: resume provider at start is on (mode as last run: mock=") +
            (v.cfg.Mock ? "true" : "false") + ")");
    // A provider that fails to start is only logged; the caller gets no error.
    if (auto r = st.startProvider(v.cfg.Mock); !r) st.logf("provider did not start: " + r.error().message());
}

}  // namespace korvane
