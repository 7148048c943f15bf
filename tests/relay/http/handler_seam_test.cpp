// The transport on its own, over a handler that is not the relay's API: what
// it parses reaches the handler, what the handler answers reaches the client,
// and what it refuses on the handler's traits never reaches the handler.
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "relay/http/request_handler.hpp"
#include "relay/http/server.hpp"
#include "relay/http/tls_profile.hpp"
#include "testlib/tls.hpp"

namespace korvane {
namespace {

using namespace relay;

// Serves POST /echo/{anything} with bodies of up to 16 bytes, on the
// connection's thread; GET /held answers from another thread later.
class echoHandler final : public requestHandler {
public:
    // Method and path must both match: GET /echo/a1 gets nullopt just as an unknown path does, and
    // the client then sees 404. The first number is the body limit, so 16 bytes pass and 17 are
    // answered with 413.
    std::optional<routeTraits> traits(const std::string& method, const std::string& path) const override {
        if (method == "POST" && path.starts_with("/echo/")) return routeTraits{16, false};
        if (method == "GET" && path == "/held") return routeTraits{0, true};
        return std::nullopt;
    }
    // Records the request before answering it, so a test that holds a response is sure to find its
    // request in seen(). The lock is dropped before done runs, so no answer is sent while mu_ is
    // held.
    void serve(httpRequest req, responder done) override {
        {
            std::lock_guard lk(mu_);
            seen_.push_back(req);
        }
        httpResponse res;
        res.contentType = "text/plain";
        res.notes.mesh = "mesh-1";
        // The client sends X-Probe and the lookup asks for x-probe, so the echo also shows that
        // header names match whatever their case.
        res.setHeader("X-Echo", req.header("x-probe"));
        if (req.path == "/held") {
            res.body = "later";
            // The response and the responder are moved into the thread because serve returns
            // before it wakes. The lambda is mutable so that res can be moved out again. No status
            // is set on this path; the test expects the default, 200.
            std::thread([res = std::move(res), done = std::move(done)]() mutable {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                done(std::move(res));
            }).detach();
            return;
        }
        res.status = 201;
        // The parameter comes out decoded: q=x%20y with the body "hello" gives "POST /echo/a1 q=x
        // y hello".
        res.body = req.method + " " + req.path + " q=" + req.param("q") + " " + req.body;
        done(std::move(res));
    }
    // Returns a copy made under the lock, so a test can walk it without holding mu_.
    std::vector<httpRequest> seen() const {
        std::lock_guard lk(mu_);
        return seen_;
    }

private:
    mutable std::mutex mu_;
    std::vector<httpRequest> seen_;
};

// Runs a real TLS server around echoHandler: one thread runs ioc_, and a pool of two workers is
// handed to the connections through shared_. Members are destroyed in reverse order, so what
// others refer to must be declared before them.
class HandlerSeam : public ::testing::Test {
protected:
    void SetUp() override {
        // As serve does: a write to a client that has gone is an error, not the end of the process.
        std::signal(SIGPIPE, SIG_IGN);
        auto cert = test::makeSelfSignedCert({"relay.test"});
        // The stream is a temporary that closes at the end of the statement, so the PEM text is on
        // disk before useCertificate reads it.
        std::ofstream(dir_ / "cert.pem") << cert.certPEM;
        std::ofstream(dir_ / "key.pem") << cert.keyPEM;
        ASSERT_TRUE(applyTLSProfile(tls_.native_handle()));
        ASSERT_TRUE(useCertificate(tls_.native_handle(), (dir_ / "cert.pem").string(), (dir_ / "key.pem").string()));
        logFile_ = std::tmpfile();
        ASSERT_NE(logFile_, nullptr);
        log_.emplace(logFile_);
        shared_.emplace(tls_, handler_, workers_.get_executor(), *log_, limits_);
        server_.emplace(ioc_, *shared_, gate_, *log_);
        port_ = test::freePort();
        ASSERT_TRUE(server_->listen("127.0.0.1", port_, 16));
        server_->startAccepting();
        // Started last, once everything the connections use has been built.
        io_ = std::thread([this] { ioc_.run(); });
    }
    // Also runs when an ASSERT ended SetUp early, hence the checks on server_, io_ and logFile_.
    // Both the io thread and the workers are joined before the log file they may write to is
    // closed.
    void TearDown() override {
        if (server_) server_->stopAccepting();
        work_.reset();
        ioc_.stop();
        if (io_.joinable()) io_.join();
        workers_.join();
        if (logFile_) std::fclose(logFile_);
    }
    std::unique_ptr<httplib::SSLClient> client() {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
        // The certificate is self-signed and made afresh for each test, so no authority could
        // vouch for it.
        c->enable_server_certificate_verification(false);
        c->set_read_timeout(10, 0);
        return c;
    }
    // Flushes, then reads the log from its start. Reading stops at the end of the file, which
    // leaves the position there for later entries.
    std::string logText() {
        std::fflush(logFile_);
        std::rewind(logFile_);
        std::string text;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, logFile_)) text.append(buf, n);
        return text;
    }

    test::TempDir dir_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_server};
    echoHandler handler_;
    serverLimits limits_;
    connectionGate gate_{16, 64};
    std::FILE* logFile_ = nullptr;
    std::optional<accessLog> log_;
    boost::asio::thread_pool workers_{2};
    std::optional<connectionShared> shared_;
    // After what its connections refer to, so that it goes first and takes them.
    boost::asio::io_context ioc_;
    // Keeps run() from returning while nothing is pending; TearDown releases it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{ioc_.get_executor()};
    std::optional<httpServer> server_;
    std::thread io_;
    int port_ = 0;
};

TEST_F(HandlerSeam, TheHandlerSeesTheParsedRequestAndItsAnswerIsWrittenAndLogged) {
    auto c = client();
    auto posted = c->Post("/echo/a1?q=x%20y", {{"X-Probe", "p1"}}, "hello", "text/plain");
    ASSERT_TRUE(posted) << httplib::to_string(posted.error());
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, "POST /echo/a1 q=x y hello");
    EXPECT_EQ(posted->get_header_value("X-Echo"), "p1");
    EXPECT_EQ(posted->get_header_value("Cache-Control"), "no-store");
    // An answer given later from another thread reaches the client as well.
    auto held = c->Get("/held", {{"X-Probe", "p2"}});
    ASSERT_TRUE(held) << httplib::to_string(held.error());
    EXPECT_EQ(held->status, 200);
    EXPECT_EQ(held->body, "later");

    auto seen = handler_.seen();
    // The POST had been answered before the GET was sent, so seen[0] is the POST.
    ASSERT_EQ(seen.size(), 2u);
    // The target keeps the path and query as sent, still encoded; query is the part after the
    // question mark.
    EXPECT_EQ(seen[0].target, "/echo/a1?q=x%20y");
    EXPECT_EQ(seen[0].query, "q=x%20y");
    EXPECT_EQ(seen[0].remoteAddr, "127.0.0.1");
    const std::string log = logText();
    // The logged path leaves out the query string.
    EXPECT_NE(log.find(R"("event":"request","remote":"127.0.0.1","method":"POST","path":"/echo/a1","status":201)"),
              std::string::npos)
        << log;
    // The mesh comes from the notes the handler set on its response, and 5 is the length of
    // "hello".
    EXPECT_NE(log.find(R"("mesh":"mesh-1","bytes_in":5)"), std::string::npos) << log;
}

TEST_F(HandlerSeam, WhatTheTraitsRefuseNeverReachesTheHandler) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        std::string body;
        int status;
    } cases[] = {
        {"no route", "POST", "/nothing", "x", 404},
        {"no route for the method", "GET", "/echo/a1", "", 404},
        {"a body over the route's limit", "POST", "/echo/a1", std::string(17, 'b'), 413},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.name);
        // Each case needs its own connection, since the server closes it after a refusal.
        auto c = client();
        auto r = std::string(cs.method) == "GET" ? c->Get(cs.path) : c->Post(cs.path, cs.body, "text/plain");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, cs.status);
        EXPECT_EQ(r->get_header_value("Connection"), "close");
    }
    EXPECT_TRUE(handler_.seen().empty());
}

}  // namespace
}  // namespace korvane
