/*
 * Checks which folder a job may run in: a request must resolve to an existing folder at or below
 * the configured one. The fixture builds a real tree and points the configuration at its "work"
 * folder, then the tests pass requests to allowedCwd and compare the returned path or the exact
 * error text. One test uses an empty configuration instead, and the one with symbolic links is not
 * built on Windows.
 */
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "base/fspath.hpp"
#include "platform/paths.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

class WorkFolder : public ::testing::Test {
protected:
    test::TempDir tmp;
    appConfig cfg;
    std::string root;
    void SetUp() override {
        std::filesystem::create_directories(tmp / "work" / "sub");
        // A real folder beside "work", so refusing it proves the outside check and not just a
        // missing path.
        std::filesystem::create_directories(tmp / "other");
        test::writeFile(tmp / "work" / "file.txt", "x");
        root = *paths::nativeAbs(fromPath(tmp / "work"));
        cfg.WorkDir = root;
    }
    // Gives the cleaned native form, because results and messages are compared as exact strings.
    std::string under(std::string_view rel) const { return paths::nativeClean(paths::nativeJoin(root, rel)); }
};

TEST_F(WorkFolder, AllowsTheRootAndFoldersBelowIt) {
    EXPECT_EQ(*allowedCwd(cfg, ""), root);
    // A request of nothing but blanks counts as empty and gives the root.
    EXPECT_EQ(*allowedCwd(cfg, "  \t"), root);
    EXPECT_EQ(*allowedCwd(cfg, "sub"), under("sub"));
    EXPECT_EQ(*allowedCwd(cfg, "sub/../sub/."), under("sub"));
    EXPECT_EQ(*allowedCwd(cfg, under("sub")), under("sub"));
}

TEST_F(WorkFolder, RefusesWhatLiesOutsideOrIsNoFolder) {
    std::string parent = paths::nativeClean(paths::nativeJoin(root, ".."));
    std::string other = paths::nativeJoin(parent, "other");
    struct c {
        std::string requested, message;
    };
    // The third request shares the root's text as a prefix but is a sibling, so comparing bare
    // prefixes would let it in. It does not exist either, yet the message says "outside": that
    // check comes first. A plain file gets the same message as a missing folder.
    for (const auto& t : std::vector<c>{
             {"../other", "folder " + other + " is outside the provider workdir " + root},
             {other, "folder " + other + " is outside the provider workdir " + root},
             {root + "2", "folder " + root + "2 is outside the provider workdir " + root},
             {"file.txt", "folder does not exist on provider PC: " + under("file.txt")},
             {"missing", "folder does not exist on provider PC: " + under("missing")},
         }) {
        auto r = allowedCwd(cfg, t.requested);
        ASSERT_FALSE(r) << t.requested;
        EXPECT_EQ(r.error().message(), t.message);
    }
}

TEST_F(WorkFolder, WithoutAWorkFolderTheCurrentFolderIsTheRoot) {
    appConfig none;
    auto r = allowedCwd(none, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, *paths::nativeAbs(paths::currentFolder()));
}

#ifndef _WIN32
// The link's own path lies below the root, so the decision has to follow its target. The message
// and the accepted result still name the link, not the folder it leads to.
TEST_F(WorkFolder, ALinkInsideCannotLeadOutside) {
    std::filesystem::create_directory_symlink(tmp / "other", tmp / "work" / "escape");
    std::filesystem::create_directory_symlink(tmp / "work" / "sub", tmp / "work" / "alias");
    auto r = allowedCwd(cfg, "escape");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "folder " + under("escape") + " is outside the provider workdir " + root);
    EXPECT_EQ(*allowedCwd(cfg, "alias"), under("alias"));  // a link that stays inside is fine
}
#endif

}  // namespace
}  // namespace korvane
