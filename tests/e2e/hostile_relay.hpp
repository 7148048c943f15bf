// A relay that has been taken over: an HTTPS front on 127.0.0.1 that speaks
// the relay protocol by passing every request on to the real korvane-relay,
// and that tests can make rewrite what passes through either way.
#pragma once

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>

#include "base/json.hpp"
#include "protocol/bundle.hpp"
#include "protocol/crypto.hpp"
#include "relay/relay_process.hpp"
#include "testlib/tls.hpp"

namespace korvane::test {

class hostileRelay {
public:
    // Rewrites a JSON body; `path` is the request target (path and query).
    using rewrite = std::function<void(const std::string& method, const std::string& path, Json& body)>;

    explicit hostileRelay(int relayPort)
        : relayPort_(relayPort), server_([this](const httplib::Request& q, httplib::Response& r) { pass(q, r); }) {}

    // A connection bundle that leads to this front instead of the relay.
    std::string bundle(const meshInfo& mesh) const {
        return ConnectionBundle{server_.url(), mesh.id, mesh.code, CertFingerprintSHA256(server_.cert().der)}.Encode();
    }
    // The home PC's bundle (the agent code) through this front.
    std::string homeBundle(const meshInfo& mesh) const {
        return ConnectionBundle{server_.url(), mesh.id, mesh.agentCode, CertFingerprintSHA256(server_.cert().der)}
            .Encode();
    }
    void onRequest(rewrite f) {
        std::lock_guard lk(mu_);
        onRequest_ = std::move(f);
    }
    void onResponse(rewrite f) {
        std::lock_guard lk(mu_);
        onResponse_ = std::move(f);
    }
    void honest() {
        onRequest({});
        onResponse({});
    }
    // The bodies of the requests that passed, as the client sent them.
    std::vector<recordedRequest> seen() const { return server_.requests(); }

private:
    void pass(const httplib::Request& q, httplib::Response& r) {
        rewrite in, out;
        {
            std::lock_guard lk(mu_);
            in = onRequest_;
            out = onResponse_;
        }
        std::string body = q.body;
        if (in && !body.empty()) body = edited(in, q.method, q.target, body);
        httplib::SSLClient relay("127.0.0.1", relayPort_);
        relay.enable_server_certificate_verification(false);
        relay.set_read_timeout(60, 0);
        httplib::Headers headers;
        for (const char* h : {"X-Mesh-ID", "X-Device-ID", "X-Device-Token"})
            if (q.has_header(h)) headers.emplace(h, q.get_header_value(h));
        auto res = q.method == "GET" ? relay.Get(q.target, headers)
                                     : relay.Post(q.target, headers, body, "application/json");
        if (!res) {
            r.status = 502;
            return;
        }
        std::string answer = res->body;
        if (out && res->status == 200 && !answer.empty()) answer = edited(out, q.method, q.target, answer);
        r.status = res->status;
        r.set_content(answer, res->get_header_value("Content-Type").empty() ? "application/json"
                                                                            : res->get_header_value("Content-Type"));
    }

    static std::string edited(const rewrite& f, const std::string& method, const std::string& path,
                              const std::string& body) {
        auto j = parseJSONStrict(body);
        if (!j) return body;
        f(method, path, *j);
        return jsonCompact(*j);
    }

    int relayPort_;
    std::mutex mu_;
    rewrite onRequest_, onResponse_;
    recordingServer server_;  // last: its thread uses the members above
};

}  // namespace korvane::test
