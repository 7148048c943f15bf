/*
 * Makes self-signed certificates and runs two kinds of TLS server with them, each on a thread of
 * its own. recordingServer parses requests through httplib and hands them to a handler, while
 * rawTLSServer reads plain bytes and sends one fixed answer. Both bind in the constructor, so the
 * port is known before the thread starts, and both stop and join it in the destructor. The
 * recorded requests are shared between the server and the test, so they are written and copied out
 * under mu_.
 */
#include "testlib/tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <random>
#include <stdexcept>

namespace korvane::test {
namespace {

// The memory still belongs to the BIO, so it is copied before the caller frees that.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<size_t>(n));
}

}  // namespace

// Without names the certificate gets the common name "test" and no alternative names.
testCert makeSelfSignedCert(const std::vector<std::string>& dnsNames, const std::string& keyPEM) {
    EVP_PKEY* key = nullptr;
    if (keyPEM.empty()) {
        key = EVP_EC_gen("P-256");
    } else {
        BIO* kb = BIO_new_mem_buf(keyPEM.data(), static_cast<int>(keyPEM.size()));
        key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
        BIO_free(kb);
    }
    if (!key) throw std::runtime_error("no key for the test certificate");
    X509* x = X509_new();
    // Versions count from zero: 2 means X.509 v3, which extensions need.
    X509_set_version(x, 2);
    // The mask keeps the random serial number within 31 bits and so never negative.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>(std::random_device{}() & 0x7fffffff));
    // Valid from an hour ago, so a small clock difference does no harm, until 30 days from now.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(dnsNames.empty() ? "test" : dnsNames[0].c_str()),
                               -1, -1, 0);
    // Issuer and subject are the same name, as self-signing requires.
    X509_set_issuer_name(x, name);
    std::string san;
    // Two names a and b give "DNS:a,DNS:b".
    for (const auto& d : dnsNames) san += (san.empty() ? "DNS:" : ",DNS:") + d;
    if (!san.empty()) {
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
        X509_add_ext(x, ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last, since the signature covers everything set above.
    if (!X509_sign(x, key, EVP_sha256())) throw std::runtime_error("cannot sign the test certificate");

    testCert out;
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    out.certPEM = bioText(b);
    BIO_free(b);
    b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.keyPEM = bioText(b);
    BIO_free(b);
    // The first call only measures; the second writes and moves p past the end, which is why p is
    // a separate pointer.
    int len = i2d_X509(x, nullptr);
    out.der.resize(static_cast<size_t>(len));
    auto* p = reinterpret_cast<unsigned char*>(out.der.data());
    i2d_X509(x, &p);
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

recordingServer::recordingServer(handlerFn handler, std::vector<std::string> dnsNames)
    : cert_(makeSelfSignedCert(dnsNames)) {
    // SSLServer loads its certificate and key from files, so both are written out first.
    writeFile(dir_ / "cert.pem", cert_.certPEM);
    writeFile(dir_ / "key.pem", cert_.keyPEM);
    auto certPath = (dir_ / "cert.pem").string();
    auto keyPath = (dir_ / "key.pem").string();
    svr_ = std::make_unique<httplib::SSLServer>(certPath.c_str(), keyPath.c_str());
    if (!svr_->is_valid()) throw std::runtime_error("test HTTPS server cannot load its certificate");
    // Handlers (not a pre-routing hook) so that request bodies have been read.
    auto record = [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        {
            // The lock ends before the handler runs, so a slow handler does not block requests(),
            // and a handler may call it too.
            std::lock_guard lk(mu_);
            requests_.push_back({req.method, req.target, req.headers, req.body, req.remote_port});
        }
        handler(req, res);
    };
    svr_->Get(".*", record);
    svr_->Post(".*", record);
    svr_->Put(".*", record);
    svr_->Delete(".*", record);
    svr_->Patch(".*", record);
    port_ = svr_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("test HTTPS server cannot listen");
    thread_ = std::thread([this] { svr_->listen_after_bind(); });
}

recordingServer::~recordingServer() {
    svr_->stop();
    // The thread uses svr_, so it must have ended before the members are destroyed.
    thread_.join();
}

std::vector<recordedRequest> recordingServer::requests() const {
    std::lock_guard lk(mu_);
    return requests_;
}

}  // namespace korvane::test

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace korvane::test {

rawTLSServer::rawTLSServer(std::string response)
    : cert_(makeSelfSignedCert({"raw.test"})), response_(std::move(response)) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    BIO* cb = BIO_new_mem_buf(cert_.certPEM.data(), static_cast<int>(cert_.certPEM.size()));
    X509* x = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(cert_.keyPEM.data(), static_cast<int>(cert_.keyPEM.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    // The context takes references of its own, so the certificate and key can be freed right
    // after.
    SSL_CTX_use_certificate(ctx, x);
    SSL_CTX_use_PrivateKey(ctx, k);
    X509_free(x);
    EVP_PKEY_free(k);
    ctx_ = ctx;

    BIO* acc = BIO_new_accept("127.0.0.1:0");
    BIO_set_bind_mode(acc, BIO_BIND_REUSEADDR);
    // The first BIO_do_accept only binds and listens; later calls wait for a connection. Port 0
    // lets the system choose, and the choice is read back below.
    if (BIO_do_accept(acc) <= 0) throw std::runtime_error("raw TLS server cannot listen");
    port_ = std::stoi(BIO_get_accept_port(acc));
    accept_ = acc;
    thread_ = std::thread([this] { serve(); });
}

// Serves one connection at a time, with one request head and one answer on each.
void rawTLSServer::serve() {
    auto* acc = static_cast<BIO*>(accept_);
    while (!stop_) {
        if (BIO_do_accept(acc) <= 0) break;
        // Takes the new connection off the accept BIO, which then can accept the next.
        BIO* conn = BIO_pop(acc);
        // The connection that woke the loop for shutdown gets no handshake.
        if (stop_) {
            BIO_free_all(conn);
            break;
        }
        SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
        // From here SSL_free also frees the connection.
        SSL_set_bio(ssl, conn, conn);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buf[4096];
            // The blank line may arrive split over several reads, so the whole text is searched
            // again after each. Bytes read along with it stay in the head.
            while (head.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            // A head cut off before its blank line is still kept and answered; a client that sent
            // nothing is not recorded.
            if (!head.empty()) {
                {
                    std::lock_guard lk(mu_);
                    heads_.push_back(head);
                }
                SSL_write(ssl, response_.data(), static_cast<int>(response_.size()));
            }
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        // Errors left in this thread's queue by a failed handshake would confuse the next
        // connection's calls.
        ERR_clear_error();
    }
}

rawTLSServer::~rawTLSServer() {
    // Set before the wake-up connection, so that the loop sees it as soon as accept returns.
    stop_ = true;
    // Wake the accept loop with one connection of our own.
    BIO* wake = BIO_new_connect(("127.0.0.1:" + std::to_string(port_)).c_str());
    if (wake && BIO_do_connect(wake) > 0) BIO_free_all(wake);
    else if (wake) BIO_free_all(wake);
    thread_.join();
    // Freed only after the join, because serve() uses both until it ends.
    BIO_free_all(static_cast<BIO*>(accept_));
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::vector<std::string> rawTLSServer::heads() const {
    std::lock_guard lk(mu_);
    return heads_;
}

}  // namespace korvane::test
