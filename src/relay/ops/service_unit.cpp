#include "relay/ops/service_unit.hpp"

#include <cctype>

#include "relay/ops/serve.hpp"

namespace korvane::relay {
namespace {

constexpr std::string_view kStateRoot = "/var/lib/";

// One word of a unit's command line, double-quoted so that it arrives as
// given: the quoting characters and the % of specifiers are escaped, and in
// an argument the $ of variables too. The program's path is never expanded
// for variables, so a $ stays single there ("$$" would name another file).
std::string unitWord(std::string_view s, bool program) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        if (c == '$' && !program) out += '$';
        out += c;
    }
    return out + "\"";
}

// A word for a POSIX shell, for the printed commands.
std::string shellWord(std::string_view s) {
    bool plain = !s.empty();
    for (char c : s)
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) ||
                          std::string_view("/._-:=@+,").find(c) != std::string_view::npos);
    if (plain) return std::string(s);
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool hasControl(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

// systemd refuses a program's path with quotes or backslashes in it, however
// they are escaped ("Executable name contains special characters").
bool hasQuote(std::string_view s) { return s.find_first_of("\"'\\") != std::string_view::npos; }

// StateDirectory= is a list split at spaces, with specifiers: its name keeps
// to characters that mean nothing there.
bool plainName(std::string_view s) {
    for (unsigned char c : s)
        if (!std::isalnum(c) && std::string_view("._-").find(static_cast<char>(c)) == std::string_view::npos)
            return false;
    return true;
}

// The state folder's name under /var/lib: one plain component.
Result<std::string> stateName(const std::string& dataDir) {
    std::string d = dataDir;
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    std::string_view name = std::string_view(d).substr(std::min(d.size(), kStateRoot.size()));
    if (!std::string_view(d).starts_with(kStateRoot) || name.empty() || name == "." || name == ".." || !plainName(name))
        return fail(
            "the service keeps its data in a folder directly under /var/lib, named with letters, digits, "
            "'.', '_' and '-', not " +
            dataDir);
    return std::string(name);
}

std::vector<std::string> serveArgs(const serviceUnitOptions& o) {
    std::vector<std::string> a{o.program, "serve", "--data", o.dataDir};
    if (!o.addr.empty()) a.insert(a.end(), {"--addr", o.addr});
    if (!o.publicURL.empty()) a.insert(a.end(), {"--public-url", o.publicURL});
    return a;
}

}  // namespace

Result<std::string> serviceUnitText(const serviceUnitOptions& o) {
    if (!o.program.starts_with("/")) return fail("the program's path must be absolute: " + o.program);
    auto state = stateName(o.dataDir);
    if (!state) return fail(state.error());
    for (const auto& a : serveArgs(o))
        if (hasControl(a)) return fail("control characters cannot go into a unit file");
    if (hasQuote(o.program))
        return fail("systemd runs no program whose path holds quotes or backslashes: " + o.program);
    // Ports below 1024 need the one capability to bind them; nothing else is kept.
    bool lowPort = false;
    if (!o.addr.empty()) {
        auto hp = listenAddress(o.addr);
        if (!hp) return fail(hp.error());
        lowPort = hp->second > 0 && hp->second < 1024;
    }
    std::string exec;
    for (const auto& a : serveArgs(o)) exec += exec.empty() ? unitWord(a, true) : " " + unitWord(a, false);

    std::string u;
    u += "# Written by korvane-relay install-service.\n";
    u += "[Unit]\n";
    u += "Description=korvane relay\n";
    u += "After=network-online.target\n";
    u += "Wants=network-online.target\n\n";
    u += "[Service]\n";
    u += "Type=simple\n";
    u += "ExecStart=" + exec + "\n";
    // A user made for the service alone; operator commands run as the same
    // name (see asServiceUser) so the files stay the service's.
    u += "DynamicUser=yes\n";
    u += std::string("User=") + kServiceName + "\n";
    u += "StateDirectory=" + *state + "\n";
    u += "StateDirectoryMode=0700\n";
    u += "UMask=0077\n";
    u += "Restart=on-failure\n";
    u += "RestartSec=2s\n";
    // serve answers the requests in progress for 10 s after SIGTERM.
    u += "TimeoutStopSec=30s\n";
    u += "LimitNOFILE=65536\n";
    u += "NoNewPrivileges=yes\n";
    u += "PrivateTmp=yes\n";
    u += "PrivateDevices=yes\n";
    u += "ProtectSystem=strict\n";
    u += "ProtectHome=yes\n";
    u += "ProtectKernelTunables=yes\n";
    u += "ProtectKernelModules=yes\n";
    u += "ProtectKernelLogs=yes\n";
    u += "ProtectControlGroups=yes\n";
    u += "ProtectClock=yes\n";
    u += "ProtectHostname=yes\n";
    u += "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n";
    u += "RestrictNamespaces=yes\n";
    u += "RestrictRealtime=yes\n";
    u += "RestrictSUIDSGID=yes\n";
    u += "LockPersonality=yes\n";
    u += "MemoryDenyWriteExecute=yes\n";
    u += "SystemCallArchitectures=native\n";
    u += "SystemCallFilter=@system-service\n";
    if (lowPort) {
        u += "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n";
        u += "AmbientCapabilities=CAP_NET_BIND_SERVICE\n";
    } else {
        u += "CapabilityBoundingSet=\n";
    }
    u += "\n[Install]\n";
    u += "WantedBy=multi-user.target\n";
    return u;
}

std::string asServiceUser(const serviceUnitOptions& o, const std::vector<std::string>& args) {
    auto state = stateName(o.dataDir);
    std::string cmd = std::string("sudo systemd-run --quiet --pipe --wait -p DynamicUser=yes -p User=") + kServiceName +
                      " -p StateDirectory=" + shellWord(state ? *state : kServiceName) + " " + shellWord(o.program);
    for (const auto& a : args) cmd += " " + shellWord(a);
    return cmd + " --data " + shellWord(o.dataDir);
}

}  // namespace korvane::relay
