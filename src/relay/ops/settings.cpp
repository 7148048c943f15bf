/*
 * Settles what a relay needs before it can serve: an open store, a public URL and a certificate.
 * The store comes first, because the other two keep their choices in its settings, and the URL
 * comes before the certificate, because a self-signed one is made for the URL's host. A value
 * given now is checked, then remembered; without one the remembered value is used, and then a
 * default.
 */
#include "relay/ops/settings.hpp"

#include <filesystem>

#include "base/strings.hpp"
#include "platform/atomic_file.hpp"
#include "platform/system.hpp"

namespace korvane::relay {
namespace {

constexpr const char* kPublicURLKey = "public_url";
constexpr const char* kCertKey = "cert_file";
constexpr const char* kKeyKey = "key_file";
constexpr const char* kWriteProbe = ".write-probe";

}  // namespace

Result<std::unique_ptr<relayStore>> openDataDir(const std::string& dataDir, const std::string& storeLocation) {
    std::error_code ec;
    // Only a folder made here is restricted to its owner; one that already exists keeps the
    // permissions it has.
    if (!std::filesystem::is_directory(dataDir, ec)) {
        std::filesystem::create_directories(dataDir, ec);
        if (ec) return fail("create data folder " + dataDir + ": " + ec.message());
        (void)platform::restrictToOwner(dataDir);
    }
    // The certificate and SQLite's journal files are made beside the
    // database: a folder that takes no file is found out here, at the start,
    // and not by the first job.
    const std::string probe = (std::filesystem::path(dataDir) / kWriteProbe).string();
    if (auto r = platform::writeFileAtomic(probe, "korvane-relay write probe\n"); !r)
        return failWrap("data folder " + dataDir + " cannot be written: %w", r.error());
    std::filesystem::remove(probe, ec);
    if (!storeLocation.empty()) return relayStore::open(storeLocation);
    return relayStore::open((std::filesystem::path(dataDir) / "relay.db").string());
}

Result<std::string> hostOfURL(const std::string& url) {
    const std::string scheme = "https://";
    if (url.compare(0, scheme.size(), scheme) != 0) return fail("public URL must start with https://: " + url);
    std::string rest = url.substr(scheme.size());
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    std::string host;
    // An IPv6 host has colons of its own, so its brackets mark the end and not the first colon.
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        if (close == std::string::npos) return fail("invalid public URL: " + url);
        host = rest.substr(1, close - 1);
    } else {
        host = rest.substr(0, rest.find(':'));
    }
    if (host.empty()) return fail("public URL has no host: " + url);
    return host;
}

Result<std::string> resolvePublicURL(relayStore& store, const std::string& given) {
    if (!given.empty()) {
        if (auto h = hostOfURL(given); !h) return fail(h.error());
        std::string url = given;
        while (!url.empty() && url.back() == '/') url.pop_back();
        // Stored only after the host check, so a malformed URL never replaces the remembered one.
        if (auto r = store.setSetting(kPublicURLKey, url); !r) return fail(r.error());
        return url;
    }
    auto kept = store.setting(kPublicURLKey);
    if (!kept) return fail(kept.error());
    if (*kept) return **kept;
    // The default is not stored, so it follows the machine's name until a URL is given.
    return "https://" + firstNonEmpty({platform::hostname(), "localhost"}) + ":" + std::to_string(kDefaultPort);
}

Result<certificateFiles> resolveCertificate(relayStore& store, const std::string& dataDir, const std::string& certPath,
                                            const std::string& keyPath, const std::string& publicURL) {
    if (certPath.empty() != keyPath.empty()) return fail("--cert and --key go together");
    if (!certPath.empty()) {
        // Paths are remembered in absolute form, since a later run may start in another working
        // directory.
        auto abs = [](const std::string& p) { return std::filesystem::absolute(p).string(); };
        auto files = operatorCertificate(abs(certPath), abs(keyPath));
        if (!files) return files;
        if (auto r = store.setSetting(kCertKey, files->certPath); !r) return fail(r.error());
        if (auto r = store.setSetting(kKeyKey, files->keyPath); !r) return fail(r.error());
        return files;
    }
    auto cert = store.setting(kCertKey);
    auto key = store.setting(kKeyKey);
    if (!cert) return fail(cert.error());
    if (!key) return fail(key.error());
    // Remembered files are loaded anew at each call, and an error is returned rather than covered
    // by a self-signed certificate. With only one of the two paths remembered, the self-signed one
    // is used.
    if (*cert && *key) return operatorCertificate(**cert, **key);
    auto host = hostOfURL(publicURL);
    if (!host) return fail(host.error());
    return ensureSelfSigned(dataDir, *host);
}

}  // namespace korvane::relay
