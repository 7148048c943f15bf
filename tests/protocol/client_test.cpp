// The relay client against a real HTTPS server on 127.0.0.1 that records what
// it receives.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "protocol/client.hpp"
#include "protocol/crypto.hpp"
#include "protocol/pin.hpp"
#include "testlib/relay_results.hpp"
#include "testlib/tls.hpp"

namespace korvane {
namespace {

using test::errorOf;
using test::gotJob;
using test::jobOf;
using test::recordingServer;

// A marker for a missing header keeps it apart from a header sent with an empty value.
std::string header(const test::recordedRequest& r, const std::string& name) {
    auto it = r.headers.find(name);
    return it == r.headers.end() ? "<absent>" : it->second;
}

void answerJSON(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, "application/json");
}

// The client gets neither device id nor token; tests that need an identity set it themselves.
Client pinnedTo(const recordingServer& s, const std::string& pin) {
    Client c;
    c.BaseURL = s.url();
    c.MeshID = "mesh-1";
    c.CertFingerprint = pin;
    return c;
}

// The certificate pin is the SHA-256 of the whole certificate in its DER form.
std::string pinOf(const recordingServer& s) { return CertFingerprintSHA256(s.cert().der); }

TEST(RelayClient, PathsHeadersAndTrailingSlashes) {
    recordingServer s([](const httplib::Request&, httplib::Response& res) { answerJSON(res, 200, "[]"); });
    Client c = pinnedTo(s, pinOf(s));
    // Extra slashes at the end of the base address must not show up in the request path.
    c.BaseURL = s.url() + "///";
    ASSERT_TRUE(c.Devices());
    c.DeviceID = "dev-1";
    c.DeviceToken = "tok-1";
    ASSERT_TRUE(c.Devices());

    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/v1/devices");
    // Without a device id even the mesh id stays out of the headers, although the client has one
    // set.
    EXPECT_EQ(header(reqs[0], "X-Mesh-ID"), "<absent>");
    EXPECT_EQ(header(reqs[0], "X-Device-ID"), "<absent>");
    EXPECT_EQ(header(reqs[0], "X-Device-Token"), "<absent>");
    // The request has no body, so it names no content type.
    EXPECT_EQ(header(reqs[0], "Content-Type"), "<absent>");
    EXPECT_EQ(header(reqs[1], "X-Mesh-ID"), "mesh-1");
    EXPECT_EQ(header(reqs[1], "X-Device-ID"), "dev-1");
    EXPECT_EQ(header(reqs[1], "X-Device-Token"), "tok-1");
}

TEST(RelayClient, IdentitiesPinnedToOneRelayShareKeptConnections) {
    recordingServer s([](const httplib::Request&, httplib::Response& res) { answerJSON(res, 200, "[]"); });
    Client a = pinnedTo(s, pinOf(s));
    Client b = pinnedTo(s, pinOf(s));
    b.DeviceID = "dev-2";
    // Four requests: the test server closes a connection after its fifth.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(a.Devices());
        ASSERT_TRUE(b.Devices());
    }
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 4u);
    // An equal client port on all four requests means that they travelled over one TCP connection,
    // although two clients with different identities took turns.
    for (const auto& r : reqs) EXPECT_EQ(r.remotePort, reqs[0].remotePort) << "a request opened a new connection";

    // A kept connection is no way around the pin: another pin to the same
    // server still fails its own handshake.
    Client wrong = pinnedTo(s, std::string(64, 'a'));
    auto r = wrong.Devices();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), errorKind::certificate);
    // The count stays at four, so the failed attempt delivered no request over a kept connection
    // either.
    EXPECT_EQ(s.requests().size(), 4u);
}

// The length of 2 covers the body "[]" exactly, and Connection: close tells the client not to keep
// the connection.
const std::string kRawDevicesAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";

TEST(RelayClient, ADeviceIdWithAnEmptyTokenSendsTheTokenHeaderEmpty) {
    // The raw server keeps the request head as sent, so an empty header can be told from a missing
    // one. libcurl takes a header line with nothing after the colon as an order to leave that
    // header out, so an empty value needs a form of its own.
    test::rawTLSServer s(kRawDevicesAnswer);
    Client c;
    c.BaseURL = s.url();
    c.MeshID = "mesh-1";
    c.DeviceID = "dev-1";
    c.CertFingerprint = CertFingerprintSHA256(s.cert().der);
    ASSERT_TRUE(c.Devices());
    auto heads = s.heads();
    ASSERT_EQ(heads.size(), 1u);
    const std::string& h = heads[0];
    EXPECT_TRUE(h.starts_with("GET /v1/devices HTTP/1.1\r\n")) << h;
    EXPECT_NE(h.find("\r\nX-Mesh-ID: mesh-1\r\n"), std::string::npos) << h;
    EXPECT_NE(h.find("\r\nX-Device-ID: dev-1\r\n"), std::string::npos) << h;
    // White space after the colon is optional in HTTP, so both spellings count.
    bool emptyToken = h.find("\r\nX-Device-Token:\r\n") != std::string::npos ||
                      h.find("\r\nX-Device-Token: \r\n") != std::string::npos;
    EXPECT_TRUE(emptyToken) << h;
}

TEST(RelayClient, APinMismatchSendsNoByteOfTheRequest) {
    test::rawTLSServer s(kRawDevicesAnswer);
    Client c;
    c.BaseURL = s.url();
    c.MeshID = "mesh-1";
    c.DeviceID = "dev-1";
    c.DeviceToken = "secret-token";
    // The digest of unrelated text has a pin's proper form but cannot match the server's
    // certificate.
    c.CertFingerprint = CertFingerprintSHA256("not this certificate");
    auto r = c.Devices();
    ASSERT_FALSE(r);
    // The error names the fingerprint the server really showed, while the device token must not
    // appear in it.
    EXPECT_NE(r.error().message().find("relay certificate fingerprint mismatch (got " +
                                       CertFingerprintSHA256(s.cert().der) + ")"),
              std::string::npos);
    EXPECT_EQ(r.error().kind(), errorKind::certificate);
    EXPECT_EQ(r.error().message().find("secret-token"), std::string::npos);
    // No request head arrived, so the check ran before any header was written, the token included.
    EXPECT_TRUE(s.heads().empty());
}

TEST(RelayClient, PinsAreCheckedInsideTheHandshake) {
    // The certificate is made out to another host, so the accepted pins below show that a matching
    // pin stands in for the host name check.
    recordingServer s([](const httplib::Request&, httplib::Response& res) { answerJSON(res, 200, "[]"); },
                      {"some-other-host.example"});
    std::string pin = pinOf(s);
    std::string upper = pin;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string colons;
    // Puts a colon before each pair of digits but the first, as in ab:cd:ef.
    for (size_t i = 0; i < pin.size(); i += 2) colons += (i ? ":" : "") + pin.substr(i, 2);

    // Matching forms: lower case, upper case, followed by white space.
    for (const auto& p : {pin, upper, pin + " \n", pin + "zz"}) {
        // The last form ends in letters instead of white space and connects as well: what follows
        // the 64 digits does not matter in these forms.
        auto r = pinnedTo(s, p).Devices();
        EXPECT_TRUE(r) << p << ": " << (r ? "" : r.error().message());
    }
    // The count after the accepted forms is the mark against which later attempts are measured.
    size_t served = s.requests().size();

    // Never matching: colons, another certificate's pin, a truncated pin.
    std::string other = CertFingerprintSHA256("another certificate");
    for (const auto& p : {colons, other, pin.substr(0, 63)}) {
        auto r = pinnedTo(s, p).Devices();
        // A pin of 63 digits is refused although each of its digits is right: a prefix is no
        // match.
        ASSERT_FALSE(r) << p;
        EXPECT_NE(r.error().message().find("relay certificate fingerprint mismatch (got " + pin + ")"),
                  std::string::npos)
            << r.error().message();
    }
    // No request reached the server: the token never left this machine.
    EXPECT_EQ(s.requests().size(), served);

    // Without a pin the same self-signed certificate for another host is refused.
    Client plain = pinnedTo(s, "");
    plain.DeviceID = "d";
    plain.DeviceToken = "secret-token";
    auto r = plain.Devices();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message().find("secret-token"), std::string::npos);
    EXPECT_EQ(s.requests().size(), served);
}

// The key pin is the SHA-256 of the SubjectPublicKeyInfo, computed here from
// the key itself rather than from the certificate as the client does.
std::string spkiPinOfKey(const std::string& keyPEM) {
    // The BIO reads straight from the string's memory without copying it, so keyPEM must stay
    // alive until the BIO is freed.
    BIO* b = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr);
    BIO_free(b);
    unsigned char* der = nullptr;
    // Given a null pointer, i2d_PUBKEY allocates the buffer itself and returns its length; it must
    // be released with OPENSSL_free.
    int len = i2d_PUBKEY(key, &der);
    EVP_PKEY_free(key);
    std::string out = "key:" +
                      CertFingerprintSHA256(std::string(reinterpret_cast<char*>(der), static_cast<size_t>(len)));
    OPENSSL_free(der);
    return out;
}

TEST(RelayClient, KeyPinsMatchThePublicKeyWhateverCertificateCarriesIt) {
    recordingServer s([](const httplib::Request&, httplib::Response& res) { answerJSON(res, 200, "[]"); });
    const std::string keyPin = keyPinText(s.cert().der);
    // Two independent ways to the same digest must agree: one through the certificate, one through
    // the private key.
    EXPECT_EQ(keyPin, spkiPinOfKey(s.cert().keyPEM));
    // A renewal over the same key keeps the key pin and changes the certificate pin.
    auto renewed = test::makeSelfSignedCert({"relay.test"}, s.cert().keyPEM);
    EXPECT_EQ(keyPinText(renewed.der), keyPin);
    EXPECT_NE(certificatePinText(renewed.der), pinOf(s));
    EXPECT_EQ(keyPinText("not a certificate"), "");

    std::string upper = keyPin;
    // Starts after the four characters of "key:", because the prefix must stay in lower case;
    // "KEY:" is read as a certificate pin, as the last miss below shows.
    for (size_t i = 4; i < upper.size(); ++i)
        upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
    for (const auto& p : {keyPin, upper, keyPin + " "}) {
        auto r = pinnedTo(s, p).Devices();
        EXPECT_TRUE(r) << p << ": " << (r ? "" : r.error().message());
    }
    // The key's digest without the prefix is a certificate pin, and the
    // certificate's digest with it is a key pin: neither matches.
    struct miss {
        std::string pin, says;
    } misses[] = {{keyPin.substr(4), "relay certificate fingerprint mismatch (got " + pinOf(s) + ")"},
                  {"key:" + pinOf(s), "relay public key fingerprint mismatch (got " + keyPin + ")"},
                  {"key:", "relay public key fingerprint mismatch"},
                  {"KEY:" + keyPin.substr(4), "relay certificate fingerprint mismatch"}};
    // The wording of each error tells which kind of pin was compared. A bare "key:" still counts
    // as a key pin and matches nothing; it does not mean that no pin is set.
    for (const auto& m : misses) {
        auto r = pinnedTo(s, m.pin).Devices();
        ASSERT_FALSE(r) << m.pin;
        EXPECT_EQ(r.error().kind(), errorKind::certificate) << m.pin;
        EXPECT_NE(r.error().message().find(m.says), std::string::npos) << r.error().message();
    }
    // Three requests for the three accepted forms; none of the misses added one.
    EXPECT_EQ(s.requests().size(), 3u);
}

TEST(RelayClient, StatusHandling) {
    // The handler runs on a server thread while the test changes the mode, hence the atomic.
    std::atomic<int> mode{0};
    recordingServer s([&](const httplib::Request&, httplib::Response& res) {
        switch (mode.load()) {
        case 0: res.status = 204; break;
        case 1: answerJSON(res, 200, ""); break;
        case 2: res.status = 404; break;
        case 3:
            res.status = 500;
            res.set_content("  " + std::string(10000, 'e') + "  ", "text/plain");
            break;
        case 4: answerJSON(res, 201, R"({"device_id":"x","device_token":"y"})"); break;
        case 5:
            res.status = 409;
            res.set_content("\n mesh is full \n", "text/plain");
            break;
        }
    });
    Client c = pinnedTo(s, pinOf(s));

    mode = 0;
    // 204 means that no job is waiting: the call succeeds but holds no job.
    auto p = c.PollJob();
    EXPECT_TRUE(p);
    EXPECT_FALSE(gotJob(p));

    mode = 1;
    p = c.PollJob();
    // A 200 with an empty body is an error, since only 204 may stand for no job.
    EXPECT_FALSE(p);
    EXPECT_FALSE(gotJob(p));

    mode = 2;
    auto g = c.GetJob("j1");
    ASSERT_FALSE(g);
    // The body is empty, so the message ends right after the colon and its blank.
    EXPECT_EQ(g.error().message(), "GET /v1/jobs/j1: 404 Not Found: ");
    EXPECT_EQ(g.error().kind(), errorKind::httpStatus);
    EXPECT_EQ(g.error().httpStatus(), 404);

    mode = 3;
    g = c.GetJob("j1");
    ASSERT_FALSE(g);
    // The body is cut before it is trimmed: the first 4096 bytes hold two leading blanks and 4094
    // letters, and trimming then removes the blanks. Trimming first would leave 4096 letters.
    EXPECT_EQ(g.error().message(), "GET /v1/jobs/j1: 500 Internal Server Error: " + std::string(4094, 'e'));

    mode = 5;
    auto d = c.Devices();
    ASSERT_FALSE(d);
    // White space around the body goes, while the blanks between its words stay.
    EXPECT_EQ(d.error().message(), "GET /v1/devices: 409 Conflict: mesh is full");

    // 201 on join: success, nothing decoded.
    mode = 4;
    Client fresh = pinnedTo(s, pinOf(s));
    ASSERT_TRUE(fresh.Join("code", "pc", "remote", "windows"));
    // The answer did carry an id and a token, but the body is read on 200 and not on 201, so both
    // fields stay empty.
    EXPECT_EQ(fresh.DeviceID, "");
    EXPECT_EQ(fresh.DeviceToken, "");
    // Joining creates the private key on the client, whatever the answer holds. 44 characters is
    // the length of 32 bytes in padded base64.
    EXPECT_EQ(fresh.PrivateKey.size(), 44u);
}

TEST(RelayClient, JoinSendsTheRequestAndKeepsTheIdentity) {
    recordingServer s([](const httplib::Request&, httplib::Response& res) {
        answerJSON(res, 200, R"({"device_id":"dev-7","device_token":"tok-7","extra":1})");
    });
    Client c = pinnedTo(s, pinOf(s));
    // The call takes no role: this way of joining sends the role agent together with
    // replace_agent.
    ASSERT_TRUE(c.JoinReplacingAgent("pair <&>", "home", "windows"));
    EXPECT_EQ(c.DeviceID, "dev-7");
    EXPECT_EQ(c.DeviceToken, "tok-7");
    auto reqs = s.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].target, "/v1/devices/join");
    EXPECT_EQ(header(reqs[0], "Content-Type"), "application/json");
    // The body is compared as text, so key order and the escapes for <, & and > count too. The
    // public key can be asked for only now, because the client had no private key before it
    // joined.
    EXPECT_EQ(reqs[0].body, R"({"mesh_id":"mesh-1","pairing_code":"pair \u003c\u0026\u003e","device_name":"home",)"
                            R"("role":"agent","platform":"windows","replace_agent":true,"public_key":")" +
                                c.PublicKey() + "\"}");
}

TEST(RelayClient, JobIdIsOnePercentEncodedSegment) {
    recordingServer s([](const httplib::Request&, httplib::Response& res) {
        answerJSON(res, 200, R"({"id":"a/b","status":"running"})");
    });
    Client c = pinnedTo(s, pinOf(s));
    // Left as it is, the slash would add a path segment and the question mark would start a query.
    auto g = c.GetJob("a/b c?");
    ASSERT_TRUE(g);
    // An empty key for the receiver means that nothing is sealed.
    ASSERT_TRUE(c.SubmitResult("x/y", {}, ""));
    auto reqs = s.requests();
    // A blank becomes %20; a plus sign would stand for itself in a path.
    EXPECT_EQ(reqs[0].target, "/v1/jobs/a%2Fb%20c%3F");
    EXPECT_EQ(reqs[1].target, "/v1/agent/jobs/x%2Fy/result");
    // An empty result still sends its output key, while the error and the usage figures are left
    // out when unset.
    EXPECT_EQ(reqs[1].body, R"({"output":""})");
}

TEST(RelayClient, SubmitJobSealsForTheFirstAgentWithAKey) {
    auto agentKey = *GeneratePrivateKey();
    std::string devices;
    // Guards the device list and the recorded body, which the server's threads and the test share.
    std::mutex mu;
    std::string submitted;
    recordingServer s([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/v1/devices") {
            std::lock_guard lk(mu);
            answerJSON(res, 200, devices);
            return;
        }
        {
            std::lock_guard lk(mu);
            submitted = req.body;
        }
        // The relay's answer returns the prompt as it was received, so a sealed prompt comes back
        // sealed and the client has to put the plain one in its place.
        auto j = nlohmann::json::parse(req.body);
        nlohmann::json job = {{"id", "job-1"}, {"prompt", j["prompt"]}, {"status", "queued"}};
        if (j.contains("encrypted")) job["encrypted"] = true;
        answerJSON(res, 200, job.dump());
    });
    Client c = pinnedTo(s, pinOf(s));
    c.PrivateKey = *GeneratePrivateKey();

    // Four devices in order: r is a remote, a1 is an agent without a key, a2 writes its role with
    // a capital letter and a3 is an agent with a key. The first three are passed over, so the
    // prompt must be sealed for a3.
    devices = R"([{"device_id":"r","role":"remote","public_key":")" + c.PublicKey() + R"("},
                  {"device_id":"a1","role":"agent"},
                  {"device_id":"a2","role":"Agent","public_key":")" +
              *PublicKeyFor(*GeneratePrivateKey()) + R"("},
                  {"device_id":"a3","role":"agent","public_key":")" +
              *PublicKeyFor(agentKey) + R"("}])";
    auto out = c.SubmitJob("hello home", "sub", "");
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->Prompt, "hello home");  // the plain prompt comes back
    auto sent = nlohmann::json::parse(submitted);
    EXPECT_EQ(sent["encrypted"], true);
    EXPECT_EQ(sent["cwd"], "sub");
    // An empty backend is left out rather than sent as an empty string.
    EXPECT_FALSE(sent.contains("backend"));
    // Only a3 carries the public half of this key, so opening the prompt with it proves which
    // device was chosen.
    EXPECT_EQ(*DecryptWith(agentKey, sent["prompt"].get<std::string>()), "hello home");

    // Nothing leaves unsealed unless the user allowed it: an unusable key on
    // the first agent (no other agent tried), no agent key, no device list.
    struct unsealedCase {
        std::string devices, says;
    };
    // The first list also holds a3 with a good key: the choice falls on the first agent that has a
    // key, and a bad one ends the attempt instead of moving on.
    const std::vector<unsealedCase> cases = {
        {R"([{"device_id":"a1","role":"agent","public_key":"bm90IGEga2V5"},
             {"device_id":"a3","role":"agent","public_key":")" +
             *PublicKeyFor(agentKey) + R"("}])",
         "home PC's sealing key is unusable ("},
        {R"([{"device_id":"a1","role":"agent"}])", "home PC has no sealing key: not sending the prompt in the clear"},
        {"not json", "cannot read the home PC's sealing key ("},
    };
    for (const auto& u : cases) {
        SCOPED_TRACE(u.says);
        {
            std::lock_guard lk(mu);
            devices = u.devices;
            // Cleared for each case, or a body left over from the previous one would spoil the
            // check that nothing was posted.
            submitted.clear();
        }
        out = c.SubmitJob("plain", "", "codex");
        ASSERT_FALSE(out);
        // The messages carry a varying reason in parentheses, so only their start and end are
        // compared.
        EXPECT_EQ(out.error().message().rfind(u.says, 0), 0u) << out.error().message();
        EXPECT_TRUE(out.error().message().ends_with("not sending the prompt in the clear"));
        EXPECT_EQ(submitted, "");  // nothing was posted

        out = c.SubmitJob("plain", "", "codex", /*allowUnsealed=*/true);
        ASSERT_TRUE(out);
        // Compared as parsed JSON, the body must hold exactly these two keys: no encrypted mark
        // and no cwd, because the folder is empty.
        EXPECT_EQ(nlohmann::json::parse(submitted), nlohmann::json::parse(R"({"prompt":"plain","backend":"codex"})"));
    }
}

TEST(RelayClient, OpeningAnswersAndPrompts) {
    auto mine = *GeneratePrivateKey();
    auto other = *GeneratePrivateKey();
    // Sealed for a key this client lacks, so it plays the text that cannot be opened.
    std::string sealedForOther = *EncryptFor(*PublicKeyFor(other), "secret answer");
    std::string sealedForMe = *EncryptFor(*PublicKeyFor(mine), "line1\nline2");
    recordingServer s([&](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/v1/jobs/mine")
            answerJSON(res, 200, R"({"id":"mine","status":"done","encrypted":true,"output":")" + sealedForMe + "\"}");
        else if (req.path == "/v1/jobs/other")
            answerJSON(res, 200,
                       R"({"id":"other","status":"done","encrypted":true,"output":")" + sealedForOther + "\"}");
        else
            answerJSON(res, 200, R"({"id":"p","status":"running","encrypted":true,"prompt":")" + sealedForOther + "\"}");
    });
    Client c = pinnedTo(s, pinOf(s));
    c.PrivateKey = mine;
    auto g = c.GetJob("mine");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Output, "line1\nline2");
    EXPECT_TRUE(g->Encrypted);
    g = c.GetJob("other");
    ASSERT_TRUE(g);
    // GetJob does not fail over an answer it cannot open; the caller gets the sealed text as it
    // came.
    EXPECT_EQ(g->Output, sealedForOther);

    auto p = c.PollJob();
    // PollJob does report the failure, but hands over the job along with the error, so a caller
    // must look at both and not take an error to mean that there is no job.
    ASSERT_TRUE(errorOf(p));
    EXPECT_TRUE(gotJob(p));
    EXPECT_TRUE(errorOf(p)->message().starts_with("decrypt job prompt: ")) << errorOf(p)->message();
    EXPECT_NE(errorOf(p)->cause(), nullptr);
    EXPECT_EQ(jobOf(p).Prompt, sealedForOther);

    c.PrivateKey = "";
    p = c.PollJob();
    // Without a private key no opening is tried, so the same job arrives with its prompt still
    // sealed and without an error.
    EXPECT_FALSE(errorOf(p));
    EXPECT_TRUE(gotJob(p));
    EXPECT_EQ(jobOf(p).Prompt, sealedForOther);
}

TEST(RelayClient, SubmitResultSealsOnlyTheOutput) {
    auto clientKey = *GeneratePrivateKey();
    recordingServer s([](const httplib::Request&, httplib::Response& res) { res.status = 202; });
    Client c = pinnedTo(s, pinOf(s));
    SubmitResultRequest r;
    r.Output = "the answer";
    r.Error = "partial";
    r.Used.InputTokens = 3;
    r.Used.TokensEstimated = true;
    r.Used.CostUSD = 0.25;
    ASSERT_TRUE(c.SubmitResult("j", r, *PublicKeyFor(clientKey)));
    // A key that cannot be used does not fail the call: the output then goes out as it is and
    // without the encrypted mark, as the second body shows.
    ASSERT_TRUE(c.SubmitResult("j", r, "bad key"));
    auto reqs = s.requests();
    auto sealed = nlohmann::json::parse(reqs[0].body);
    EXPECT_EQ(*DecryptWith(clientKey, sealed["output"].get<std::string>()), "the answer");
    EXPECT_EQ(sealed["encrypted"], true);
    // The error text is readable in both requests; sealing covers the output alone.
    EXPECT_EQ(sealed["error"], "partial");
    EXPECT_EQ(reqs[1].body,
              R"({"output":"the answer","error":"partial","input_tokens":3,"tokens_estimated":true,"cost_usd":0.25})");
}

// A relay that streams a success answer without end (bounded here in bytes
// and time, so that the test ends by itself whatever the client does).
struct endlessAnswer {
    // Written on the server's thread and read by the test, hence atomic. It counts whole blocks
    // that were accepted for sending, not the seven opening bytes.
    std::atomic<uint64_t> sent{0};
    std::optional<uint64_t> announced;  // a Content-Length to claim, else chunked

    void operator()(const httplib::Request&, httplib::Response& res) {
        constexpr uint64_t kCap = uint64_t{256} << 20;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // The lambda holds a plain pointer to this object, so the object must outlive the
        // response; the test sees to that with a shared pointer held by the server's handler.
        auto feed = [this, until](size_t, httplib::DataSink& sink) {
            static const std::string block(64 << 10, 'x');
            // Only a string's first bytes: the rest never arrives.
            if (sent == 0 && !sink.write("{\"id\":\"", 7)) return false;
            // Returning false breaks off the answer, here after 256 MiB or 60 s.
            if (sent >= kCap || std::chrono::steady_clock::now() > until) return false;
            if (!sink.write(block.data(), block.size())) return false;
            sent += block.size();
            return true;
        };
        if (announced)
            res.set_content_provider(*announced, "application/json",
                                     [feed](size_t off, size_t, httplib::DataSink& sink) { return feed(off, sink); });
        else res.set_chunked_content_provider("application/json", feed);
    }
};

TEST(RelayClient, AnEndlessAnswerIsCutAtTheBoundOfItsRoute) {
    for (bool announced : {false, true}) {
        SCOPED_TRACE(announced ? "announced 1.5 GiB" : "chunked without end");
        auto answer = std::make_shared<endlessAnswer>();
        // 3 << 29 is 1,610,612,736 bytes, or 1.5 GiB, far more than the cap lets the server send.
        if (announced) answer->announced = uint64_t{3} << 29;
        recordingServer s([answer](const httplib::Request& req, httplib::Response& res) { (*answer)(req, res); });
        Client c = pinnedTo(s, pinOf(s));
        c.DeviceID = "agent-1";
        auto polled = c.PollJob();
        ASSERT_FALSE(polled);
        EXPECT_FALSE(gotJob(polled));
        // An answer that is too long counts as a transport failure, not as a bad status or bad
        // JSON.
        EXPECT_EQ(polled.error().kind(), errorKind::transport);
        EXPECT_NE(polled.error().message().find("the answer is longer than the 49 MiB a relay sends for this request"),
                  std::string::npos)
            << polled.error().message();
        // The server got rid of what the socket buffers held, and no more:
        // the client stopped reading at the bound (or, told the length, at once).
        const uint64_t bound = announced ? 0 : uint64_t{49} << 20;
        EXPECT_LT(answer->sent.load(), bound + (uint64_t{32} << 20)) << "the client read on past the bound";
    }
}

TEST(RelayClient, EachRouteTakesWhatTheRelayCanSendThere) {
    // A job holding a 60 MiB answer: more than a queued job can carry (its
    // prompt alone), well within a finished one (prompt and answer).
    const std::string big = R"({"id":"j1","status":"done","output":")" + std::string(60u << 20, 'a') + R"("})";
    recordingServer s([&](const httplib::Request&, httplib::Response& res) { answerJSON(res, 200, big); });
    Client c = pinnedTo(s, pinOf(s));
    c.DeviceID = "dev-1";
    struct route {
        const char* name;
        // The calls return different result types; reducing each to its optional error lets one
        // loop run them all.
        std::function<std::optional<Error>()> call;
        bool takesIt;
    };
    const route routes[] = {
        {"GET /v1/jobs/{id}", [&] { return errorOf(c.GetJob("j1")); }, true},
        {"POST /v1/jobs/{id}/cancel", [&] { return errorOf(c.CancelJob("j1")); }, true},
        {"GET /v1/agent/poll", [&] { return errorOf(c.PollJob()); }, false},
        {"POST /v1/jobs", [&] { return errorOf(c.SubmitSealedJob("sealed")); }, false},
        {"GET /v1/devices", [&] { return errorOf(c.Devices()); }, false},
        {"GET /v1/jobs/{id}/progress", [&] { return errorOf(c.GetProgress("j1", 0)); }, false},
        {"GET /v1/relay", [&] { return errorOf(c.RelayFeatures()); }, false},
    };
    for (const route& r : routes) {
        SCOPED_TRACE(r.name);
        auto err = r.call();
        if (r.takesIt) {
            // The streamed message is evaluated only when the check fails, so an empty err is not
            // dereferenced.
            EXPECT_FALSE(err) << err->message();
        } else {
            ASSERT_TRUE(err);
            // The same body is valid JSON on each route, so the message must name the length and
            // not a decoding error.
            EXPECT_NE(err->message().find("the answer is longer than"), std::string::npos) << err->message();
        }
    }
    auto got = c.GetJob("j1");
    // The long answer must also arrive whole, not merely without an error.
    EXPECT_EQ(jobOf(got).Output.size(), 60u << 20);
}

// A server that accepts connections and never answers.
TEST(RelayClient, TheWholeRequestIsBoundedByTheTimeOut) {
    httplib::Server silent;  // plain TCP: the TLS handshake never completes
    int port = silent.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // Not calling listen_after_bind: the kernel accepts into the backlog and nobody answers.
    Client c;
    c.BaseURL = "https://127.0.0.1:" + std::to_string(port);
    transportOptions opts;
    // The limit has to cover connecting and the TLS handshake too, since this request never gets
    // further than that.
    opts.timeout = std::chrono::milliseconds(700);
    c.HTTP = makeCurlTransport(opts);
    auto t0 = std::chrono::steady_clock::now();
    auto r = c.Devices();
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(r);
    // 20 s leaves a slow machine ample room above 700 ms and still lies below the default, so
    // falling back to the default would fail here.
    EXPECT_LT(took, std::chrono::seconds(20));  // bounded by the injected limit, not the default 30 s
    EXPECT_NE(r.error().message().find("timed out"), std::string::npos) << r.error().message();
    EXPECT_EQ(r.error().kind(), errorKind::timedOut);
    silent.stop();
}

TEST(RelayClient, PlainHTTPIsRefused) {
    Client c;
    c.BaseURL = "http://127.0.0.1:1";
    c.DeviceID = "d";
    c.DeviceToken = "t";
    auto r = c.Devices();
    ASSERT_FALSE(r);
}

}  // namespace
}  // namespace korvane
