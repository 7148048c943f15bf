/*
 * Finds or makes the relay's certificate files and works out the two pins of the certificate.
 * ensureSelfSigned keeps an existing pair and builds, signs and writes a new one only when neither
 * file is there; operatorCertificate takes the paths it is given. Both end in fillPins, which
 * reads the certificate back from disk, so the pins describe the stored file and not an object in
 * memory.
 */
#include "relay/ops/certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/atomic_file.hpp"
#include "protocol/pin.hpp"

namespace korvane::relay {
namespace {

namespace fs = std::filesystem;

template <class T, void (*F)(T*)>
struct freer {
    void operator()(T* p) const { F(p); }
};
using x509Ptr = std::unique_ptr<X509, freer<X509, X509_free>>;
using keyPtr = std::unique_ptr<EVP_PKEY, freer<EVP_PKEY, EVP_PKEY_free>>;
using bioPtr = std::unique_ptr<BIO, freer<BIO, BIO_free_all>>;

std::string bioText(BIO* b) {
    // The pointer is into the BIO's own memory, so the bytes are copied out before the BIO is
    // freed.
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    return std::string(data, static_cast<size_t>(n));
}

bool isIPAddress(const std::string& host) {
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    if (!ip) return false;
    ASN1_OCTET_STRING_free(ip);
    return true;
}

Result<std::string> derOf(X509* x) {
    // The first call only measures. The second writes and moves its pointer past the end, which is
    // why it gets the separate variable p.
    int len = i2d_X509(x, nullptr);
    if (len <= 0) return fail("cannot encode the certificate");
    std::string der(static_cast<size_t>(len), '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    i2d_X509(x, &p);
    return der;
}

Result<std::string> derOfFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail("cannot read certificate " + path);
    // Reads the first certificate in the file, so in a chain file the leaf must come first.
    x509Ptr x(PEM_read_X509(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (!x) return fail("no PEM certificate in " + path);
    return derOf(x.get());
}

Status fillPins(certificateFiles& out) {
    auto der = derOfFile(out.certPath);
    if (!der) return fail(der.error());
    out.fingerprint = certificatePinText(*der);
    out.keyPin = keyPinText(*der);
    return {};
}

// Written whole or not at all (and readable by the owner alone): a torn file
// would change the fingerprint that every enrolled device pins.
Status writeFile(const std::string& p, const std::string& text) { return platform::writeFileAtomic(p, text); }

}  // namespace

Result<certificateFiles> ensureSelfSigned(const std::string& dataDir, const std::string& host) {
    certificateFiles out;
    out.certPath = (fs::path(dataDir) / "cert.pem").string();
    out.keyPath = (fs::path(dataDir) / "key.pem").string();
    std::error_code ec;
    bool haveCert = fs::exists(out.certPath, ec), haveKey = fs::exists(out.keyPath, ec);
    if (haveCert != haveKey)
        return fail("only one of cert.pem and key.pem exists in " + dataDir + "; restore the other or remove both");
    if (!haveCert) {
        keyPtr key(EVP_EC_gen("P-256"));
        x509Ptr x(X509_new());
        if (!key || !x) return fail("cannot make a key pair");
        // The field counts from zero: 2 means X.509 v3, the version that allows the extension
        // added below.
        X509_set_version(x.get(), 2);
        unsigned char serial[16];
        RAND_bytes(serial, sizeof serial);
        // With the top bit clear the serial needs no leading zero byte in DER and stays within 16
        // bytes: 0x9c becomes 0x1c.
        serial[0] &= 0x7f;
        BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
        BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
        BN_free(bn);
        // Starting an hour back lets a client whose clock is a little slow accept a certificate
        // made just now.
        X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
        // 3653 days are ten years of 365 days and three leap days.
        X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600L * 24 * 3653);
        X509_set_pubkey(x.get(), key.get());
        X509_NAME* name = X509_get_subject_name(x.get());
        std::string cn = host.empty() ? "korvane-relay" : host;
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                   -1, 0);
        X509_set_issuer_name(x.get(), name);
        std::string san = "DNS:localhost,IP:127.0.0.1";
        if (!host.empty() && host != "localhost" && host != "127.0.0.1")
            san = (isIPAddress(host) ? "IP:" : "DNS:") + host + "," + san;
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x.get(), x.get(), nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
        if (!ext) return fail("invalid host for the certificate: " + host);
        X509_add_ext(x.get(), ext, -1);
        X509_EXTENSION_free(ext);
        // The signature covers the fields and the extension, so it comes after they are all set.
        if (!X509_sign(x.get(), key.get(), EVP_sha256())) return fail("cannot sign the certificate");

        bioPtr kb(BIO_new(BIO_s_mem()));
        bioPtr cb(BIO_new(BIO_s_mem()));
        PEM_write_bio_PrivateKey(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        PEM_write_bio_X509(cb.get(), x.get());
        // The key first: a crash between the two leaves a key without a
        // certificate, which is refused above rather than silently replaced.
        if (auto r = writeFile(out.keyPath, bioText(kb.get())); !r) return failWrap("write key: %w", r.error());
        if (auto r = writeFile(out.certPath, bioText(cb.get())); !r)
            return failWrap("write certificate: %w", r.error());
        out.generated = true;
    }
    if (auto r = fillPins(out); !r) return fail(r.error());
    return out;
}

Result<certificateFiles> operatorCertificate(const std::string& certPath, const std::string& keyPath) {
    // The key path is only carried along here; the pins need the certificate alone.
    certificateFiles out{certPath, keyPath};
    if (auto r = fillPins(out); !r) return fail(r.error());
    return out;
}

}  // namespace korvane::relay
