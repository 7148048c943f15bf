// One enrolled identity of this PC on one relay, and its requests.
#pragma once

#include <memory>
#include <string>

namespace korvane {

class httpTransport;

struct Client {
    std::string BaseURL;
    std::string MeshID;
    std::string DeviceID;
    std::string DeviceToken;      // secret: never logged, shown only masked
    std::string CertFingerprint;  // SHA-256 pin of the relay's certificate, or empty
    std::string PrivateKey;       // secret: Base64 of the P-256 scalar

    // When set, every request of this identity goes through it unchanged (tests
    // use it to shorten the time-out). Never stored.
    std::shared_ptr<httpTransport> HTTP;
};

}  // namespace korvane
