// Starting with the user's session on POSIX, in a temporary configuration
// folder and with a stand-in for systemctl: the real user's systemd is never
// asked.
#include "platform/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/lookup.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order, so tmp has to stay first and cfg has to come before xdg,
// which takes its c_str(). From then on XDG_CONFIG_HOME lies inside tmp, and unit, wants and
// desktop are the places below it where the tests expect files. Each test sets host.systemctl, to
// the fake or to a path that does not exist, before it passes host on.
class AutostartPosix : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path cfg = tmp / "config";
    test::ScopedEnv xdg{"XDG_CONFIG_HOME", cfg.c_str()};
    fs::path unit = cfg / "systemd/user/korvane.service";
    fs::path wants = cfg / "systemd/user/default.target.wants/korvane.service";
    fs::path desktop = cfg / "autostart/korvane.desktop";
    // Exists only once the fake has run. Tests delete it between steps to start a fresh log.
    fs::path calls = tmp / "systemctl.calls";
    autostartHost host;
    // A program path and arguments that every quoting rule has to carry.
    autostartEntry entry{"/opt/my apps/korvane%d", {"-web", "-no-open", "-config", "/home/u/a $HOME \"q\".json"}};

    // A systemctl that records its calls and answers `code`; it makes and
    // removes the enable link as the real one does.
    void fakeSystemctl(int code) {
        // Calls have the form `--user enable korvane.service`, so $2 is the verb and $3 the unit.
        // The case comes before the exit, so an enable makes its link even when the fake is told
        // to answer 1.
        fs::path p = tmp / "systemctl";
        test::writeFile(
            p, "#!/bin/sh\necho \"$*\" >> '" + calls.string() +
                   "'\n"
                   "case \"$2\" in\n"
                   "  enable) mkdir -p \"$XDG_CONFIG_HOME/systemd/user/default.target.wants\" && ln -sf "
                   "\"$XDG_CONFIG_HOME/systemd/user/$3\" \"$XDG_CONFIG_HOME/systemd/user/default.target.wants/$3\";;\n"
                   "  disable) rm -f \"$XDG_CONFIG_HOME/systemd/user/default.target.wants/$3\";;\n"
                   "esac\n"
                   "exit " +
                   std::to_string(code) + "\n");
        ::chmod(p.c_str(), 0755);
        host.systemctl = p.string();
    }
    // A log that does not exist reads as empty, so "" means systemctl was not run since the log
    // was last removed.
    std::string callLog() { return fs::exists(calls) ? test::readFile(calls) : ""; }
};

TEST_F(AutostartPosix, AUserUnitWhenSystemctlWorksAndOffRemovesIt) {
    fakeSystemctl(0);
    EXPECT_FALSE(autostartEnabled());
    auto on = enableAutostart(entry, host);
    ASSERT_TRUE(on) << on.error().message();
    EXPECT_EQ(*on, "systemd user unit " + unit.string());
    const std::string text = test::readFile(unit);
    // systemd expands % and $ in ExecStart=, so each is doubled to stand for itself: `korvane%d`
    // becomes `korvane%%d` and `$HOME` becomes `$$HOME`. The inner quotes get one backslash, as
    // they sit inside a quoted word.
    EXPECT_NE(text.find("ExecStart=\"/opt/my apps/korvane%%d\" \"-web\" \"-no-open\" \"-config\" "
                        "\"/home/u/a $$HOME \\\"q\\\".json\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("WantedBy=default.target\n"), std::string::npos);
    // The reload comes first, so that the manager knows the new unit file when it is asked to
    // enable it.
    EXPECT_EQ(callLog(), "--user daemon-reload\n--user enable korvane.service\n");
    EXPECT_TRUE(fs::is_symlink(wants));
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_TRUE(autostartEnabled());

    EXPECT_TRUE(autostartStarts(entry));
    // Autostart is still on here, but for another program path: autostartStarts has to compare the
    // entry, not just find that one exists.
    autostartEntry moved = entry;
    moved.program = "/usr/local/bin/korvane";
    EXPECT_FALSE(autostartStarts(moved));

    // Clears the calls made by enabling, so the log below holds only those of disabling.
    fs::remove(calls);
    auto off = disableAutostart(host);
    ASSERT_TRUE(off) << off.error().message();
    EXPECT_EQ(*off, "systemd user unit " + unit.string());
    EXPECT_EQ(callLog(), "--user disable korvane.service\n--user daemon-reload\n");
    EXPECT_FALSE(fs::exists(unit));
    // is_symlink looks at the link itself. exists would follow it to the removed unit and answer
    // false even if a dangling link were left behind.
    EXPECT_FALSE(fs::is_symlink(wants));
    EXPECT_FALSE(autostartEnabled());
    // Off again: nothing to remove, nothing run.
    fs::remove(calls);
    // Success with an empty text means there was nothing to remove; an error would show as "?".
    EXPECT_EQ(disableAutostart(host).value_or("?"), "");
    EXPECT_EQ(callLog(), "");
}

// Both rounds use the same configuration folder, so the disable that ends the first also has to
// leave it clean for the second.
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
        // Two layers of escaping: quoting in Exec turns `$` into `\$`, and the string escaping of
        // desktop files doubles that backslash, giving `\\$HOME` and `\\"q\\"` in the file. `%` is
        // doubled here too, since Exec has field codes of its own.
        EXPECT_NE(text.find("\nExec=\"/opt/my apps/korvane%%d\" \"-web\" \"-no-open\" \"-config\" "
                            "\"/home/u/a \\\\$HOME \\\\\"q\\\\\".json\"\n"),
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
    // One foreign file at a time. Even a foreign desktop entry stops enabling, although systemctl
    // works and the unit's place is free.
    for (const fs::path& theirs : {unit, desktop}) {
        SCOPED_TRACE(theirs.string());
        fs::create_directories(theirs.parent_path());
        test::writeFile(theirs, "[Unit]\nDescription=the user's own\n");
        // The file is at korvane's own path, yet does not count as enabled: the content decides,
        // not the name.
        EXPECT_FALSE(autostartEnabled());
        auto on = enableAutostart(entry, host);
        ASSERT_FALSE(on);
        EXPECT_NE(on.error().message().find("was not written by korvane"), std::string::npos);
        EXPECT_EQ(disableAutostart(host).value_or("?"), "");
        EXPECT_EQ(test::readFile(theirs), "[Unit]\nDescription=the user's own\n");
        fs::remove(theirs);
    }
    // Neither enabling nor disabling reached systemctl, so the refusal comes before any call to
    // it.
    EXPECT_EQ(callLog(), "");
}

}  // namespace
}  // namespace korvane::platform

namespace korvane::platform {
namespace {

// What a program prints, and its exit status (bounded: 30 s).
std::pair<int, std::string> run(const std::string& program, const std::vector<std::string>& args) {
    std::string said;
    auto r = runProcess(Context::withTimeout(std::chrono::seconds(30)), program, args, "",
                        [&](std::string_view s) { said.append(s); });
    // A run that gave no exit status becomes -1, so the callers' comparison with 0 fails for it as
    // well.
    return {r ? *r : -1, said};
}

// The real parsers of both formats read what korvane writes: systemd's unit
// checker, GLib (which desktops launch entries with) and systemd's XDG
// autostart generator. The program sits under a folder whose name needs
// the escapes a program's path can need there.
class AutostartParsers : public AutostartPosix {
protected:
    fs::path argvOut = tmp / "argv.out";
    // Holds no backslash, as one of the readers below takes none; the tests that want one append
    // it.
    const std::string hostile = "/home/u/a $HOME ${HOME} %h \"q\" 'a' `id` x;y";

    // A program that writes its arguments, one per line, to argvOut.
    std::string program(const std::string& folder) {
        fs::path p = tmp / folder / "korvane";
        fs::create_directories(p.parent_path());
        // The brackets show where each argument begins and ends, so a path split at its spaces
        // would come out as several lines.
        test::writeFile(p,
                        "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + argvOut.string() + "'\n");
        ::chmod(p.c_str(), 0755);
        return p.string();
    }
};

TEST_F(AutostartParsers, SystemdVerifiesTheUnit) {
    auto analyze = lookPath("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (tools/deps installs systemd)";
    fakeSystemctl(0);
    // The program has to exist, because the checker also looks for the executable that ExecStart=
    // names.
    autostartEntry e{program("my $apps %d"), {"-web", "-config", hostile + " \\x"}};
    ASSERT_TRUE(enableAutostart(e, host));
    // --man=no keeps manual pages that are not installed out of the verdict.
    auto [code, said] = run(*analyze, {"verify", "--man=no", unit.string()});
    EXPECT_EQ(code, 0) << said << test::readFile(unit);
}

TEST_F(AutostartParsers, GLibAndTheAutostartGeneratorReadTheDesktopEntry) {
    host.systemctl = (tmp / "no-such-systemctl").string();
    // GLib takes the format's four backslashes for one; systemd's
    // generator refuses them (a fault of its own), so it reads an entry
    // without a backslash. GLib looks the program up before it expands `%%`,
    // so a program path with `%` in it is one GLib cannot start.
    const std::string self = program("my $apps `x`");
    // The first round, with backslashes, is for GLib alone; the second goes to both readers. The
    // second also writes over the first's entry with no disable between, so korvane has to accept
    // a file of its own there.
    for (const std::string& config : {hostile + " \\x \\\\", hostile}) {
        SCOPED_TRACE(config);
        autostartEntry e{self, {"-web", "-config", config}};
        auto on = enableAutostart(e, host);
        ASSERT_TRUE(on) << on.error().message();
        ASSERT_TRUE(fs::exists(desktop));

        // Printed instead of GTEST_SKIP, which would return from the test and drop the generator's
        // part with it.
        if (auto gio = lookPath("gio"); !gio) {
            std::cout << "[  SKIPPED ] GLib part: gio is not installed\n";
        } else {
            // Otherwise the second round could read what the first one left.
            fs::remove(argvOut);
            auto [code, said] = run(*gio, {"launch", desktop.string()});
            ASSERT_EQ(code, 0) << said;
            // The launched program writes its file in its own time, so this polls up to 100 times
            // at 50 ms, about 5 s.
            for (int i = 0; i < 100 && !(fs::exists(argvOut) && test::readFile(argvOut).ends_with("]\n")); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(test::readFile(argvOut), "[-web]\n[-config]\n[" + config + "]\n");
        }
        if (config.find('\\') != std::string::npos) continue;

        const fs::path generator = "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
        // Skipping may end the test here: both GLib rounds are over by now, as the round with
        // backslashes came first and left the loop above.
        if (!fs::exists(generator)) GTEST_SKIP() << "systemd's XDG autostart generator is not installed";
        fs::path out = tmp / "gen";
        for (const char* d : {"normal", "early", "late"}) fs::create_directories(out / d);
        // Names a folder that does not exist, which keeps the machine's own autostart entries out;
        // the fixture's XDG_CONFIG_HOME supplies the one to read.
        test::ScopedEnv dirs{"XDG_CONFIG_DIRS", (tmp / "none").c_str()};
        auto [code, said] = run(generator.string(),
                                {(out / "normal").string(), (out / "early").string(), (out / "late").string()});
        EXPECT_EQ(code, 0) << said;
        const fs::path made = out / "late" / "app-korvane@autostart.service";
        ASSERT_TRUE(fs::exists(made)) << "the generator refused the entry: " << said << test::readFile(desktop);
        // The `:` after ExecStart= turns off systemd's variable substitution, so `$apps` stays
        // part of the folder's name.
        EXPECT_NE(test::readFile(made).find("ExecStart=:\"" + tmp.path().string() + "/my \\$apps \\`x\\`/korvane\""),
                  std::string::npos)
            << test::readFile(made);
    }
}

// Both formats are read line by line, so a line break inside a path would end its line and the
// rest, `Exec=/bin/evil`, would be read as a key of its own.
TEST_F(AutostartPosix, ControlCharactersInAPathAreRefusedAndNothingIsWritten) {
    fakeSystemctl(0);
    struct c {
        const char* what;
        autostartEntry e;
    } cases[] = {
        {"line break in the program", {"/opt/k\nExec=/bin/evil", {"-web"}}},
        {"line break in the configuration", {"/opt/korvane", {"-config", "/tmp/a\nExec=/bin/evil"}}},
        {"carriage return", {"/opt/korvane", {"-config", "/tmp/a\r.json"}}},
        {"tab", {"/opt/kor\tvane", {}}},
        {"delete", {"/opt/korvane", {"-config", "/tmp/\x7f.json"}}},
    };
    for (const auto& t : cases) {
        auto on = enableAutostart(t.e, host);
        ASSERT_FALSE(on) << t.what;
        EXPECT_NE(on.error().message().find("control character: a start-up entry cannot name it"), std::string::npos)
            << on.error().message();
    }
    // Checked once after all cases: none of them may leave a file or reach systemctl.
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_FALSE(fs::exists(desktop));
    EXPECT_EQ(callLog(), "");
}

// The limit is on the program's path: the fixture's entry has quotes in an argument and still gets
// a unit. systemctl would work here, so the path alone causes the fallback, and the returned text
// gives the reason.
TEST_F(AutostartPosix, AProgramPathSystemdCannotNameGetsTheDesktopEntry) {
    fakeSystemctl(0);
    autostartEntry e{"/opt/it's/korvane", {"-web"}};
    auto on = enableAutostart(e, host);
    ASSERT_TRUE(on) << on.error().message();
    EXPECT_NE(on->find("autostart entry"), std::string::npos) << *on;
    EXPECT_NE(on->find("quote or a backslash"), std::string::npos) << *on;
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(callLog(), "");
    // autostartStarts has to recognise its entry in the desktop file too, not only in a unit.
    EXPECT_TRUE(autostartStarts(e));
}

}  // namespace
}  // namespace korvane::platform
