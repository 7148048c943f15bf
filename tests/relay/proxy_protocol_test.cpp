// The real relay behind a balancer that sends PROXY headers: the client they
// name is the one the log, the join limiter and the connection limits see.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "base/json.hpp"
#include "platform/lookup.hpp"
#include "relay/raw_https.hpp"
#include "relay/relay_fixture.hpp"

namespace korvane {
namespace {

using namespace test;

std::string v1(const std::string& family, const std::string& source, const std::string& dest) {
    return "PROXY " + family + " " + source + " " + dest + " 40000 443\r\n";
}

// A version 2 PROXY header for TCP over IPv4 from `source`, or LOCAL when it is empty.
std::string v2(std::initializer_list<int> source) {
    // The signature holds a NUL as its fifth byte, so the length is given; without it the string
    // would end after four bytes.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    const bool local = source.size() == 0;
    // The high half of this byte is the version, 2; the low half is the command, 0 for LOCAL and 1
    // for PROXY. The next byte is 0x11 for TCP over IPv4, or 0 when no address follows.
    h += local ? '\x20' : '\x21';
    h += local ? '\x00' : '\x11';
    if (local) return h + std::string("\x00\x00", 2);
    // The length of what follows, in network order: 12 bytes for two IPv4 addresses and two ports.
    // It is fixed, so `source` must have exactly four numbers.
    h += std::string("\x00\x0c", 2);
    for (int b : source) h += static_cast<char>(b);
    return h + std::string("\x7f\x00\x00\x01\x9c\x40\x01\xbb", 8);
}

// The "remote" of every request line in the log whose path is `path`.
std::vector<std::string> remotesOf(const std::string& log, const std::string& path) {
    std::vector<std::string> out;
    size_t pos = 0, eol;
    // Only lines ended by a newline are read, so a last line still being written is left out; a
    // line that doesn't parse as JSON is skipped.
    for (; (eol = log.find('\n', pos)) != std::string::npos; pos = eol + 1) {
        auto line = parseJSONStrict(log.substr(pos, eol - pos));
        if (line && line->value("event", "") == "request" && line->value("path", "") == path)
            out.push_back(line->value("remote", ""));
    }
    return out;
}

class ProxyProtocol : public RelayTest {};

TEST_F(ProxyProtocol, TheHeadersClientIsTheOneTheLogShows) {
    start({"--proxy-protocol"});
    const std::pair<std::string, std::string> cases[] = {
        {v1("TCP4", "198.51.100.22", "127.0.0.1"), "198.51.100.22"},
        {v1("TCP6", "2001:db8::42", "::1"), "2001:db8::42"},
        {"PROXY UNKNOWN\r\n", "127.0.0.1"},
        {v2({203, 0, 113, 7}), "203.0.113.7"},
        {v2({}), "127.0.0.1"},
    };
    // Each request is read to its end before the next is sent, so the log's order is the order of
    // the cases. The query tells the cases apart on the wire, while the log is matched on the path
    // without it.
    for (size_t i = 0; i < std::size(cases); ++i) {
        auto a = rawHTTPS(port, requestText("GET", "/v1/relay?case=" + std::to_string(i)), cases[i].first);
        EXPECT_EQ(a.status, 200) << cases[i].second;
    }
    auto remotes = remotesOf(relay->log(), "/v1/relay");
    ASSERT_EQ(remotes.size(), std::size(cases)) << relay->log();
    for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(remotes[i], cases[i].second);
}

TEST_F(ProxyProtocol, AConnectionWithoutAValidHeaderIsClosed) {
    // Passing a list replaces start()'s default one, so the short poll wait is named again.
    start({"--proxy-protocol", "--poll-wait", "500ms"});
    const std::pair<const char*, std::string> cases[] = {
        {"none: TLS at once", ""},
        {"garbage", "HELLO THERE\r\n"},
        {"a v1 header cut short", "PROXY TCP4 198.51.100.22 "},
    };
    for (const auto& [what, prefix] : cases) {
        // With an empty prefix the TLS hello is the first thing the relay reads; after the cut
        // header, which has no CRLF, the hello follows in the same line.
        rawTLSConnection c(port, prefix);
        EXPECT_FALSE(c.open()) << what;
        EXPECT_EQ(c.exchange(requestText("GET", "/v1/relay")).status, 0) << what;
    }
    EXPECT_TRUE(remotesOf(relay->log(), "/v1/relay").empty());
    EXPECT_NE(relay->log().find("\"event\":\"connection_refused\""), std::string::npos) << relay->log();
}

TEST_F(ProxyProtocol, FailedJoinsBlockTheProxiedAddressAndNoOther) {
    start({"--proxy-protocol"});
    // The mesh exists and only the code is wrong, so a 403 is a counted failed try and a 429 means
    // the address is blocked.
    const std::string wrong = jsonCompact(Json{{"mesh_id", mesh.id},
                                               {"pairing_code", "wrong-code"},
                                               {"device_name", "guess"},
                                               {"role", "remote"},
                                               {"platform", "linux"}});
    auto join = [&](const std::string& header) {
        return rawHTTPS(port, requestText("POST", "/v1/devices/join", "", wrong), header).status;
    };
    const std::string attacker = v1("TCP4", "198.51.100.22", "127.0.0.1");
    // Ten failures are still answered 403; the eleventh try gets 429.
    for (int i = 0; i < 10; ++i) ASSERT_EQ(join(attacker), 403) << i;
    EXPECT_EQ(join(attacker), 429);
    // The same balancer's socket speaks for another client, which still gets its tries.
    EXPECT_EQ(join(v1("TCP4", "198.51.100.23", "127.0.0.1")), 403);
    EXPECT_EQ(join(v2({198, 51, 100, 23})), 403);
    EXPECT_EQ(join(attacker), 429);
}

TEST_F(ProxyProtocol, ConnectionLimitsCountTheProxiedAddress) {
    start({"--proxy-protocol", "--max-connections-per-address", "2"});
    const std::string a = v1("TCP4", "198.51.100.22", "127.0.0.1"), b = v1("TCP4", "198.51.100.23", "127.0.0.1");
    // Held by pointer because a rawTLSConnection can be neither copied nor moved.
    std::vector<std::unique_ptr<rawTLSConnection>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<rawTLSConnection>(port, a));
        ASSERT_TRUE(held.back()->open());
    }
    EXPECT_FALSE(rawTLSConnection(port, a).open());
    // All of them come from 127.0.0.1, the balancer: the others are not its clients.
    for (int i = 0; i < 2; ++i) {
        // Closed at the end of each round, so this address holds one connection at a time. Counted
        // by socket address, it would be the third beside the two held ones and be refused.
        rawTLSConnection other(port, b);
        EXPECT_TRUE(other.open());
        EXPECT_EQ(other.exchange(requestText("GET", "/v1/relay")).status, 200);
    }
    // Destroying the connection closes its socket, but the relay may notice a little later, so the
    // new attempt is repeated for about a second (50 times 20 ms).
    held.pop_back();
    bool again = false;
    for (int i = 0; i < 50 && !again; ++i) {
        again = rawTLSConnection(port, a).open();
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again);
}


// Debian's HAProxy in front, as docs/relay-scaling.md runs it: TCP mode,
// TLS passed through, the client named by send-proxy-v2.
class haproxyFront {
public:
    haproxyFront(const std::string& dir, int port, int relayPort) : port_(port) {
        auto bin = platform::lookPath("haproxy");
        // /usr/sbin is often not in an ordinary user's PATH.
        if (!bin) bin = std::string("/usr/sbin/haproxy");
        const std::string cfg = dir + "/haproxy.cfg", log = dir + "/haproxy.log";
        std::FILE* f = std::fopen(cfg.c_str(), "w");
        if (!f) throw std::runtime_error("cannot write " + cfg);
        std::fprintf(f,
                     "global\n  maxconn 64\n"
                     "defaults\n  mode tcp\n  timeout connect 5s\n  timeout client 30s\n  timeout server 30s\n"
                     "frontend relays\n  bind 127.0.0.1:%d\n  default_backend relay\n"
                     "backend relay\n  server one 127.0.0.1:%d send-proxy-v2\n",
                     port, relayPort);
        std::fclose(f);
        int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // -db keeps HAProxy in the foreground, so pid_ stays the process that the destructor
        // stops.
        pid_ = spawnRelay({"-db", "-f", cfg}, out, out, *bin);
        close(out);
        // Ready once it accepts.
        for (int i = 0; i < 250 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~haproxyFront() {
        kill(pid_, SIGTERM);
        waitBounded(pid_, std::chrono::seconds(10));
    }

private:
    // Connects and closes without sending a request, so the probes add no request line to the
    // relay's log.
    bool ready() const {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        close(fd);
        return ok;
    }

    int port_;
    pid_t pid_ = -1;
};

TEST_F(ProxyProtocol, BehindARealHAProxyTheRelaySeesTheClient) {
    // Looks in the same two places as haproxyFront, so a missing program fails here with a clear
    // message.
    ASSERT_TRUE(platform::lookPath("haproxy") || access("/usr/sbin/haproxy", X_OK) == 0)
        << "haproxy is missing (tools/deps installs it)";
    start({"--proxy-protocol"});
    const int front = freePort();
    // A local, so HAProxy is stopped before the fixture's relay is.
    haproxyFront proxy(scratch(), front, port);
    // Two clients from two loopback addresses; the relay's socket peer is HAProxy's 127.0.0.1 for both.
    for (const char* source : {"127.0.0.5", "127.0.0.6"}) {
        // No prefix: the client speaks plain TLS, and the header the relay requires is added by
        // HAProxy.
        rawTLSConnection c(front, "", source);
        ASSERT_TRUE(c.open()) << source;
        EXPECT_EQ(c.exchange(requestText("GET", "/v1/relay")).status, 200) << source;
    }
    EXPECT_EQ(remotesOf(relay->log(), "/v1/relay"), (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}))
        << relay->log();
}

}  // namespace
}  // namespace korvane
