// The local server on a free loopback port, bound to a fresh state, with a
// known access token.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <thread>

#include "web/server.hpp"
#include "base/fspath.hpp"
#include "base/json.hpp"
#include "testlib/testlib.hpp"

namespace korvane::test {

class webServerTest : public ::testing::Test {
protected:
    TempDir dir;
    std::shared_ptr<state> st;
    const std::string token = "test-access-token";
    std::unique_ptr<httplib::Server> svr;
    std::thread thread;
    int port = 0;
    webLimits limits;    // a test may set its own before SetUp
    stateTuning tuning;  // likewise

    void SetUp() override {
        appConfig cfg;
        cfg.DefaultBackend = "claude";
        st = std::make_shared<state>(stateSetup{fromPath(dir / "config.json"), cfg, {}, tuning});
        svr = makeWebServer(st, token, limits);
        port = svr->bind_to_any_port("127.0.0.1");
        ASSERT_GT(port, 0);
        thread = std::thread([this] { svr->listen_after_bind(); });
    }
    void TearDown() override {
        svr->stop();
        thread.join();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // A script's client: the token as a bearer header.
    httplib::Client client() const {
        httplib::Client c("127.0.0.1", port);
        c.set_bearer_token_auth(token.c_str());
        return c;
    }

    size_t logLines() { return st->snapshot(viewLogs).logs.size(); }
};

}  // namespace korvane::test
