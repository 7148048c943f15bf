// The PROXY header reader over real headers, as balancers write them, with the
// TLS hello that follows them on the wire.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "relay/http/proxy_header.hpp"

namespace korvane::relay {
namespace {

using state = proxyHeader::state;

const std::string kHello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);

// A version 2 header: command (0 LOCAL, 1 PROXY), family and transport byte,
// then the address block and TLVs as given.
std::string v2(uint8_t command, uint8_t familyTransport, const std::string& rest, uint8_t version = 2) {
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(version << 4 | command);
    h += static_cast<char>(familyTransport);
    h += static_cast<char>(rest.size() >> 8);
    h += static_cast<char>(rest.size() & 0xff);
    return h + rest;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s += static_cast<char>(c);
    return s;
}

const std::string kV4Block = bytes({203, 0, 113, 7, 10, 0, 0, 1, 0xdc, 0x04, 0x01, 0xbb});
const std::string kV6Block = bytes({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x42,  // source
                                    0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,  // destination
                                    0xdc, 0x04, 0x01, 0xbb});
// A PP2_TYPE_UNIQUE_ID and a PP2_TYPE_AUTHORITY, as balancers add them.
const std::string kTLVs = bytes({0x05, 0x00, 0x04, 'a', 'b', 'c', 'd', 0x02, 0x00, 0x05, 'r', 'e', 'l', 'a', 'y'});

struct headerCase {
    const char* what;
    std::string header;
    std::string source;  // "" for the socket's own
};

const headerCase kComplete[] = {
    {"v1 TCP4", "PROXY TCP4 198.51.100.22 203.0.113.7 35646 443\r\n", "198.51.100.22"},
    {"v1 TCP6", "PROXY TCP6 2001:db8::42 2001:db8::1 35646 443\r\n", "2001:db8::42"},
    {"v1 TCP6 mapped", "PROXY TCP6 ::ffff:198.51.100.22 ::1 1 65535\r\n", "::ffff:198.51.100.22"},
    {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ""},
    {"v1 UNKNOWN at its longest",
     "PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff 65535 65535\r\n",
     ""},
    {"v2 PROXY TCP4", v2(1, 0x11, kV4Block), "203.0.113.7"},
    {"v2 PROXY TCP6 with TLVs", v2(1, 0x21, kV6Block + kTLVs), "2001:db8::42"},
    {"v2 LOCAL", v2(0, 0x00, ""), ""},
    {"v2 LOCAL with an address", v2(0, 0x11, kV4Block), ""},
    {"v2 PROXY UNSPEC", v2(1, 0x00, ""), ""},
    {"v2 PROXY over UDP", v2(1, 0x12, kV4Block), ""},
    {"v2 PROXY UNIX", v2(1, 0x31, std::string(216, 'u')), ""},
    {"v2 at its longest", v2(1, 0x11, kV4Block + std::string(512 - 16 - 12, '\0')), "203.0.113.7"},
};

TEST(ProxyHeader, ReadsExactlyTheHeaderAndNothingOfTheHelloBehindIt) {
    for (const auto& c : kComplete) {
        auto h = readProxyHeader(c.header + kHello);
        ASSERT_EQ(h.result, state::complete) << c.what << ": " << h.why;
        EXPECT_EQ(h.length, c.header.size()) << c.what;
        EXPECT_EQ(h.source, c.source) << c.what;
        // Alone it is complete as well: nothing behind it is needed.
        EXPECT_EQ(readProxyHeader(c.header).result, state::complete) << c.what;
    }
    EXPECT_EQ(std::string("PROXY UNKNOWN ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff ffff:ffff:ffff:ffff:ffff:ffff:ffff:"
                          "ffff 65535 65535\r\n")
                  .size(),
              kMaxProxyLineBytes);
}

TEST(ProxyHeader, EveryTruncationAsksForMoreWithinTheBound) {
    for (const auto& c : kComplete) {
        for (size_t n = 0; n < c.header.size(); ++n) {
            auto h = readProxyHeader(c.header.substr(0, n));
            ASSERT_EQ(h.result, state::partial) << c.what << " cut at " << n << ": " << h.why;
            EXPECT_GT(h.wanted, 0u) << c.what << " cut at " << n;
            // What it asks for never reaches past the header's end, where the hello begins.
            EXPECT_LE(n + h.wanted, c.header[0] == 'P' ? kMaxProxyLineBytes : c.header.size()) << c.what << " " << n;
        }
    }
}

TEST(ProxyHeader, RefusesWhatNoBalancerSends) {
    const std::pair<const char*, std::string> cases[] = {
        {"a TLS hello", kHello},
        {"an HTTP request", "GET / HTTP/1.1\r\n"},
        {"lower case", "proxy TCP4 198.51.100.22 203.0.113.7 1 2\r\n"},
        {"a bad v2 signature", std::string("\r\n\r\n\0\r\nQUIX\n\x21\x11\x00\x0c", 16) + kV4Block},
        {"v1 over its length", "PROXY UNKNOWN " + std::string(100, 'x') + "\r\n"},
        {"v1 with LF only", "PROXY TCP4 198.51.100.22 203.0.113.7 1 2\n"},
        {"v1 with four fields", "PROXY TCP4 198.51.100.22 203.0.113.7 1\r\n"},
        {"v1 with six fields", "PROXY TCP4 198.51.100.22 203.0.113.7 1 2 3\r\n"},
        {"v1 with two spaces", "PROXY TCP4  198.51.100.22 203.0.113.7 1 2\r\n"},
        {"v1 with an unknown protocol", "PROXY UDP4 198.51.100.22 203.0.113.7 1 2\r\n"},
        {"v1 TCP4 with an IPv6 address", "PROXY TCP4 2001:db8::42 203.0.113.7 1 2\r\n"},
        {"v1 TCP6 with an IPv4 address", "PROXY TCP6 198.51.100.22 2001:db8::1 1 2\r\n"},
        {"v1 with a name", "PROXY TCP4 relay.example 203.0.113.7 1 2\r\n"},
        {"v1 with a port too large", "PROXY TCP4 198.51.100.22 203.0.113.7 65536 2\r\n"},
        {"v1 with a leading zero", "PROXY TCP4 198.51.100.22 203.0.113.7 080 2\r\n"},
        {"v1 with a signed port", "PROXY TCP4 198.51.100.22 203.0.113.7 +80 2\r\n"},
        {"v2 of version 1", v2(1, 0x11, kV4Block, 1)},
        {"v2 with an unknown command", v2(2, 0x11, kV4Block)},
        {"v2 TCP4 too short", v2(1, 0x11, kV4Block.substr(0, 8))},
        {"v2 TCP6 too short", v2(1, 0x21, kV4Block)},
        {"v2 over its length", v2(1, 0x11, kV4Block + std::string(512 - 16 - 12 + 1, '\0'))},
    };
    for (const auto& [what, header] : cases) {
        auto h = readProxyHeader(header + kHello);
        EXPECT_EQ(h.result, state::invalid) << what;
        EXPECT_FALSE(h.why.empty()) << what;
    }
    // A head that announces too much is refused before its body is waited for.
    auto announced = v2(1, 0x11, std::string(600, '\0')).substr(0, 16);
    EXPECT_EQ(readProxyHeader(announced).result, state::invalid);
}

}  // namespace
}  // namespace korvane::relay
