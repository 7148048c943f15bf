/*
 * Checks how refused tool uses are collected, worded as one sentence for the user and appended to
 * the agent's answer.
 */
#include <gtest/gtest.h>

#include "agents/denials.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

TEST(Denials, OneLineTheUserReads) {
    std::vector<deniedUse> d;
    addDenied(d, claudeDeniedUse("Write", Json{{"file_path", "/work/app/hello.txt"}}));
    addDenied(d, claudeDeniedUse("Bash", Json{{"command", "npm test"}}));
    addDenied(d, claudeDeniedUse("Bash", Json{{"command", "npm test"}}));  // asked twice, said once
    addDenied(d, claudeDeniedUse("Edit", Json{{"file_path", "/elsewhere/x.c"}}));
    addDenied(d, claudeDeniedUse("mcp__tracker__create", Json::object()));
    // Five uses give four phrases because the repeated `npm test` is dropped. A path under either
    // given folder is shortened, so `/work/app/hello.txt` becomes `hello.txt`, while
    // `/elsewhere/x.c` stays whole.
    EXPECT_EQ(deniedLine(d, {"/link/app", "/work/app"}),
              "the agent was not allowed to: write `hello.txt`, run `npm test`, edit `/elsewhere/x.c`, "
              "use `mcp__tracker__create`");
    EXPECT_EQ(deniedLine({}, {}), "");
    EXPECT_EQ(withDenials("done\n", {{"run", "ls"}}, {}), "done\n\nthe agent was not allowed to: run `ls`");
    EXPECT_EQ(withDenials("", {{"run", "ls"}}, {}), "the agent was not allowed to: run `ls`");
    EXPECT_EQ(withDenials("done", {}, {}), "done");

    std::vector<deniedUse> many;
    // Ten distinct entries pass the list's cut: steps 0 to 7 are spelled out and the remaining 2
    // are only counted.
    for (int i = 0; i < 10; ++i) addDenied(many, {"run", "step " + std::to_string(i)});
    EXPECT_TRUE(deniedLine(many, {}).ends_with("run `step 7` and 2 more"));
}

}  // namespace
}  // namespace korvane
