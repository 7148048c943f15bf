// install-service writes a unit that systemd itself accepts, with the
// hardening in place and serve's options carried through.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "platform/process.hpp"
#include "relay/relay_process.hpp"
#include "testlib/testlib.hpp"

namespace korvane::test {
namespace {

using namespace std::chrono_literals;

// Runs install-service through the real binary into a temporary folder and checks the unit it
// writes, or its refusal. install() runs the command and reads the unit back, so a test gets the
// exit code, the output and the file together. Units whose escaping matters also go to
// systemd-analyze, and those tests skip where it is absent. A refusal must exit with 2, give its
// reason and leave no unit.
struct installed {
    commandResult cmd;
    std::string unit;
};

// --unit-dir keeps the unit out of the machine's own systemd folders. The caller's options follow
// it, and `bin` lets a test run a copy of the program from another path.
installed install(const TempDir& tmp, std::vector<std::string> args, const std::string& bin = relayBinary()) {
    std::vector<std::string> all{"install-service", "--unit-dir", tmp.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    installed r{runRelayCommand(all, tmp.path().string(), bin), {}};
    // Read whatever the exit code was, so that a refused install which still wrote a unit is
    // noticed.
    r.unit = slurp((tmp.path() / "korvane-relay.service").string());
    return r;
}

// Returns what the tool printed and sets `code` to its exit code. When the process yields none,
// `code` is -1 and the text is the error's message, so a failed check shows the cause.
std::string systemdAnalyzeVerify(const std::string& unitPath, int& code) {
    std::string out;
    auto r = platform::runProcess(Context::withTimeout(60s), "/usr/bin/systemd-analyze", {"verify", unitPath}, "",
                                  [&](std::string_view s) { out.append(s); });
    code = r ? *r : -1;
    return r ? out : r.error().message();
}

TEST(InstallService, WritesAHardenedUnitThatSystemdAccepts) {
    if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir tmp;
    auto r = install(tmp, {"--addr", "0.0.0.0:8788", "--public-url", "https://relay.example.org:8788/100%"});
    ASSERT_EQ(r.cmd.code, 0) << r.cmd.err;
    EXPECT_NE(r.cmd.out.find("sudo systemctl enable --now korvane-relay"), std::string::npos) << r.cmd.out;
    EXPECT_NE(r.cmd.out.find("-p User=korvane-relay"), std::string::npos) << r.cmd.out;

    // --data was not given, so the default folder appears. The URL's % is special in a unit and
    // comes out doubled: 100% becomes 100%%.
    const std::string exec = "ExecStart=\"" + relayBinary() +
                             "\" \"serve\" \"--data\" \"/var/lib/korvane-relay\" \"--addr\" \"0.0.0.0:8788\" "
                             "\"--public-url\" \"https://relay.example.org:8788/100%%\"\n";
    EXPECT_NE(r.unit.find(exec), std::string::npos) << r.unit;
    // Each entry ends with its newline, so the match covers the whole value:
    // `CapabilityBoundingSet=` followed by a capability would not pass. Port 8788 needs none.
    for (const char* line :
         {"DynamicUser=yes\n", "StateDirectory=korvane-relay\n", "ProtectSystem=strict\n", "NoNewPrivileges=yes\n",
          "PrivateTmp=yes\n", "Restart=on-failure\n", "CapabilityBoundingSet=\n", "WantedBy=multi-user.target\n"})
        EXPECT_NE(r.unit.find(line), std::string::npos) << line;
    struct stat st {};
    ASSERT_EQ(stat((tmp.path() / "korvane-relay.service").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);

    int code = -1;
    std::string said = systemdAnalyzeVerify((tmp.path() / "korvane-relay.service").string(), code);
    EXPECT_EQ(code, 0) << said << "\n" << r.unit;
    // verify reports problems of a unit on its output even when it exits 0.
    EXPECT_EQ(said.find("korvane-relay.service:"), std::string::npos) << said;
}

// The unit names the program the operator ran, wherever it lies. systemd
// takes the program's path as it is written but for its specifiers, and
// refuses one with quotes or backslashes; an argument's `$` is doubled. A
// path that systemd refuses, or that would break the unit's lines, is refused.
TEST(InstallService, TheProgramsPathArrivesAsItIs) {
    if (!std::filesystem::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
    TempDir tmp;
    const std::string controls = "control characters", quotes = "quotes or backslashes";
    struct {
        // Becomes a real directory name. Linux allows any byte there but the slash and the null
        // byte, so even a line break can be tried.
        std::string folder;
        std::string inUnit;  // as the unit writes it; "" when refused
        std::string says;    // the refusal
    } programs[] = {
        {"cost$HOME 100% ${PATH}", "cost$HOME 100%% ${PATH}", ""},
        {"line\nExecStartPre=/bin/sh -c id", "", controls},
        {"tab\there", "", controls},
        {"del\x7f", "", controls},
        {"\"quoted\"", "", quotes},
        {"it's", "", quotes},
        {"back\\slash", "", quotes},
    };
    for (const auto& p : programs) {
        const auto dir = tmp / p.folder;
        std::filesystem::create_directories(dir);
        const std::string bin = (dir / "korvane-relay").string();
        std::filesystem::copy_file(relayBinary(), bin);
        // The unit goes to a plain folder of its own, so the odd characters reach it only through
        // the program's path.
        TempDir unitDir;
        auto r = install(unitDir, {"--public-url", "https://relay.example.org/$HOME/${PATH}"}, bin);
        if (p.inUnit.empty()) {
            EXPECT_EQ(r.cmd.code, 2) << p.folder << "\n" << r.unit;
            EXPECT_NE(r.cmd.err.find(p.says), std::string::npos) << r.cmd.err;
            EXPECT_EQ(r.unit, "") << p.folder;
            continue;
        }
        ASSERT_EQ(r.cmd.code, 0) << r.cmd.err;
        // In the one accepted row the path keeps its single $ and doubles its %, while the URL's
        // $HOME becomes $$HOME.
        const std::string exec = "ExecStart=\"" + tmp.path().string() + "/" + p.inUnit +
                                 "/korvane-relay\" \"serve\" \"--data\" \"/var/lib/korvane-relay\" "
                                 "\"--public-url\" \"https://relay.example.org/$$HOME/$${PATH}\"\n";
        EXPECT_NE(r.unit.find(exec), std::string::npos) << exec << r.unit;
        int code = -1;
        std::string said = systemdAnalyzeVerify((unitDir.path() / "korvane-relay.service").string(), code);
        EXPECT_EQ(code, 0) << said << "\n" << r.unit;
        EXPECT_EQ(said.find("korvane-relay.service:"), std::string::npos) << said;
    }
}

TEST(InstallService, PortsBelow1024KeepOnlyTheBindCapability) {
    TempDir tmp;
    auto r = install(tmp, {"--addr", "[::]:443", "--data", "/var/lib/relay-two/"});
    ASSERT_EQ(r.cmd.code, 0) << r.cmd.err;
    // 443 is below 1024, so a service without root needs this capability to bind it. The bounding
    // set allows nothing else, and the ambient set hands it to the unprivileged process at start.
    EXPECT_NE(r.unit.find("CapabilityBoundingSet=CAP_NET_BIND_SERVICE\nAmbientCapabilities=CAP_NET_BIND_SERVICE\n"),
              std::string::npos)
        << r.unit;
    // The trailing slash is dropped: /var/lib/relay-two/ becomes the name relay-two, which systemd
    // places under /var/lib.
    EXPECT_NE(r.unit.find("StateDirectory=relay-two\n"), std::string::npos) << r.unit;
}

TEST(InstallService, RefusesWhatTheUnitCannotHold) {
    // `says` is only a part of the expected error text. The --data rows show that the folder must
    // be exactly one plain name under /var/lib, not empty, nested or `..`.
    struct refusal {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--data", "/srv/relay"}, "directly under /var/lib"},
        {{"--data", "/var/lib/"}, "directly under /var/lib"},
        {{"--data", "/var/lib/a/b"}, "directly under /var/lib"},
        {{"--data", "/var/lib/.."}, "directly under /var/lib"},
        // The state folder's name is a setting of its own, where % is a
        // specifier and a space splits it in two.
        {{"--data", "/var/lib/relay%b"}, "directly under /var/lib"},
        {{"--data", "/var/lib/relay data"}, "directly under /var/lib"},
        {{"--public-url", "https://relay.example.org\nExecStartPre=/bin/sh"}, "control characters"},
        {{"--addr", "nowhere"}, "invalid address nowhere"},
        {{"--cert", "c.pem"}, "does not apply"},
    };
    for (const auto& c : cases) {
        // A fresh folder for each case, so a unit from an earlier one cannot be mistaken for this
        // one's.
        TempDir tmp;
        auto r = install(tmp, c.args);
        EXPECT_EQ(r.cmd.code, 2) << c.args[0] << " " << c.args[1];
        EXPECT_NE(r.cmd.err.find(c.says), std::string::npos) << r.cmd.err;
        EXPECT_EQ(r.unit, "") << c.args[1];
    }
}

}  // namespace
}  // namespace korvane::test
