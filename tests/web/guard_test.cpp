/*
 * Tables of literal strings check the predicates that tell loopback peers, Host headers, page
 * origins and UI addresses from foreign ones, with no state shared between tests.
 */
#include <gtest/gtest.h>

#include "web/guard.hpp"
#include "web/handlers.hpp"

namespace korvane {
namespace {

TEST(WebGuard, LoopbackPeers) {
    for (const char* ok : {"127.0.0.1", "127.255.0.9", "::1", "[::1]", "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"})
        EXPECT_TRUE(isLoopbackPeer(ok)) << ok;
    for (const char* bad : {"", "10.0.0.1", "128.0.0.1", "::2", "::ffff:10.0.0.1", "localhost", "127.0.0.1:80",
                            "127.0.0.256", "127.0.0", "garbage"})
        EXPECT_FALSE(isLoopbackPeer(bad)) << bad;
}

TEST(WebGuard, HostHeaderMustNameLoopback) {
    for (const char* ok :
         {"127.0.0.1:17877", "127.0.0.1", "localhost:18000", "LocalHost", "[::1]:17877", "[::1]", "127.8.9.10:1"})
        EXPECT_TRUE(isLoopbackHost(ok)) << ok;
    // The whole name must match: a prefix test would accept "127.0.0.1.nip.io". A port, if given,
    // must be numeric.
    for (const char* bad : {"", "evil.example:17877", "localhost.evil.example", "127.0.0.1.nip.io:17877", "[::2]:1",
                            "[::1]x", "127.0.0.1:port", "10.1.1.1:17877", "0.0.0.0:17877"})
        EXPECT_FALSE(isLoopbackHost(bad)) << bad;
}

TEST(WebGuard, OriginMustBeThePageItself) {
    EXPECT_TRUE(originMatchesHost("", "127.0.0.1:17877"));
    EXPECT_TRUE(originMatchesHost("http://127.0.0.1:17877", "127.0.0.1:17877"));
    EXPECT_FALSE(originMatchesHost("http://127.0.0.1:9999", "127.0.0.1:17877"));
    // Host and port agree here; the scheme alone makes it foreign.
    EXPECT_FALSE(originMatchesHost("https://127.0.0.1:17877", "127.0.0.1:17877"));
    EXPECT_FALSE(originMatchesHost("null", "127.0.0.1:17877"));
    EXPECT_FALSE(originMatchesHost("http://evil.example", "127.0.0.1:17877"));
}

}  // namespace
TEST(WebGuard, LoopbackPrefixIsExact) {
    for (const char* ok : {"127.0.0.1:17877", "localhost:18000", "127.0.0.1:", "localhost:x"})
        EXPECT_TRUE(isLoopbackUIAddress(ok)) << ok;
    // Stricter than isLoopbackHost: case counts, and the colon is required.
    for (const char* bad :
         {"0.0.0.0:17877", "[::1]:17877", "127.0.0.2:1", "LOCALHOST:1", "localhost", " 127.0.0.1:1", "", "127.0.0.1"})
        EXPECT_FALSE(isLoopbackUIAddress(bad)) << bad;
}

}  // namespace korvane
