// What serve and the operator commands share through the data folder: the
// database, the certificate, and the public URL that bundles carry.
#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"
#include "relay/ops/certificate.hpp"
#include "relay/store/store.hpp"

namespace korvane::relay {

inline constexpr const char* kDefaultDataDir = "korvane-relay-data";
inline constexpr int kDefaultPort = 8788;

// Creates the data folder (owner-only) when missing, after proving that the
// folder takes a file written to disk, and opens the database: the one at
// `storeLocation` (a PostgreSQL URL or a SQLite file: store_location.hpp),
// else the SQLite file in the folder. The certificate stays in the folder
// either way.
Result<std::unique_ptr<relayStore>> openDataDir(const std::string& dataDir, const std::string& storeLocation = "");

// The public URL: `given` when not empty (and then remembered), else the one
// remembered, else https://<this host's name>:8788.
Result<std::string> resolvePublicURL(relayStore& store, const std::string& given);

// The host of an https URL ("https://host:port/..." or "https://[::1]:port").
Result<std::string> hostOfURL(const std::string& url);

// The certificate serve presents: the operator's (given now, or remembered
// from serve), else the self-signed one in the data folder.
Result<certificateFiles> resolveCertificate(relayStore& store, const std::string& dataDir, const std::string& certPath,
                                            const std::string& keyPath, const std::string& publicURL);

}  // namespace korvane::relay
