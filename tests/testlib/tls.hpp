// Test certificates and a recording HTTPS server on 127.0.0.1.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testlib/testlib.hpp"

namespace korvane::test {

struct testCert {
    std::string certPEM;
    std::string keyPEM;
    std::string der;  // the certificate's DER bytes
};

// A self-signed certificate whose subject alternative names are `dnsNames`,
// over `keyPEM` when given (a renewal that keeps the key), else a new P-256 key.
testCert makeSelfSignedCert(const std::vector<std::string>& dnsNames, const std::string& keyPEM = "");

struct recordedRequest {
    std::string method;
    std::string target;  // path and query as sent, before any decoding
    httplib::Headers headers;
    std::string body;
    int remotePort = 0;  // the client's port: equal for requests on one connection
};

// An HTTPS server with a generated certificate that records every request it
// receives and answers through `handler`.
class recordingServer {
public:
    using handlerFn = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit recordingServer(handlerFn handler, std::vector<std::string> dnsNames = {"relay.test"});
    ~recordingServer();

    int port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const testCert& cert() const { return cert_; }
    std::vector<recordedRequest> requests() const;

private:
    testCert cert_;
    TempDir dir_;
    std::unique_ptr<httplib::SSLServer> svr_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mu_;
    std::vector<recordedRequest> requests_;
};

}  // namespace korvane::test

namespace korvane::test {

// A bare TLS server (OpenSSL only, no HTTP library) that keeps the exact bytes
// of every request head it receives and answers each with `response`. It sees
// what an HTTP library would normalise away, such as a header with an empty value.
class rawTLSServer {
public:
    explicit rawTLSServer(std::string response);
    ~rawTLSServer();

    int port() const { return port_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const testCert& cert() const { return cert_; }
    // Request heads received (up to and including the blank line), and the
    // number of TLS connections that reached the application-data stage.
    std::vector<std::string> heads() const;

private:
    void serve();

    testCert cert_;
    std::string response_;
    void* ctx_ = nullptr;     // SSL_CTX
    void* accept_ = nullptr;  // BIO (accept)
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> heads_;
};

}  // namespace korvane::test
