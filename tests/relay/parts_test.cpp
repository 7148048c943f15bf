// The relay's small pieces that are easiest to pin down on their own.
#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "relay/ops/certificate.hpp"
#include "relay/api/duration.hpp"
#include "relay/api/join_limiter.hpp"
#include "relay/ops/serve.hpp"
#include "relay/ops/settings.hpp"
#include "testlib/testlib.hpp"

namespace korvane::relay {
namespace {

using namespace std::chrono_literals;

// Checks the limiter of failed joins, the parsers for durations, listen addresses and public URLs,
// and the making of the relay's certificate, all without starting a relay. The limiter takes its
// times from the caller, so windows of minutes are tested without waiting. The certificate test
// reads the written file back with OpenSSL, and its later steps depend on what the first call left
// in the folder.
TEST(JoinLimiter, BlocksAfterTheFailuresUntilTheWindowEnds) {
    joinLimiter lim(3, 10min, 4);
    auto t0 = joinLimiter::clock::time_point{} + 1h;
    for (int i = 0; i < 3; ++i) {
        // Asked before each failure is recorded, so the address is seen open after 0, 1 and 2
        // failures; the third closes it.
        EXPECT_FALSE(lim.blocked("a", t0)) << i;
        lim.recordFailure("a", t0 + 1s * i);
    }
    EXPECT_TRUE(lim.blocked("a", t0 + 9min));
    EXPECT_FALSE(lim.blocked("b", t0 + 9min));   // per address
    // The failures came at 0, 1 and 2 seconds, yet at exactly 10 minutes the block is gone: the
    // window runs from the first failure, not the last.
    EXPECT_FALSE(lim.blocked("a", t0 + 10min));  // the window has ended
    lim.recordFailure("a", t0 + 11min);
    EXPECT_FALSE(lim.blocked("a", t0 + 11min));  // a fresh window
}

TEST(JoinLimiter, TheTableStaysBounded) {
    joinLimiter lim(1, 10min, 4);
    auto t0 = joinLimiter::clock::time_point{} + 1h;
    // The failures are one second apart, so all 100 fit in one window and none has expired. The
    // table of 4 must give up entries that still count.
    for (int i = 0; i < 100; ++i) lim.recordFailure("addr" + std::to_string(i), t0 + 1s * i);
    EXPECT_LE(lim.size(), 4u);
    EXPECT_TRUE(lim.blocked("addr99", t0 + 100s));  // the newest are kept
}

// One IPv6 subscriber holds a /64, so failures count per /64: another address
// of the same /64 is the same peer, and an IPv4 peer seen through a
// dual-stack socket is its IPv4 address.
TEST(JoinLimiter, CountsIPv6PeersPerSlash64) {
    auto t0 = joinLimiter::clock::time_point{} + 1h;
    struct {
        const char* failing;
        const char* asked;
        bool blocked;
    } cases[] = {
        {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
        {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::", true},
        {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
        {"::ffff:192.0.2.7", "192.0.2.7", true},
        {"192.0.2.7", "192.0.2.8", false},
        {"not an address", "not an address", true},
    };
    for (const auto& c : cases) {
        joinLimiter lim(2, 10min);
        // Two failures reach the limit of 2 only if both land on the same key. 2001:db8:1:2::1
        // shares its first four groups with 2001:db8:1:2:ffff:ffff:ffff:ffff, which is blocked
        // too; 2001:db8:1:3::1 differs in the fourth and is not.
        lim.recordFailure(c.failing, t0);
        lim.recordFailure(c.failing, t0 + 1s);
        EXPECT_EQ(lim.blocked(c.asked, t0 + 2s), c.blocked) << c.failing << " then " << c.asked;
    }
    // Every address of a /64 takes one row, not one each.
    joinLimiter lim(1, 10min, 4);
    for (int i = 0; i < 100; ++i) lim.recordFailure("2001:db8::" + std::to_string(i), t0);
    EXPECT_EQ(lim.size(), 1u);
}

TEST(Duration, Parses) {
    // Parts add up: 1h30m is 3600000 + 1800000 = 5400000. The last row would be about 3.6e20 ms,
    // more than 64 bits hold, and must be refused instead of wrapping round.
    struct {
        const char* text;
        long long ms;  // -1: refused
    } cases[] = {{"500ms", 500},     {"20s", 20000},
                 {"15m", 900000},    {"24h", 86400000},
                 {"1h30m", 5400000}, {"0s", 0},
                 {"", -1},           {"20", -1},
                 {"s", -1},          {"1d", -1},
                 {"-5s", -1},        {"1.5s", -1},
                 {"5 s", -1},        {"99999999999999h", -1}};
    for (const auto& c : cases) {
        auto d = parseDuration(c.text);
        if (c.ms < 0) {
            EXPECT_FALSE(d) << c.text;
        } else {
            ASSERT_TRUE(d) << c.text;
            EXPECT_EQ(d->count(), c.ms) << c.text;
        }
    }
}

TEST(Addresses, HostPortAndURLHost) {
    EXPECT_EQ(listenAddress("0.0.0.0:8788").value(), std::make_pair(std::string("0.0.0.0"), 8788));
    EXPECT_EQ(listenAddress(":9000").value(), std::make_pair(std::string("0.0.0.0"), 9000));
    EXPECT_EQ(listenAddress("[::1]:443").value(), std::make_pair(std::string("::1"), 443));
    // The port must lie between 1 and 65535 with nothing after it, and a colon must follow an IPv6
    // address's closing bracket.
    for (const char* bad : {"8788", "host:", "host:0", "host:65536", "host:80x", "[::1]443"})
        EXPECT_FALSE(listenAddress(bad)) << bad;

    EXPECT_EQ(hostOfURL("https://relay.example.org:8788").value(), "relay.example.org");
    EXPECT_EQ(hostOfURL("https://relay.example.org/").value(), "relay.example.org");
    EXPECT_EQ(hostOfURL("https://[2001:db8::1]:8788").value(), "2001:db8::1");
    EXPECT_EQ(hostOfURL("https://10.0.0.5:8788").value(), "10.0.0.5");
    EXPECT_FALSE(hostOfURL("http://relay.example.org"));
    EXPECT_FALSE(hostOfURL("https://:8788"));
}

TEST(Certificate, SelfSignedCoversItsNamesAndIsKept) {
    test::TempDir dir;
    auto made = ensureSelfSigned(dir.path().string(), "relay.example.org");
    ASSERT_TRUE(made) << made.error().message();
    EXPECT_TRUE(made->generated);
    EXPECT_EQ(made->fingerprint.size(), 64u);

    std::FILE* f = std::fopen(made->certPath.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    ASSERT_NE(x, nullptr);
    // OpenSSL returns 1 for a match, 0 for none and a negative number for an error, so the results
    // are compared with exact numbers.
    EXPECT_EQ(X509_check_host(x, "relay.example.org", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(x, "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_ip_asc(x, "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(x, "other.example.org", 0, 0, nullptr), 0);
    // Borrowed from the certificate: it must not be freed, nor used after X509_free.
    EVP_PKEY* pub = X509_get0_pubkey(x);
    EXPECT_EQ(EVP_PKEY_get_bits(pub), 256);
    X509_free(x);

    // The stored certificate wins over the new host name, so clients that pinned its fingerprint
    // can still connect.
    auto again = ensureSelfSigned(dir.path().string(), "another.host");
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->generated);
    EXPECT_EQ(again->fingerprint, made->fingerprint);

    // An IP address as the public host goes in as an IP name.
    test::TempDir dir2;
    // Needs an empty folder, since the first one would return its existing certificate.
    auto ip = ensureSelfSigned(dir2.path().string(), "192.0.2.7");
    ASSERT_TRUE(ip);
    f = std::fopen(ip->certPath.c_str(), "rb");
    x = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // This check looks at IP names only, so an address stored as a DNS name would not pass.
    EXPECT_EQ(X509_check_ip_asc(x, "192.0.2.7", 0), 1);
    X509_free(x);

    // Half a certificate is refused rather than silently replaced.
    std::filesystem::remove(dir.path() / "cert.pem");
    EXPECT_FALSE(ensureSelfSigned(dir.path().string(), "relay.example.org"));
}

}  // namespace
}  // namespace korvane::relay
