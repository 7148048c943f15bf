#include <gtest/gtest.h>

#include "app/core/config_store.hpp"
#include "base/fspath.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

Status changeIfSaying(configStore& s, bool keep) {
    return s.changeIf([keep](appConfig& c) {
        c.Server = "new";
        return keep;
    });
}

// What reaches the file: a change is saved at once, a conditional change
// only when its edit says so (an introduction naming no invite must cost no
// write), and an in-memory edit only with the next save.
TEST(ConfigStore, WritesTheFileExactlyWhenAnEditAsksForIt) {
    struct tcase {
        const char* name;
        std::function<Status(configStore&)> act;
        bool written;
    } cases[] = {
        {"change", [](configStore& s) { return s.change([](appConfig& c) { c.Server = "new"; }); }, true},
        {"changeIf kept", [](configStore& s) { return changeIfSaying(s, true); }, true},
        {"changeIf dropped", [](configStore& s) { return changeIfSaying(s, false); }, false},
        {"edit",
         [](configStore& s) {
             s.edit([](appConfig& c) { c.Server = "new"; });
             return Status{};
         },
         false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        test::TempDir dir;
        configStore store(fromPath(dir / "config.json"), {});
        ASSERT_TRUE(t.act(store));
        // Every kind of edit is what readers see from then on.
        EXPECT_EQ(store.copy().Server, "new");
        EXPECT_EQ(store.read([](const appConfig& c) { return c.Server; }), "new");
        ASSERT_EQ(std::filesystem::exists(dir / "config.json"), t.written);
        if (t.written) EXPECT_EQ(test::readFile(dir / "config.json"), encodeConfig(store.copy()));
    }
}

TEST(ConfigStore, AChangeThatCannotBeSavedFailsAndStaysInMemory) {
    test::TempDir dir;
    test::writeFile(dir / "blocker", "x");
    configStore store(fromPath(dir / "blocker" / "config.json"), {});
    EXPECT_FALSE(store.change([](appConfig& c) { c.Server = "new"; }));
    EXPECT_EQ(store.copy().Server, "new");
}

}  // namespace
}  // namespace korvane
