// The real relay scanned by Debian's testssl.sh, the way an operator's
// auditor would see it, on 127.0.0.1 and without any name lookup. Three to
// six minutes on a busy two-core machine, so labelled "slow": tools/test runs
// it, the linux test preset leaves it out.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>

#include "base/json.hpp"
#include "platform/lookup.hpp"
#include "platform/process.hpp"
#include "relay/relay_process.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;

// What testssl.sh reports about any self-signed certificate, and so about the
// one the relay makes: clients pin it by its fingerprint instead of trusting a
// chain, it has nowhere to publish revocations, and it is never replaced (a new
// one would break every pin), hence its ten years.
const std::set<std::string> kSelfSignedFindings = {"cert_chain_of_trust", "cert_revocation", "cert_validityPeriod"};

// Warnings about the scanner rather than the relay: Debian's openssl has no
// GOST engine, and the resumption check races the TLS 1.3 tickets that come
// after the handshake (its result is information either way, never a finding).
const std::set<std::string> kScannerWarnings = {"engine_problem", "sessionresumption_ticket", "sessionresumption_ID"};

const std::set<std::string> kFindingSeverities = {"LOW", "MEDIUM", "HIGH", "CRITICAL"};

TEST(RelayScan, TestsslFindsNothingButTheSelfSignedCertificate) {
    auto testssl = platform::lookPath("testssl");
    ASSERT_TRUE(testssl) << "testssl.sh is missing (tools/deps installs it): " << testssl.error().message();
    test::TempDir tmp;
    int port = test::freePort();
    test::relayProcess relay((tmp / "data").string(), port);

    std::string report = (tmp / "testssl.json").string();
    std::string out;
    auto started = std::chrono::steady_clock::now();
    auto code = platform::runProcess(
        Context::withTimeout(10min), *testssl,
        {"--quiet", "--color", "0", "--warnings", "off", "--nodns", "none", "--ip", "127.0.0.1", "--connect-timeout",
         "10", "--openssl-timeout", "10", "--jsonfile", report, "127.0.0.1:" + std::to_string(port)},
        tmp.path().string(), [&](std::string_view s) { out.append(s); });
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::printf("testssl.sh took %llds\n", static_cast<long long>(seconds.count()));
    // Its exit status counts problems it met; the report is what counts here.
    ASSERT_TRUE(code) << code.error().message() << "\n" << out;
    auto parsed = parseJSONStrict(test::slurp(report));
    ASSERT_TRUE(parsed && parsed->is_array()) << "no report from testssl.sh:\n" << out;

    std::map<std::string, Json> byID;
    std::vector<std::string> findings;
    for (const auto& f : *parsed) {
        std::string id = f.value("id", ""), severity = f.value("severity", ""), finding = f.value("finding", "");
        byID[id] = f;
        bool finds = kFindingSeverities.contains(severity) && !kSelfSignedFindings.contains(id);
        bool broken = (severity == "WARN" && !kScannerWarnings.contains(id)) || severity == "FATAL";
        if (finds || broken) findings.push_back(severity + " " + id + ": " + finding);
        else if (kFindingSeverities.contains(severity) || severity == "WARN")
            std::printf("expected: %s %s: %s\n", severity.c_str(), id.c_str(), finding.c_str());
    }
    for (const auto& f : findings) ADD_FAILURE() << f;
    if (!findings.empty()) std::printf("%s\n", out.c_str());

    // The checks the profile is about ran and came out as the profile says
    // (a scan cut short reports no findings either).
    const std::pair<const char*, const char*> expected[] = {
        {"SSLv3", "not offered"},
        {"TLS1", "not offered"},
        {"TLS1_1", "not offered"},
        {"TLS1_2", "offered"},
        {"TLS1_3", "offered with final"},
        {"cipherlist_AVERAGE", "not offered"},  // CBC ciphers
        {"PFS", "offered"},
        {"cipher_order", "server"},
        {"secure_client_renego", "not vulnerable"},
        {"CRIME_TLS", "not vulnerable"},
        {"BREACH", "not vulnerable"},
        {"LUCKY13", "not vulnerable"},
        {"Cache-Control", "no-store"},
    };
    for (const auto& [id, finding] : expected) {
        auto it = byID.find(id);
        if (it == byID.end()) {
            ADD_FAILURE() << id << " missing from the report";
            continue;
        }
        std::string got = it->second.value("finding", "");
        EXPECT_TRUE(got.starts_with(finding)) << id << ": " << got << " (" << it->second.value("severity", "") << ")";
    }
    EXPECT_EQ(relay.stop(), 0);
}

}  // namespace
}  // namespace korvane
