// The relay against clients that do not play along: sockets that hold slots,
// headers and bodies meant to grow its memory, requests hidden in a refused
// body, polls dropped as their job is handed out, and a stop under load.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "relay/relay_fixture.hpp"
#include "relay/socket_crowd.hpp"
#include "testlib/relay_results.hpp"

namespace korvane {
namespace {

using namespace test;  // the fixture's helpers and the readers of the client's results
namespace net = boost::asio;

class RelayHostile : public test::RelayTest {
protected:
    // The relay's resident memory in MB.
    double relayRSS() {
        std::ifstream in("/proc/" + std::to_string(relay->pid()) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
        return -1;
    }
    // Whether the relay's growth from `before` to `after` MB stays within
    // `limit`. Under AddressSanitizer freed memory waits in its quarantine
    // (256 MB), so resident memory says nothing there; only the figures print.
    static bool grewWithin(double before, double after, double limit) {
#ifdef __SANITIZE_ADDRESS__
        (void)before, (void)after, (void)limit;
        return true;
#else
        return after < before + limit;
#endif
    }
    std::string credentials(const Client& c) {
        return "X-Mesh-ID: " + c.MeshID + "\r\nX-Device-ID: " + c.DeviceID + "\r\nX-Device-Token: " + c.DeviceToken +
               "\r\n";
    }
};

// One TLS connection that writes `request` (as much of it as the relay takes)
// and reads until the relay closes, at most 10 s: everything it answered.
struct rawTLS {
    net::io_context io;
    net::ssl::context tls{net::ssl::context::tls_client};
    net::ssl::stream<net::ip::tcp::socket> s{io, tls};

    explicit rawTLS(int port) {
        s.next_layer().connect({net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
        timeval tv{10, 0};
        setsockopt(s.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(s.next_layer().native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        s.handshake(net::ssl::stream_base::client);
    }
    void send(const std::string& data) {
        boost::system::error_code ec;
        net::write(s, net::buffer(data), ec);  // a refusal may cut the sending short
    }
    std::string readAll() {
        std::string out;
        char buf[4096];
        boost::system::error_code ec;
        while (!ec) {
            size_t n = s.read_some(net::buffer(buf), ec);
            out.append(buf, n);
        }
        return out;
    }
    // Drops the connection with a reset, as a client that vanished.
    void reset() {
        linger l{1, 0};
        setsockopt(s.next_layer().native_handle(), SOL_SOCKET, SO_LINGER, &l, sizeof l);
        s.next_layer().close();
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

TEST_F(RelayHostile, SlowAndIdleSocketsDoNotStopHonestRequests) {
    test::raiseFileLimit();
    start();
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    // 200 sockets from each of 127.0.0.2-11, within the cap of one address.
    test::socketCrowd crowd(port, "", 2, 200);
    crowd.add(test::socketCrowd::kind::tcpIdle, 700);
    crowd.add(test::socketCrowd::kind::tlsTrickle, 700);
    crowd.add(test::socketCrowd::kind::tlsIdle, 600);
    ASSERT_TRUE(crowd.waitFor([&] { return crowd.started() == 2000; }, std::chrono::seconds(30)));

    double worstMs = 0;
    for (int i = 0; i < 20; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        auto devices = remote.Devices();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        worstMs = std::max(worstMs, ms);
        ASSERT_TRUE(devices) << i << ": " << devices.error().message();
        EXPECT_LT(ms, 10000) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    std::printf("honest request latency with 2,000 hostile sockets: worst %.1f ms\n", worstMs);
    // The sockets that never finish a handshake are cut off by its deadline.
    EXPECT_TRUE(crowd.waitFor([&] { return crowd.ended() >= 1400; }, std::chrono::seconds(20))) << crowd.ended();

    // Beyond the cap of one address, connections are turned away at once and logged.
    test::socketCrowd flood(port, "", 50);
    flood.add(test::socketCrowd::kind::tcpIdle, 300);
    EXPECT_TRUE(flood.waitFor([&] { return flood.ended() >= 44; }, std::chrono::seconds(4))) << flood.ended();
    EXPECT_TRUE(remote.Devices());
    EXPECT_NE(relay->log().find("too many connections from this address"), std::string::npos);
}

TEST_F(RelayHostile, OversizedHeadersAre431AndMemoryStaysBounded) {
    start();
    double before = relayRSS();
    for (int round = 0; round < 4; ++round) {
        rawTLS endless(port);
        endless.send("GET /v1/relay HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(4u << 20, 'a'));
        EXPECT_EQ(endless.readAll().rfind("HTTP/1.1 431", 0), 0u);

        rawTLS many(port);
        std::string flood = "GET /v1/relay HTTP/1.1\r\nHost: x\r\n";
        for (int i = 0; i < 200000; ++i) flood += "X-" + std::to_string(i) + ": v\r\n";
        many.send(flood);
        EXPECT_EQ(many.readAll().rfind("HTTP/1.1 431", 0), 0u);
    }
    rawTLS tooMany(port);  // small, but more lines than any client sends
    std::string lines = "GET /v1/relay HTTP/1.1\r\nHost: x\r\n";
    for (int i = 0; i < 100; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
    tooMany.send(lines + "\r\n");
    EXPECT_EQ(tooMany.readAll().rfind("HTTP/1.1 431", 0), 0u);
    double after = relayRSS();
    std::printf("relay resident memory: %.1f MB before, %.1f MB after 17 MB of headers\n", before, after);
    EXPECT_TRUE(grewWithin(before, after, 40));  // the bound: well under one copy of what was sent
}

TEST_F(RelayHostile, DeeplyNestedOrSwollenJSONIsRefusedWithoutGrowingMemory) {
    start();
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    double before = relayRSS();
    const std::string nested = "{\"prompt\":\"x\",\"extra\":" + std::string(200000, '[') + std::string(200000, ']') +
                               "}";
    std::string wide = "{\"prompt\":\"x\",\"extra\":[0";
    while (wide.size() < (8u << 20) - 16) wide += ",0";
    wide += "]}";
    for (const std::string* body : std::vector<const std::string*>{&nested, &wide}) {
        std::vector<std::thread> four;
        std::atomic<int> refused{0};
        for (int i = 0; i < 4; ++i)
            four.emplace_back([&] {
                rawTLS c(port);
                c.send("POST /v1/jobs HTTP/1.1\r\nHost: x\r\n" + credentials(remote) +
                       "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) +
                       "\r\n\r\n" + *body);
                if (c.readAll().rfind("HTTP/1.1 400", 0) == 0) ++refused;
            });
        for (auto& t : four) t.join();
        EXPECT_EQ(refused, 4);
    }
    double after = relayRSS();
    std::printf("relay resident memory: %.1f MB before, %.1f MB after 8 nested or swollen bodies\n", before, after);
    EXPECT_TRUE(grewWithin(before, after, 120));  // four bodies of 8 MiB in flight at once, and no parsed tree of them
    // An ordinary job still goes through.
    EXPECT_EQ(statusOf(errorOf(remote.SubmitJob("still fine", "", "", /*allowUnsealed=*/true))), "ok");
}

TEST_F(RelayHostile, ABodyAfterARefusalIsNeverServedAsARequest) {
    start();
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    const std::string hidden = "GET /v1/relay HTTP/1.1\r\nHost: x\r\n\r\n";
    struct attempt {
        const char* why;
        std::string head;
        int status;
    };
    const attempt attempts[] = {
        {"unknown POST path", "POST /v1/nothing-here HTTP/1.1\r\nHost: x\r\n", 404},
        {"no credentials", "POST /v1/jobs HTTP/1.1\r\nHost: x\r\n", 401},
        {"announced beyond the limit", "POST /v1/jobs HTTP/1.1\r\nHost: x\r\n" + credentials(remote), 413},
    };
    for (const auto& a : attempts) {
        SCOPED_TRACE(a.why);
        size_t length = a.status == 413 ? (9u << 20) : hidden.size();
        rawTLS c(port);
        c.send(a.head + "Content-Length: " + std::to_string(length) + "\r\n\r\n" + hidden);
        std::string answer = c.readAll();
        EXPECT_EQ(answer.rfind("HTTP/1.1 " + std::to_string(a.status), 0), 0u) << answer;
        EXPECT_EQ(count(answer, "HTTP/1.1 "), 1u) << answer;
        EXPECT_EQ(answer.find("korvane-relay"), std::string::npos) << answer;
    }
}

TEST_F(RelayHostile, AJobHandedToADroppedPollGoesToTheNextPoll) {
    start({"--poll-wait", "20s"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    Client remote = enrol(mesh.bundle, "remote", "laptop");
    {
        rawTLS dropped(port);
        dropped.send("GET /v1/agent/poll HTTP/1.1\r\nHost: x\r\n" + credentials(agent) + "\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        dropped.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    auto sub = remote.SubmitJob("for whoever asks next", "", "");
    ASSERT_FALSE(errorOf(sub));
    // The dropped poll is the only one held, so the job goes to it and comes
    // back; a poll sent before that could take the job first.
    for (int i = 0; i < 200 && relay->log().find("\"event\":\"job_released\"") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_NE(relay->log().find("\"event\":\"job_released\""), std::string::npos) << relay->log();
    pollResult next;
    for (int i = 0; i < 3 && !gotJob(next); ++i) next = agent.PollJob();
    ASSERT_TRUE(gotJob(next)) << relay->log();
    EXPECT_EQ(jobOf(next).ID, jobOf(sub).ID);
    EXPECT_EQ(jobOf(next).Prompt, "for whoever asks next");
}

TEST_F(RelayHostile, SIGTERMUnderLoadKeepsEveryAcknowledgedJob) {
    start({"--poll-wait", "20s"});
    Client agent = enrol(mesh.homeBundle, "agent", "home");
    std::vector<Client> remotes;
    for (int i = 0; i < 4; ++i) remotes.push_back(enrol(mesh.bundle, "remote", "laptop-" + std::to_string(i)));
    Client idleAgent = enrol(mesh.homeBundle, "agent", "idle");
    std::mutex mu;
    std::vector<std::pair<int, std::string>> acknowledged;
    std::atomic<bool> stop{false};
    std::vector<std::thread> load;
    for (int i = 0; i < 4; ++i)
        load.emplace_back([&, i] {
            for (int n = 0; n < 2000 && !stop; ++n) {
                auto sub = remotes[i].SubmitJob("job " + std::to_string(n), "", "", true);
                if (errorOf(sub)) break;  // the relay has stopped
                std::lock_guard lk(mu);
                acknowledged.emplace_back(i, jobOf(sub).ID);
            }
        });
    std::thread held([&] { idleAgent.PollJob(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(relay->stop(), 0);
    std::printf("stopped under load in %.0f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    stop = true;
    for (auto& t : load) t.join();
    held.join();
    EXPECT_NE(relay->log().find("\"event\":\"stopped\""), std::string::npos);

    relay.reset();
    start();
    ASSERT_FALSE(acknowledged.empty());
    for (const auto& [who, id] : acknowledged) {
        auto got = remotes[static_cast<size_t>(who)].GetJob(id);
        ASSERT_FALSE(errorOf(got)) << id << ": " << errorOf(got)->message();
        EXPECT_EQ(jobOf(got).ID, id);
    }
}

}  // namespace
}  // namespace korvane
