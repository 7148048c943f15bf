/*
 * Covers the configuration as text and the state object that keeps and saves it. The Config tests
 * turn an appConfig into JSON with encodeConfig() and back with decodeConfig(), without touching
 * the disk. The State tests edit the configuration in memory with changeConfig(), write it with
 * save(), and compare the file with the encoding of a fresh snapshot. The log and the change hook
 * of the same object are checked at the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/core/config.hpp"
#include "app/state.hpp"
#include "base/fspath.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

// The server goes into BaseURL, which the file shows under "server". PrivateKey is never set here,
// so the layout test can also show that an empty one is left out.
std::shared_ptr<const Client> identity(std::string server, std::string device = "", std::string token = "") {
    auto c = std::make_shared<Client>();
    c->BaseURL = std::move(server);
    c->MeshID = "mesh-1";
    c->DeviceID = std::move(device);
    c->DeviceToken = std::move(token);
    return c;
}

TEST(Config, FileLayoutLeavesOutEmptyValues) {
    appConfig cfg;
    // The two exceptions to leaving out empty values: "server" and "mesh_id" are written even when
    // empty.
    EXPECT_EQ(encodeConfig(cfg), "{\n  \"server\": \"\",\n  \"mesh_id\": \"\"\n}");

    cfg.Server = "https://relay.example:8788";
    cfg.MeshID = "mesh-1";
    cfg.Consumer = identity("https://relay.example:8788/", "dev-9", "tok");
    cfg.WorkDir = "C:\\work\\<a&b>";
    cfg.DefaultBackend = "claude";
    cfg.Mock = true;
    EXPECT_EQ(encodeConfig(cfg),
              "{\n"
              "  \"server\": \"https://relay.example:8788\",\n"
              "  \"mesh_id\": \"mesh-1\",\n"
              "  \"consumer\": {\n"
              "    \"server\": \"https://relay.example:8788/\",\n"
              "    \"mesh_id\": \"mesh-1\",\n"
              "    \"device_id\": \"dev-9\",\n"
              "    \"device_token\": \"tok\"\n"
              "  },\n"
              "  \"workdir\": \"C:\\\\work\\\\\\u003ca\\u0026b\\u003e\",\n"
              "  \"default_backend\": \"claude\",\n"
              "  \"mock\": true\n"
              "}");
}

TEST(Config, RoundTripDropsUnknownKeysAndMatchesKeysWithoutCase) {
    // Unknown keys sit at both levels, "extra" at the top and "more" inside the provider, and
    // neither may keep the rest from loading.
    const std::string text = R"({"SERVER":"s","Mesh_ID":"m","extra":{"a":[1,2]},
        "provider":{"server":"p","device_id":"d","Device_Token":"t","private_key":"k","more":1},
        "workdir":"/w","mock":true,"Resume_Provider":true})";
    appConfig cfg;
    EXPECT_TRUE(decodeConfig(text, cfg));
    ASSERT_TRUE(cfg.Provider);
    EXPECT_EQ(cfg.Server, "s");
    EXPECT_EQ(cfg.MeshID, "m");
    EXPECT_EQ(cfg.Provider->DeviceToken, "t");
    EXPECT_EQ(cfg.Provider->PrivateKey, "k");
    EXPECT_FALSE(cfg.Consumer);
    EXPECT_TRUE(cfg.Mock);
    EXPECT_TRUE(cfg.ResumeProvider);

    appConfig again;
    EXPECT_TRUE(decodeConfig(encodeConfig(cfg), again));
    // Comparing the two encodings covers every field that is written, without naming each one.
    EXPECT_EQ(encodeConfig(again), encodeConfig(cfg));
    EXPECT_EQ(encodeConfig(cfg).find("extra"), std::string::npos);
    EXPECT_EQ(encodeConfig(cfg).find("more"), std::string::npos);
}

TEST(Config, BadInputDecodesWhatItCanAndNeverCrashes) {
    appConfig cfg;
    EXPECT_FALSE(decodeConfig("{\"server\": \"s\", ", cfg));  // broken JSON decodes nothing
    EXPECT_EQ(cfg.Server, "");
    EXPECT_FALSE(decodeConfig("[1,2]", cfg));
    EXPECT_FALSE(decodeConfig("{\"server\":\"s\"} trailing", cfg));

    // A key of the wrong type is skipped; the others still load.
    appConfig partial;
    // A false result does not mean that nothing was loaded. Here "mesh_id" is taken, "mock" stays
    // false, the provider stays null, and the consumer is created with its server although its
    // device_id has the wrong type.
    EXPECT_FALSE(decodeConfig(R"({"server": 5, "mesh_id": "m", "mock": "yes", "provider": "x",
                                  "consumer": {"server": "c", "device_id": 7}})",
                              partial));
    EXPECT_EQ(partial.Server, "");
    EXPECT_EQ(partial.MeshID, "m");
    EXPECT_FALSE(partial.Mock);
    EXPECT_FALSE(partial.Provider);
    ASSERT_TRUE(partial.Consumer);
    EXPECT_EQ(partial.Consumer->BaseURL, "c");

    // The fixed seed gives the same 2000 inputs on each run, so a crash can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 2000; ++i) {
        std::string junk(rng() % 64, '\0');
        for (auto& ch : junk) ch = static_cast<char>(rng());
        // Every third input, 667 of them, opens like a real configuration, so that the parser gets
        // past the first character. The results are ignored: returning at all is what counts.
        if (i % 3 == 0) junk = "{\"server\":" + junk;
        appConfig c;
        decodeConfig(junk, c);
        (void)encodeConfig(c);
    }
}

TEST(State, SaveCreatesTheFolderChainAndReplacesTheFile) {
    test::TempDir dir;
    state st({fromPath(dir / "a" / "b" / "config.json")});
    st.changeConfig([](appConfig& c) { c.Server = "one"; });
    ASSERT_TRUE(st.save());
    EXPECT_EQ(test::readFile(toPath(st.configPath())), encodeConfig(st.snapshot().cfg));
    // A second save over an existing file must replace the text, not add to it.
    st.changeConfig([](appConfig& c) {
        c.Server = "two";
        c.Provider = identity("x", "d", "secret-token");
    });
    ASSERT_TRUE(st.save());
    EXPECT_EQ(test::readFile(toPath(st.configPath())), encodeConfig(st.snapshot().cfg));
    // Nothing but the file is left in the folder (no temporary files).
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir / "a" / "b")) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
#ifndef _WIN32
    auto perms = std::filesystem::status(toPath(st.configPath())).permissions();
    // Owner read and write and nothing else, which is 0600.
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    auto dperms = std::filesystem::status(dir / "a").permissions() & std::filesystem::perms::all;
    // Clearing the two write bits must change nothing: 0755 stays as it is and passes, while 0775
    // would become 0755 and fail. openConfigFile() refuses a folder that its group or others can
    // write to.
    EXPECT_EQ(dperms & ~std::filesystem::perms::group_write & ~std::filesystem::perms::others_write, dperms);
#endif
}

TEST(State, SaveUnderAFileFailsAndLeavesNoFile) {
    test::TempDir dir;
    test::writeFile(dir / "blocker", "x");
    // The path runs through a regular file, so the folder chain cannot be created, whoever runs
    // the test.
    state st({fromPath(dir / "blocker" / "sub" / "config.json")});
    auto r = st.save();
    EXPECT_FALSE(r);
    EXPECT_FALSE(std::filesystem::exists(dir / "blocker" / "sub"));
}

TEST(State, LogKeepsTheNewest200LinesBehindTheTimeOfDay) {
    state st;
    for (int i = 1; i <= 250; ++i) st.logf("line " + std::to_string(i));
    const auto logs = st.snapshot(viewLogs).logs;
    ASSERT_EQ(logs.size(), 200u);
    // Of 250 lines the newest 200 are 51 to 250. The first nine characters are the time and a
    // space, as in "HH:MM:SS ", so the text starts at index 9.
    EXPECT_EQ(logs.front().substr(9), "line 51");
    EXPECT_EQ(logs.back().substr(9), "line 250");
    const std::string& l = logs.back();
    ASSERT_GE(l.size(), 9u);
    // The cast matters because isdigit() is undefined for negative values, which a plain char can
    // hold.
    for (int i : {0, 1, 3, 4, 6, 7}) EXPECT_TRUE(isdigit(static_cast<unsigned char>(l[i]))) << l;
    EXPECT_EQ(l[2], ':');
    EXPECT_EQ(l[5], ':');
    EXPECT_EQ(l[8], ' ');
}

TEST(State, NotifyChangeCallsTheHookWhenSet) {
    state st;
    st.notifyChange();  // no hook: nothing happens
    int calls = 0;
    st.setChangeHook([&] { ++calls; });
    st.notifyChange();
    // Exactly one call: setting the hook does not run it, and the notification sent before it was
    // set is not made up for.
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace korvane
