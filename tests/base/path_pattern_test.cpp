/*
 * Checks matchPath against a table of patterns and paths, where a brace segment stands for one
 * non-empty segment and the rest must match exactly. Each row runs twice, with and without a list
 * for the captured parts. Slashes count: a trailing or doubled one makes the path different, and a
 * brace never spans two segments.
 */
#include "base/path_pattern.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(PathPattern, SegmentsMatchExactlyAndBracesTakeOneNonEmptySegment) {
    struct Case {
        const char* pattern;
        const char* path;
        bool match;
        std::vector<std::string> taken;  // parts[1...] on a match
    } cases[] = {
        {"/v1/devices", "/v1/devices", true, {}},
        {"/v1/devices", "/v1/devices/", false, {}},
        {"/v1/devices", "/v1/device", false, {}},
        {"/v1/devices", "/v1/devicesx", false, {}},
        {"/v1/devices", "v1/devices", false, {}},
        {"/v1/devices/join", "/v1/devices", false, {}},
        {"/v1/jobs/{}", "/v1/jobs/abc", true, {"abc"}},
        {"/v1/jobs/{}", "/v1/jobs/", false, {}},
        {"/v1/jobs/{}", "/v1/jobs", false, {}},
        {"/v1/jobs/{}", "/v1/jobs/a/b", false, {}},
        {"/v1/jobs/{}", "/v1/jobs//", false, {}},
        {"/v1/jobs/{}/progress", "/v1/jobs/j1/progress", true, {"j1"}},
        {"/v1/jobs/{}/progress", "/v1/jobs//progress", false, {}},
        {"/v1/jobs/{}/progress", "/v1/jobs/j1/cancel", false, {}},
        {"/a/{}/b/{}", "/a/x/b/y", true, {"x", "y"}},
        // The local API names its part; the name changes nothing.
        {"/api/conversations/{id}", "/api/conversations/c-1", true, {"c-1"}},
        {"/api/conversations/{id}", "/api/conversations/", false, {}},
        {"/api/conversations/{id}", "/api/conversations/c-1/x", false, {}},
        {"/api/conversations/{id}", "/api/conversationsc-1", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
        std::vector<std::string> parts;
        EXPECT_EQ(matchPath(c.pattern, c.path, &parts), c.match);
        // The list is optional, and leaving it out must not change the answer.
        EXPECT_EQ(matchPath(c.pattern, c.path), c.match);
        // After a mismatch the contents of parts are not checked, so callers should look at the
        // result first.
        if (!c.match) continue;
        // The whole path comes first, then one entry for each brace: /a/x/b/y against /a/{}/b/{}
        // gives three, the path, x and y.
        ASSERT_EQ(parts.size(), c.taken.size() + 1);
        EXPECT_EQ(parts[0], c.path);
        EXPECT_EQ(std::vector<std::string>(parts.begin() + 1, parts.end()), c.taken);
    }
}

}  // namespace
}  // namespace korvane
