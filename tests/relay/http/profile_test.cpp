// The relay's TLS and HTTP profile as a client meets it: which handshakes the
// real relay accepts (through the openssl command, which offers exactly what
// it is told to) and the headers every kind of answer carries. The whole
// profile is scanned by testssl.sh in tests/relay/scan.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <regex>

#include "base/json.hpp"
#include "platform/lookup.hpp"
#include "platform/process.hpp"
#include "protocol/crypto.hpp"
#include "protocol/records.hpp"
#include "relay/relay_fixture.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

class RelayProfile : public test::RelayTest {};

struct handshake {
    bool done = false;     // the handshake completed
    bool alerted = false;  // the relay refused it with an alert
    std::string cipher;    // negotiated, when done
    std::string output;
};

// One `openssl s_client` handshake with the relay on `port`, bounded to 15 s.
handshake handshakeWith(int port, const std::vector<std::string>& options) {
    auto openssl = platform::lookPath("openssl");
    if (!openssl) throw std::runtime_error("openssl command missing: " + openssl.error().message());
    std::vector<std::string> args{"s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-noservername"};
    args.insert(args.end(), options.begin(), options.end());
    handshake h;
    platform::processOptions po;
    po.input = "";  // the end of input ends s_client once the handshake is over
    auto code = platform::runProcess(
        Context::withTimeout(15s), *openssl, args, "", [&](std::string_view s) { h.output.append(s); }, po);
    std::smatch m;
    // "Cipher is (NONE)" when no handshake completed.
    if (std::regex_search(h.output, m, std::regex(R"(, Cipher is ([A-Z0-9_-]+))"))) h.cipher = m[1];
    h.done = code && *code == 0 && !h.cipher.empty();
    // A refusal by the relay, not a client that could not even offer what it
    // was asked to ("no protocols available", "no cipher match").
    h.alerted = h.output.find(" alert ") != std::string::npos;
    return h;
}

// Both ways a certificate comes: kept self-signed P-256 (ECDSA ciphers), and
// the operator's, here RSA as most certificates from a public authority are.
TEST_F(RelayProfile, OnlyTLS12And13WithECDHEAndAEADInTheServersOrder) {
    auto openssl = platform::lookPath("openssl");
    ASSERT_TRUE(openssl) << openssl.error().message();
    std::string certPath = (tmp / "operator.crt").string(), keyPath = (tmp / "operator.key").string();
    std::string out;
    auto made = platform::runProcess(
        Context::withTimeout(60s), *openssl,
        {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30", "-subj", "/CN=relay.test", "-addext",
         "subjectAltName=DNS:relay.test,IP:127.0.0.1", "-keyout", keyPath, "-out", certPath},
        "", [&](std::string_view s) { out.append(s); });
    ASSERT_TRUE(made && *made == 0) << out;

    struct certCase {
        const char* name;
        std::vector<std::string> extra;
        const char* kx;  // the key exchange and signature part of the TLS 1.2 cipher names
    };
    const certCase certs[] = {
        {"self-signed", {}, "ECDHE-ECDSA"},
        {"operator", {"--cert", certPath, "--key", keyPath}, "ECDHE-RSA"},
    };
    for (const auto& cc : certs) {
        SCOPED_TRACE(cc.name);
        std::vector<std::string> args{"--poll-wait", "500ms"};
        args.insert(args.end(), cc.extra.begin(), cc.extra.end());
        relay = std::make_unique<test::relayProcess>(dataDir(), port, args);
        const std::string kx = cc.kx;

        struct offer {
            std::vector<std::string> options;
            const char* why;
            std::string cipher;  // "" when the relay must refuse
        };
        const offer offers[] = {
            {{"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"}, "TLS 1.1", ""},
            {{"-tls1_2", "-cipher", kx + "-AES128-SHA"}, "ECDHE with CBC", ""},
            {{"-tls1_2", "-cipher", "AES128-GCM-SHA256:AES128-SHA"}, "RSA key exchange", ""},
            {{"-tls1_2", "-cipher", "DHE-RSA-AES128-GCM-SHA256"}, "finite-field DHE", ""},
            {{"-tls1_2", "-cipher", kx + "-AES128-GCM-SHA256"}, "ECDHE with AES-GCM", kx + "-AES128-GCM-SHA256"},
            {{"-tls1_2", "-cipher", kx + "-CHACHA20-POLY1305"}, "ECDHE with ChaCha20", kx + "-CHACHA20-POLY1305"},
            // The client's favourite first; the relay's order decides.
            {{"-tls1_2", "-cipher", kx + "-AES256-GCM-SHA384:" + kx + "-AES128-GCM-SHA256"},
             "server preference",
             kx + "-AES128-GCM-SHA256"},
            {{"-tls1_3"}, "TLS 1.3", "TLS_AES_128_GCM_SHA256"},
            {{"-tls1_3", "-ciphersuites", "TLS_AES_128_CCM_SHA256"}, "TLS 1.3 with CCM", ""},
        };
        for (const auto& o : offers) {
            handshake h = handshakeWith(port, o.options);
            if (o.cipher.empty()) {
                EXPECT_FALSE(h.done) << o.why << " accepted:\n" << h.output;
                EXPECT_TRUE(h.alerted) << o.why << " not refused by the relay:\n" << h.output;
            } else {
                EXPECT_TRUE(h.done) << o.why << " refused:\n" << h.output;
                EXPECT_EQ(h.cipher, o.cipher) << o.why;
            }
        }
        relay->stop();
        relay.reset();
    }
}

// What BREACH needs: an answer compressed at the client's request while it
// holds a secret. A join answer holds a new device token.
TEST_F(RelayProfile, EveryAnswerIsUncachedAndUncompressedRefusalsIncluded) {
    start();
    Client agent = test::enrol(mesh.homeBundle, "agent", "home");
    auto [b, ok] = DecodeBundle(mesh.bundle);
    ASSERT_TRUE(ok);
    auto key = GeneratePrivateKey();
    ASSERT_TRUE(key);
    auto pub = PublicKeyFor(*key);
    ASSERT_TRUE(pub);
    std::string join = jsonCompact(
        toJson(JoinRequest{b.MeshID, b.PairingCode, "laptop", "remote", "linux", false, *pub}));
    std::string wrongJoin = jsonCompact(
        toJson(JoinRequest{b.MeshID, "wrong", "laptop", "remote", "linux", false, *pub}));
    const httplib::Headers device = {{"X-Mesh-ID", agent.MeshID},
                                     {"X-Device-ID", agent.DeviceID},
                                     {"X-Device-Token", agent.DeviceToken}};

    struct request {
        const char* method;
        std::string path;
        std::string body;
        httplib::Headers headers;
        int status;
    };
    const request requests[] = {
        {"POST", "/v1/devices/join", join, {}, 200},
        {"POST", "/v1/devices/join", wrongJoin, {}, 403},
        {"GET", "/v1/devices", "", device, 200},
        {"GET", "/v1/devices", "", {}, 401},
        {"GET", "/v1/agent/poll", "", device, 204},
        {"GET", "/", "", {}, 404},
        {"GET", "/v1/" + std::string(9000, 'a'), "", {}, 414},  // refused by the HTTP layer before routing
    };
    for (const auto& q : requests) {
        SCOPED_TRACE(std::string(q.method) + " " + q.path.substr(0, 40));
        httplib::SSLClient c("127.0.0.1", port);
        c.enable_server_certificate_verification(false);
        c.set_decompress(false);
        c.set_read_timeout(10, 0);
        httplib::Headers h = q.headers;
        h.emplace("Accept-Encoding", "gzip, deflate, br");
        auto r = q.body.empty() ? c.Get(q.path, h) : c.Post(q.path, h, q.body, "application/json");
        ASSERT_TRUE(r) << httplib::to_string(r.error());
        EXPECT_EQ(r->status, q.status);
        EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
        EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
        // Scanners and browsers' preload lists ask for at least 180 days.
        std::smatch age;
        std::string hsts = r->get_header_value("Strict-Transport-Security");
        ASSERT_TRUE(std::regex_match(hsts, age, std::regex(R"(max-age=(\d+))"))) << hsts;
        EXPECT_GE(std::stoll(age[1]), 180LL * 24 * 3600);
        if (q.status == 200 && q.method == std::string("POST")) {
            EXPECT_NE(r->body.find("device_token"), std::string::npos) << r->body;
        }
    }
}

}  // namespace
}  // namespace korvane
