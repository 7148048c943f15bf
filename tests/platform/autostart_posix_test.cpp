// Starting with the user's session on POSIX, in a temporary configuration
// folder and with a stand-in for systemctl: the real user's systemd is never
// asked.
#include "platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

class AutostartPosix : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path cfg = tmp / "config";
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.c_str()};
    fs::path unit = cfg / "systemd/user/korvane.service";
    fs::path wants = cfg / "systemd/user/default.target.wants/korvane.service";
    fs::path desktop = cfg / "autostart/korvane.desktop";
    fs::path calls = tmp / "systemctl.calls";
    autostartHost host;
    // A program path and arguments that every quoting rule has to carry.
    autostartEntry entry{"/opt/my apps/korvane%d", {"-web", "-no-open", "-config", "/home/u/a $HOME \"q\".json"}};

    // A systemctl that records its calls and answers `code`; it makes and
    // removes the enable link as the real one does.
    void fakeSystemctl(int code) {
        fs::path p = tmp / "systemctl";
        test::writeFile(p, "#!/bin/sh\necho \"$*\" >> '" + calls.string() +
                               "'\n"
                               "case \"$2\" in\n"
                               "  enable) mkdir -p \"$XDG_CONFIG_HOME/systemd/user/default.target.wants\" && ln -sf "
                               "\"$XDG_CONFIG_HOME/systemd/user/$3\" \"$XDG_CONFIG_HOME/systemd/user/default.target.wants/$3\";;\n"
                               "  disable) rm -f \"$XDG_CONFIG_HOME/systemd/user/default.target.wants/$3\";;\n"
                               "esac\n"
                               "exit " + std::to_string(code) + "\n");
        ::chmod(p.c_str(), 0755);
        host.systemctl = p.string();
    }
    std::string callLog() { return fs::exists(calls) ? test::readFile(calls) : ""; }
};

TEST_F(AutostartPosix, AUserUnitWhenSystemctlWorksAndOffRemovesIt) {
    fakeSystemctl(0);
    EXPECT_FALSE(autostartEnabled());
    auto on = enableAutostart(entry, host);
    ASSERT_TRUE(on) << on.error().message();
    EXPECT_EQ(*on, "systemd user unit " + unit.string());
    const std::string text = test::readFile(unit);
    EXPECT_NE(text.find("ExecStart=\"/opt/my apps/korvane%%d\" \"-web\" \"-no-open\" \"-config\" "
                        "\"/home/u/a $$HOME \\\"q\\\".json\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=default.target\n"), std::string::npos);
    EXPECT_EQ(callLog(), "--user daemon-reload\n--user enable korvane.service\n");
    EXPECT_TRUE(fs::is_symlink(wants));
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_TRUE(autostartEnabled());

    // Unchanged: nothing rewritten; moved: rewritten to the new path.
    EXPECT_EQ(refreshAutostart(entry, host).value_or(true), false);
    autostartEntry moved = entry;
    moved.program = "/usr/local/bin/korvane";
    EXPECT_EQ(refreshAutostart(moved, host).value_or(false), true);
    EXPECT_NE(test::readFile(unit).find("ExecStart=\"/usr/local/bin/korvane\""), std::string::npos);

    fs::remove(calls);
    auto off = disableAutostart(host);
    ASSERT_TRUE(off) << off.error().message();
    EXPECT_EQ(*off, "systemd user unit " + unit.string());
    EXPECT_EQ(callLog(), "--user disable korvane.service\n--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::is_symlink(wants));
    EXPECT_FALSE(autostartEnabled());
    // Off again: nothing to remove, nothing run.
    fs::remove(calls);
    EXPECT_EQ(disableAutostart(host).value_or("?"), "");
    EXPECT_EQ(callLog(), "");
}

TEST_F(AutostartPosix, AnXdgEntryWhenThereIsNoUserManager) {
    for (bool missing : {false, true}) {
        SCOPED_TRACE(missing ? "no systemctl" : "systemctl fails");
        if (missing) host.systemctl = (tmp / "no-such-systemctl").string();
        else fakeSystemctl(1);
        auto on = enableAutostart(entry, host);
        ASSERT_TRUE(on) << on.error().message();
        EXPECT_TRUE(on->starts_with("autostart entry " + desktop.string())) << *on;
        // The unit written for the attempt is gone again.
        EXPECT_FALSE(fs::exists(unit));
        const std::string text = test::readFile(desktop);
        EXPECT_NE(text.find("\nExec=\"/opt/my apps/korvane%%d\" \"-web\" \"-no-open\" \"-config\" "
                            "\"/home/u/a \\$HOME \\\"q\\\".json\"\n"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(autostartEnabled());
        auto off = disableAutostart(host);
        ASSERT_TRUE(off) << off.error().message();
        EXPECT_EQ(*off, "autostart entry " + desktop.string());
        EXPECT_FALSE(fs::exists(desktop));
        EXPECT_FALSE(autostartEnabled());
    }
}

TEST_F(AutostartPosix, FilesKorvaneDidNotWriteAreLeftAlone) {
    fakeSystemctl(0);
    for (const fs::path& theirs : {unit, desktop}) {
        SCOPED_TRACE(theirs.string());
        fs::create_directories(theirs.parent_path());
        test::writeFile(theirs, "[Unit]\nDescription=the user's own\n");
        EXPECT_FALSE(autostartEnabled());
        auto on = enableAutostart(entry, host);
        ASSERT_FALSE(on);
        EXPECT_NE(on.error().message().find("was not written by korvane"), std::string::npos);
        EXPECT_EQ(disableAutostart(host).value_or("?"), "");
        EXPECT_EQ(test::readFile(theirs), "[Unit]\nDescription=the user's own\n");
        fs::remove(theirs);
    }
    EXPECT_EQ(callLog(), "");
}

}  // namespace
}  // namespace korvane::platform
