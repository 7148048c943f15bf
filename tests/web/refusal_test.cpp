// The local API as a hostile page, another local user or a flooding process
// would meet it: raw bytes on a socket, refusals that must end the connection
// before a byte of what follows is read as a request, and the access token.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

#include "web/guard.hpp"
#include "web/limits.hpp"
#include "web/server.hpp"
#include "base/fspath.hpp"
#include "testlib/testlib.hpp"
#include "web_fixture.hpp"

namespace korvane {
namespace {

// One raw connection to the server: what is sent goes out byte for byte.
class rawConnection {
public:
    // From `from`, an address of 127.0.0.0/8 (another peer of loopback).
    explicit rawConnection(int port, uint32_t from = INADDR_LOOPBACK) {
        sock_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(from);
        ::bind(sock_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(sock_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~rawConnection() { httplib::detail::close_socket(sock_); }
    bool connected() const { return connected_; }
    // The server has closed it (what it sent before is dropped).
    bool closedByServer() {
        char buf[4096];
        while (httplib::detail::select_read(sock_, 0, 0) > 0) {
            auto n = ::recv(sock_, buf, sizeof buf, 0);
            if (n <= 0) return true;
        }
        return false;
    }

    // Sends what the peer takes; stops early when the server has closed.
    void send(std::string_view bytes) {
        while (!bytes.empty()) {
            auto n = ::send(sock_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 65536)), 0);
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Everything the server sends until it closes the connection, or until
    // nothing arrives for `quiet`. `closed` tells which.
    std::string readAll(bool& closed, std::chrono::milliseconds quiet = std::chrono::milliseconds(3000)) {
        std::string out;
        closed = false;
        char buf[8192];
        for (;;) {
            if (httplib::detail::select_read(sock_, quiet.count() / 1000, (quiet.count() % 1000) * 1000) <= 0)
                return out;
            auto n = ::recv(sock_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed = true;
                return out;
            }
            out.append(buf, static_cast<size_t>(n));
        }
    }

private:
    socket_t sock_ = INVALID_SOCKET;
    bool connected_ = false;
};

size_t countOf(const std::string& text, std::string_view what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class WebRefusals : public test::webServerTest {
protected:
    // A request that would change something if it were ever served: it
    // carries the token, as the strongest smuggler would, and stopping the
    // provider always logs "provider stopped".
    std::string hidden() const {
        return "POST /api/provider/stop HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token +
               "\r\nContent-Length: 0\r\n\r\n";
    }
};

// A refused request whose body holds a whole second request, and one
// followed by a second request on the same connection: the first is answered
// with its refusal, the connection ends, and the second never runs. The
// hidden request is put at offsets around the places where the server's
// reads end (its line reader's 2 KiB and its stream's 4 KiB buffers).
TEST_F(WebRefusals, NothingAfterARefusalIsEverServed) {
    struct refusal {
        std::string name, head;  // the request up to its Content-Length value
        std::string status;
    };
    const std::vector<refusal> refusals = {
        {"foreign origin",
         "POST /api/provider/start HTTP/1.1\r\nHost: " + host() +
             "\r\nOrigin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: ",
         "403"},
        {"foreign host", "POST /api/provider/start HTTP/1.1\r\nHost: evil.example\r\nContent-Length: ", "403"},
        {"no token", "POST /api/provider/start HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: ", "401"},
        {"unknown route",
         "POST /api/nothing-here HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token +
             "\r\nContent-Length: ",
         "405"},
        {"get with a body",
         "GET /api/status HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " + token + "\r\nContent-Length: ",
         "400"},
    };
    const std::vector<size_t> paddings = {0, 1, 1900, 2000, 2047, 2048, 2100, 3900, 4000, 4095, 4096, 4200, 8192};
    for (const auto& r : refusals) {
        for (size_t pad : paddings) {
            for (bool inside : {true, false}) {
                SCOPED_TRACE(r.name + ", padding " + std::to_string(pad) +
                             (inside ? ", inside the body" : ", after it"));
                std::string padding(pad, 'x');
                std::string body = inside ? padding + hidden() : padding;
                if (r.status == "400" && body.empty()) continue;  // a GET without a body is no refusal
                rawConnection c(port);
                ASSERT_TRUE(c.connected());
                c.send(r.head + std::to_string(body.size()) + "\r\n\r\n" + body + (inside ? "" : hidden()));
                bool closed = false;
                std::string answer = c.readAll(closed);
                EXPECT_TRUE(answer.starts_with("HTTP/1.1 " + r.status)) << answer.substr(0, 200);
                EXPECT_EQ(countOf(answer, "HTTP/1.1 "), 1u) << answer;
                EXPECT_TRUE(closed);
                EXPECT_EQ(logLines(), 0u) << "the hidden request ran";
            }
        }
    }
}

TEST_F(WebRefusals, TheAPIAsksForTheTokenOfThisStart) {
    httplib::Client cli("127.0.0.1", port);
    // Another user of the machine, with no token: nothing read, nothing changed.
    for (const char* path : {"/api/status", "/api/job?id=x"}) {
        auto r = cli.Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 401) << path;
        EXPECT_NE(r->body.find("#token="), std::string::npos);
    }
    auto stop = cli.Post("/api/provider/stop", "{}", "application/json");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 401);
    EXPECT_EQ(logLines(), 0u);

    // A cookie is no way in: the browser sends it to every port of the
    // host, another user's listener included.
    const std::string cookie = "korvane_" + std::to_string(port);
    struct presented {
        httplib::Headers headers;
        int status;
    };
    const std::vector<presented> cases = {
        {{{"Authorization", "Bearer " + token}}, 200},
        {{{"Authorization", "bearer " + token}}, 200},
        {{{"Authorization", "Bearer " + token + "x"}}, 401},
        {{{"Authorization", "Basic " + token}}, 401},
        {{{"Cookie", cookie + "=" + token}}, 401},
        {{{"Cookie", "a=b; " + cookie + "=" + token + "; c=d"}}, 401},
    };
    for (const auto& c : cases) {
        auto r = cli.Get("/api/status", c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status) << c.headers.begin()->second;
    }

    // The page itself needs no token (it tells how to open it when its API
    // calls are refused), and no address of it sets a cookie.
    for (const std::string& path : std::vector<std::string>{"/", "/?token=" + token, "/?token=guess"}) {
        auto page = cli.Get(path);
        ASSERT_TRUE(page) << path;
        EXPECT_EQ(page->status, 200) << path;
        EXPECT_FALSE(page->has_header("Set-Cookie")) << path;
    }
}

TEST_F(WebRefusals, OversizedBodiesAndHeadsAreRefusedUnread) {
    const std::string auth = "Authorization: Bearer " + token + "\r\n";
    {
        // 1.5 GiB announced, none sent: the answer comes at once.
        rawConnection c(port);
        c.send("POST /api/ask HTTP/1.1\r\nHost: " + host() + "\r\n" + auth + "Content-Length: 1610612736\r\n\r\n");
        bool closed = false;
        std::string answer = c.readAll(closed);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
        EXPECT_NE(answer.find("request body too large"), std::string::npos);
        EXPECT_TRUE(closed);
    }
    {
        // Just over 1 MiB is refused; exactly 1 MiB is read.
        auto cli = client();
        auto over = cli.Post("/api/ask", std::string((1u << 20) + 1, ' '), "application/json");
        ASSERT_TRUE(over);
        EXPECT_EQ(over->status, 413);
        auto at = cli.Post("/api/ask", std::string(1u << 20, ' '), "application/json");
        ASSERT_TRUE(at);
        EXPECT_EQ(at->status, 400);  // read, and found to hold no prompt
    }
    struct flood {
        std::string name, bytes;
    };
    const std::vector<flood> floods = {
        {"one endless header line", "GET /api/status HTTP/1.1\r\nX-Long: " + std::string(200000, 'a')},
        {"many small headers",
         [] {
             std::string h = "GET /api/status HTTP/1.1\r\n";
             for (int i = 0; i < 20000; ++i) h += "X-" + std::to_string(i) + ": v\r\n";
             return h;
         }()},
        {"an endless request line", "GET /" + std::string(200000, 'a')},
    };
    for (const auto& f : floods) {
        SCOPED_TRACE(f.name);
        rawConnection c(port);
        c.send(f.bytes);
        bool closed = false;
        std::string answer = c.readAll(closed);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 431")) << answer.substr(0, 200);
        EXPECT_TRUE(closed);
    }
    // Honest requests still work afterwards.
    auto ok = client().Get("/api/status");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Sockets that send a request head a byte now and then: some from other
// peers of loopback, most from the user's own address.
class TricklingPeers : public test::webServerTest {
protected:
    struct trickler {
        std::unique_ptr<rawConnection> c;
        int peer;
    };
    std::vector<trickler> open(int perPeer, int peers) {
        std::vector<trickler> all;
        for (int i = 0; i < perPeer; ++i)
            for (int p = 0; p < peers; ++p) {
                all.push_back({std::make_unique<rawConnection>(port, INADDR_LOOPBACK + static_cast<uint32_t>(p)), p});
                all.back().c->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\nX-Slow: ");
            }
        return all;
    }
    // One more byte on each socket still open; the count of those per peer.
    static std::vector<size_t> trickle(std::vector<trickler>& all, int peers) {
        std::vector<size_t> openOf(static_cast<size_t>(peers));
        for (auto& t : all) {
            if (t.c->closedByServer()) continue;
            t.c->send("x");
            ++openOf[static_cast<size_t>(t.peer)];
        }
        return openOf;
    }
};

// The user's request is answered while hundreds of sockets trickle, and the
// server keeps no more of them than its caps, per peer and in all: the
// longest-parked give way.
// Not on Windows: there a connection that gives way ends at its next read
// timeout, not at once, so a burst past the thread ceiling is answered 503
// meanwhile (see docs/security.md).
#ifndef _WIN32
TEST_F(TricklingPeers, CannotKeepTheUserOutNorPileUp) {
    const int peers = 4;
    auto all = open(75, peers);
    // While the burst is being parked, the threads of those that gave way may
    // not have ended yet, and a newcomer past the ceiling is told 503; the
    // user is answered as soon as they have, as the page's next poll would be.
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {  // bounded: 5 s at most
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        auto r = client().Get("/api/status");
        status = r ? r->status : 0;
        if (status != 503 && status != 0) break;
    }
    EXPECT_EQ(status, 200);

    std::vector<size_t> openOf;
    size_t total = 0;
    for (int round = 0; round < 40; ++round) {  // bounded: the server gives way as connections arrive
        openOf = trickle(all, peers);
        total = std::accumulate(openOf.begin(), openOf.end(), size_t{0});
        if (total <= limits.maxParked) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_LE(total, limits.maxParked);
    for (size_t n : openOf) EXPECT_LE(n, limits.maxParkedPerPeer);
    auto* server = dynamic_cast<localServer*>(svr.get());
    ASSERT_TRUE(server);
    EXPECT_LE(server->parkedConnections(), limits.maxParked);
    // And the user is still answered, on a connection of their own.
    auto r = client().Get("/api/status");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}
#endif

class FewConnections : public TricklingPeers {
protected:
    FewConnections() {
        limits.maxConnections = 4;
        limits.headDeadline = std::chrono::milliseconds(1500);
    }
};

// Past the ceiling a connection gets 503 at once and the server goes on; a
// head that does not arrive by its deadline is answered 408 and closed.
TEST_F(FewConnections, BusyIsAnsweredAndSlowHeadsEnd) {
    auto held = open(4, 1);
    // The held ones occupy every thread once their bytes arrive.
    auto busy = [&] {
        rawConnection c(port);
        c.send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
        bool closed = false;
        std::string got = c.readAll(closed);
        return got.rfind("HTTP/1.1 503", 0) == 0 && closed;
    };
    bool refused = false;
    for (int i = 0; i < 20 && !(refused = busy()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(refused);

    // They trickle on, past their deadline: each is answered 408 and closed.
    size_t timedOut = 0;
    for (int round = 0; round < 60 && timedOut < held.size(); ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        timedOut = 0;
        for (auto& t : held) {
            if (t.c->closedByServer()) {
                ++timedOut;
                continue;
            }
            t.c->send("x");
        }
    }
    EXPECT_EQ(timedOut, held.size());
    // Their threads end (after a short drain): the user is answered again.
    int status = 0;
    for (int i = 0; i < 50 && status != 200; ++i) {
        if (auto r = client().Get("/api/status")) status = r->status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
    rawConnection slow(port);
    slow.send("GET / HTTP/1.1\r\nX-Slow: ");
    std::string got;
    bool closed = false;
    for (int round = 0; round < 60 && !closed; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        slow.send("x");
        got += slow.readAll(closed, std::chrono::milliseconds(10));
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 408", 0), 0u) << got;
    EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace korvane
