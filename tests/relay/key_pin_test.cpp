// Pinning the relay's public key instead of its certificate: the bundle made
// with --pin key keeps working across a renewal that keeps the key, and stops
// when the key changes; a certificate pin stops at any renewal.
#include <filesystem>

#include "relay/relay_fixture.hpp"
#include "testlib/tls.hpp"

namespace korvane::test {
namespace {

class KeyPinTest : public RelayTest {
protected:
    std::string certPath() const { return dataDir() + "/cert.pem"; }
    std::string keyPath() const { return dataDir() + "/key.pem"; }
};

TEST_F(KeyPinTest, SurvivesARenewalWithTheSameKeyAndNotANewKey) {
    auto made = command({"mesh", "create", "--pin", "key", "--public-url", url()});
    ASSERT_EQ(made.code, 0) << made.err;
    const std::string keyPin = lineValue(made.out, "fingerprint");
    ASSERT_TRUE(keyPin.starts_with("key:")) << made.out;
    EXPECT_EQ(command({"mesh", "create", "--pin", "spki"}).code, 2);

    start();
    EXPECT_NE(relay->startOutput().find("public key pin (SPKI SHA-256) " + keyPin), std::string::npos);
    Client byKey = enrol(lineValue(made.out, "home bundle"), "agent", "home");
    Client byCert = enrol(mesh.homeBundle, "agent", "home");
    ASSERT_EQ(statusOf(byKey.Devices()), "ok");
    ASSERT_EQ(statusOf(byCert.Devices()), "ok");
    const std::string oldFingerprint = relay->fingerprint();
    relay->stop();

    // The operator renews the certificate over the same key.
    auto renewed = makeSelfSignedCert({"localhost"}, slurp(keyPath()));
    writeFile(certPath(), renewed.certPEM);
    start();
    ASSERT_NE(relay->fingerprint(), oldFingerprint);
    EXPECT_EQ(statusOf(byKey.Devices()), "ok");
    auto refused = byCert.Devices();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), errorKind::certificate) << refused.error().message();
    // A bundle made now pins the same key.
    auto again = command({"mesh", "rotate-code", mesh.id, "--pin", "key"});
    EXPECT_EQ(lineValue(again.out, "fingerprint"), keyPin) << again.err;
    relay->stop();

    // A new key is another relay as far as the key pin knows.
    std::filesystem::remove(certPath());
    std::filesystem::remove(keyPath());
    start();
    auto moved = byKey.Devices();
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), errorKind::certificate);
    EXPECT_NE(moved.error().message().find("relay public key fingerprint mismatch"), std::string::npos)
        << moved.error().message();
}

}  // namespace
}  // namespace korvane::test
