// A configuration that is not the user's alone is refused: owned by another
// user, or writable by one, the file or its folder. As root the test makes
// files of another uid; without root those cases are skipped.
#include "app/core/config_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <iostream>

#include "base/fspath.hpp"
#include "platform/process.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Lays out a config.json in a temporary folder, gives it or its folder a certain owner or mode,
// and checks whether openConfigFile() accepts it and which reason it gives. The first test varies
// one property at a time, the second goes through a symbolic link, and the last opens a private
// file and then runs the real program on it with a looser mode. They share kText, which loads
// without error when the file is private, so a refusal is not about the contents.
constexpr uid_t kOtherUser = 65534;  // nobody
const std::string kText = R"({"server":"https://planted:8788","mesh_id":"theirs"})";

TEST(ConfigFile, OneThatIsNotTheUsersAloneIsRefusedAndLeftAsItIs) {
    struct c {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& file)> make;
        // A fragment of the expected message. The two uid fragments stop before the closing
        // bracket, which leaves open what follows the number.
        std::string says;
        bool needsRoot = false;
    } cases[] = {
        {"file writable by everyone", [](auto&, auto& f) { ::chmod(f.c_str(), 0666); },
         "can be written by other users (mode 0666)"},
        {"file writable by its group", [](auto&, auto& f) { ::chmod(f.c_str(), 0620); },
         "can be written by other users (mode 0620)"},
        {"folder writable by everyone", [](auto& d, auto&) { ::chmod(d.c_str(), 0777); }, "the folder"},
        {"folder writable by its group", [](auto& d, auto&) { ::chmod(d.c_str(), 0775); },
         "can be written by other users (mode 0775)"},
        {"file of another user", [](auto&, auto& f) { (void)::chown(f.c_str(), kOtherUser, kOtherUser); },
         "belongs to another user (uid 65534", true},
        {"folder of another user", [](auto& d, auto&) { (void)::chown(d.c_str(), kOtherUser, kOtherUser); },
         "belongs to another user (uid 65534", true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        // Skips this case alone; GTEST_SKIP would end the whole test and lose the cases that need
        // no root.
        if (t.needsRoot && ::geteuid() != 0) {
            std::cout << "[  SKIPPED ] " << t.what << ": making a file of another user needs root\n";
            continue;
        }
        test::TempDir tmp;
        const fs::path folder = tmp / "korvane", file = folder / "config.json";
        // Folder and file start out private, with modes set outright so that the umask has no say.
        // The case's own change comes last and is then the sole reason for a refusal.
        fs::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        test::writeFile(file, kText);
        ::chmod(file.c_str(), 0600);
        t.make(folder, file);
        auto opened = openConfigFile(fromPath(file));
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().message().find("refusing the configuration: "), std::string::npos);
        EXPECT_NE(opened.error().message().find(t.says), std::string::npos) << opened.error().message();
        EXPECT_EQ(test::readFile(file), kText);
        EXPECT_FALSE(fs::exists(folder / "config.json.lock"));  // nothing written there
    }
}

TEST(ConfigFile, ALinkCountsTheFolderItLeadsTo) {
    test::TempDir tmp;
    fs::create_directories(tmp / "mine");
    fs::create_directories(tmp / "shared");
    ::chmod((tmp / "mine").c_str(), 0700);
    ::chmod((tmp / "shared").c_str(), 0777);
    test::writeFile(tmp / "shared" / "config.json", kText);
    ::chmod((tmp / "shared" / "config.json").c_str(), 0600);
    // The link's own folder is 0700 and the target file 0600, so the mode 0777 in the message can
    // come from nowhere but the folder the link leads to.
    fs::create_symlink(tmp / "shared" / "config.json", tmp / "mine" / "config.json");
    auto opened = openConfigFile(fromPath(tmp / "mine" / "config.json"));
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().message().find("can be written by other users (mode 0777)"), std::string::npos)
        << opened.error().message();
}

TEST(ConfigFile, TheUsersOwnLoadsAndTheProgramRefusesAPlantedOne) {
    test::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0700);
    // The temporary folder was made 0700 first because the folder is checked as well as the file.
    const fs::path file = tmp / "config.json";
    test::writeFile(file, kText);
    ::chmod(file.c_str(), 0600);
    auto opened = openConfigFile(fromPath(file));
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->cfg.MeshID, "theirs");
    // Gives up the lock before the program runs, so that its exit is not owed to a lock held by
    // this test.
    opened->lock.reset();

    // The real program ends with the reason, before it serves anything.
    ::chmod(file.c_str(), 0646);
    std::string said;
    auto r = platform::runProcess(
        Context::withTimeout(std::chrono::seconds(30)), KORVANE_BIN,
        {"-web", "-no-open", "-config", fromPath(file), "-addr", "127.0.0.1:" + std::to_string(test::freePort())}, "",
        [&](std::string_view s) { said.append(s); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 1);
    // In 0646 the group may just read (4) but others may write (6), and that one bit is enough.
    // The timeout above ends a program that starts serving instead of refusing.
    EXPECT_NE(said.find("refusing the configuration: the file " + fromPath(file) +
                        " can be written by other users (mode 0646)"),
              std::string::npos)
        << said;
    EXPECT_EQ(said.find("korvane started"), std::string::npos);
}

}  // namespace
}  // namespace korvane
