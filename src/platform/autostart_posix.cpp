#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/autostart.hpp"
#include "platform/lookup.hpp"
#include "platform/process.hpp"
#include "platform/read_file.hpp"
#include "platform/system.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnitName = "korvane.service";
// Every file written here carries this line; a file without it is the user's.
constexpr const char* kMarker = "# Written by korvane: start with the system";

struct places {
    fs::path unit;     // ~/.config/systemd/user/korvane.service
    fs::path wants;    // the link `systemctl --user enable` makes
    fs::path desktop;  // ~/.config/autostart/korvane.desktop
};

Result<places> placesNow() {
    auto cfg = userConfigDir();
    if (!cfg) return fail(cfg.error());
    fs::path base(*cfg);
    return places{base / "systemd" / "user" / kUnitName, base / "systemd" / "user" / "default.target.wants" / kUnitName,
                  base / "autostart" / "korvane.desktop"};
}

bool ours(const fs::path& p);

// One word of a unit's ExecStart (systemd.service(5), systemd.syntax(7)):
// double-quoted with C-style escapes; `%` starts a specifier everywhere, and
// `$` a variable in the arguments but not in the program's path, where `$$`
// would stay two dollar signs.
std::string unitWord(const std::string& s, bool program) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        else if (c == '%') out += '%';
        else if (c == '$' && !program) out += '$';
        out += c;
    }
    return out + "\"";
}

// One word of a desktop entry's Exec (the freedesktop.org desktop-entry format): inside
// double quotes `"`, `` ` ``, `$` and `\` take a backslash, and since Exec is
// a string value, whose own escape for a backslash is `\\`, every backslash
// of that is doubled again; `%%` is the field codes' escape of `%`.
std::string desktopWord(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '`' || c == '$') out += "\\\\";
        else if (c == '\\') out += "\\\\\\";
        else if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

std::string commandLine(const autostartEntry& e, bool desktopEntry) {
    std::string line = desktopEntry ? desktopWord(e.program) : unitWord(e.program, true);
    for (const auto& a : e.args) line += " " + (desktopEntry ? desktopWord(a) : unitWord(a, false));
    return line;
}

// systemd refuses a program path with quotes or backslashes in it, however
// they are escaped ("Executable name contains special characters").
bool unitCanName(const std::string& program) { return program.find_first_of("\"'\\") == std::string::npos; }

Status writeText(const fs::path& p, const std::string& text) {
    if (auto r = createFolderChain(p.parent_path().string()); !r) return r;
    return writeFileAtomic(p.string(), text);
}

Result<std::string> systemctlPath(const autostartHost& host) {
    if (!host.systemctl.empty()) return host.systemctl;
    return lookPath("systemctl");
}

// `systemctl --user ARGS`; fails unless it exits 0.
Status userSystemctl(const std::string& systemctl, std::vector<std::string> args) {
    args.insert(args.begin(), "--user");
    std::string said;
    auto r = runProcess(Context::withTimeout(std::chrono::seconds(20)), systemctl, args, "", [&](std::string_view s) {
        if (said.size() < 2000) said.append(s);
    });
    if (!r) return fail(r.error());
    if (*r != 0) {
        while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
        return fail("systemctl --user " + args[1] + ": exit status " + std::to_string(*r) +
                    (said.empty() ? "" : ": " + said));
    }
    return {};
}

std::string unitText(const autostartEntry& e) {
    return std::string(kMarker) +
           "\n[Unit]\nDescription=korvane\n"
           // A second korvane on the same port fails at once; do not retry it forever.
           "StartLimitIntervalSec=300\nStartLimitBurst=5\n\n[Service]\nType=simple\nExecStart=" +
           commandLine(e, false) + "\nRestart=on-failure\nRestartSec=10s\n\n[Install]\nWantedBy=default.target\n";
}

std::string desktopText(const autostartEntry& e) {
    return std::string(kMarker) + "\n[Desktop Entry]\nType=Application\nName=korvane\n" +
           "Comment=use the coding agents of this PC from anywhere\nExec=" + commandLine(e, true) +
           "\nTerminal=false\nNoDisplay=true\nX-GNOME-Autostart-enabled=true\n";
}

std::string textOf(const fs::path& p) {
    auto text = readWholeFile(p.string());
    return text && *text ? **text : std::string();
}

bool ours(const fs::path& p) { return textOf(p).find(kMarker) != std::string::npos; }

Result<std::string> enableUnit(const places& at, const autostartEntry& e, const std::string& systemctl) {
    if (auto r = writeText(at.unit, unitText(e)); !r) return fail(r.error());
    auto done = userSystemctl(systemctl, {"daemon-reload"});
    if (done) done = userSystemctl(systemctl, {"enable", kUnitName});
    if (!done) {
        std::error_code ec;
        fs::remove(at.unit, ec);
        return fail(done.error());
    }
    return "systemd user unit " + at.unit.string();
}

}  // namespace

Result<std::string> enableAutostart(const autostartEntry& e, const autostartHost& host) {
    if (auto ok = checkAutostartEntry(e); !ok) return fail(ok.error());
    auto at = placesNow();
    if (!at) return fail(at.error());
    // A file of the same name that korvane did not write stays as it is.
    for (const auto& p : {at->unit, at->desktop}) {
        std::error_code ec;
        if (fs::exists(p, ec) && !ours(p)) return fail(p.string() + " exists and was not written by korvane");
    }
    std::string why;
    if (!unitCanName(e.program)) {
        why = "systemd cannot start a program whose path holds a quote or a backslash";
    } else if (auto systemctl = systemctlPath(host); systemctl) {
        auto unit = enableUnit(*at, e, *systemctl);
        if (unit) {
            std::error_code ec;
            if (ours(at->desktop)) fs::remove(at->desktop, ec);
            return unit;
        }
        why = unit.error().message();
    } else {
        why = "no systemctl";
    }
    if (auto r = writeText(at->desktop, desktopText(e)); !r) return failWrap("write autostart entry: %w", r.error());
    return "autostart entry " + at->desktop.string() + " (systemd user unit not used: " + why + ")";
}

Result<std::string> disableAutostart(const autostartHost& host) {
    auto at = placesNow();
    if (!at) return fail(at.error());
    std::string removed;
    std::error_code ec;
    if (ours(at->unit)) {
        if (auto systemctl = systemctlPath(host); systemctl) {
            (void)userSystemctl(*systemctl, {"disable", kUnitName});
        }
        // The link enable made, should disable not have removed it (no user
        // manager now): only when it points at this unit.
        if (fs::is_symlink(at->wants, ec) && fs::read_symlink(at->wants, ec).filename() == kUnitName)
            fs::remove(at->wants, ec);
        if (!fs::remove(at->unit, ec) && ec) return fail("remove " + at->unit.string() + ": " + ec.message());
        if (auto systemctl = systemctlPath(host); systemctl) (void)userSystemctl(*systemctl, {"daemon-reload"});
        removed = "systemd user unit " + at->unit.string();
    }
    if (ours(at->desktop)) {
        if (!fs::remove(at->desktop, ec) && ec) return fail("remove " + at->desktop.string() + ": " + ec.message());
        removed += (removed.empty() ? "" : ", ") + std::string("autostart entry ") + at->desktop.string();
    }
    return removed;
}

bool autostartEnabled() {
    auto at = placesNow();
    return at && (ours(at->unit) || ours(at->desktop));
}

}  // namespace korvane::platform

namespace korvane::platform {

bool autostartStarts(const autostartEntry& e) {
    auto at = placesNow();
    if (!at) return false;
    return (ours(at->unit) && textOf(at->unit) == unitText(e)) ||
           (ours(at->desktop) && textOf(at->desktop) == desktopText(e));
}

}  // namespace korvane::platform
