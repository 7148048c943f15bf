// The relay's TLS certificate: the operator's own (--cert/--key), or a P-256
// self-signed one made on first start and kept in the data folder. Clients
// pin it by its fingerprint, so a kept certificate is never replaced.
#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane::relay {

struct certificateFiles {
    std::string certPath;
    std::string keyPath;
    std::string fingerprint;  // CertFingerprintSHA256 of the leaf certificate
    std::string keyPin;       // keyPinText of the leaf certificate: survives a renewal with the same key
    bool generated = false;   // made just now
};

// The self-signed certificate in `dataDir` (cert.pem, key.pem), made when
// missing, with subject alternative names `host` (a DNS name or an IP
// address), localhost and 127.0.0.1, valid for ten years.
Result<certificateFiles> ensureSelfSigned(const std::string& dataDir, const std::string& host);

// The operator's certificate: the fingerprint of the first certificate in
// `certPath`.
Result<certificateFiles> operatorCertificate(const std::string& certPath, const std::string& keyPath);

}  // namespace korvane::relay
