#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/hex.hpp"
#include "base/strings.hpp"
#include "protocol/crypto.hpp"
#include "protocol/transport.hpp"

namespace korvane {
namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The pin check of the connections one handle pair opens. It lives as long
// as the pair, because OpenSSL keeps a pointer to it in every SSL_CTX curl
// makes for the pair, and those outlive the request that opened them.
struct pinCheck {
    relayPin pin;
    std::string failure;  // why the last handshake was refused
};

// One easy handle inside its own multi handle: the multi's wait can be woken
// from another thread, which is how a cancelled request ends at once. The
// multi keeps the connection cache, so a pooled pair reuses its connection.
// A pinned transport pools its pairs too: a connection it keeps passed the
// pin when it was opened, and the pool serves that one pin alone.
struct handlePair {
    CURLM* multi = nullptr;
    CURL* curl = nullptr;
    std::unique_ptr<pinCheck> pin;
};

// What one request collects while curl runs it.
struct exchange {
    CURL* curl = nullptr;
    httpResponse res;
    size_t limit = 0;           // of a success answer's body
    bool cutOnPurpose = false;  // stopped reading an error body at the limit
    bool overLimit = false;     // a success answer longer than `limit`: not read on
};

long responseCode(CURL* curl) {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
}

// Gives up on an answer that is too long, and its memory with it.
size_t refuseOverLimit(exchange* ex) {
    ex->overLimit = true;
    std::string().swap(ex->res.body);
    return 0;  // curl ends the transfer and closes its connection
}

// "49 MiB", "64 KiB", or bytes.
std::string byteSize(size_t n) {
    if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
    if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
    return std::to_string(n) + " bytes";
}

// The value of a Content-Length header line, or nothing for any other line.
std::optional<uint64_t> contentLength(std::string_view line) {
    constexpr std::string_view name = "content-length:";
    if (line.size() < name.size() || !equalFoldASCII(line.substr(0, name.size()), name)) return std::nullopt;
    std::string_view v = trimSpace(line.substr(name.size()));
    uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc::result_out_of_range) return UINT64_MAX;
    if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
    return n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* ex = static_cast<exchange*>(user);
    std::string_view line(data, size * n);
    // Every response block starts with a status line; the last one is the answer.
    if (line.starts_with("HTTP/")) {
        auto sp = line.find(' ');
        std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
        while (!rest.empty() && (rest.back() == '\r' || rest.back() == '\n' || rest.back() == ' '))
            rest.remove_suffix(1);
        ex->res.statusLine = std::string(rest);
        ex->res.body.clear();
    } else if (auto len = contentLength(line); len && *len > ex->limit && responseCode(ex->curl) < 400) {
        // Announced too long: refused before a byte of it is read.
        return refuseOverLimit(ex);
    }
    return size * n;
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* ex = static_cast<exchange*>(user);
    size_t len = size * n;
    if (responseCode(ex->curl) >= 400) {
        size_t room = errorBodyLimit - std::min(errorBodyLimit, ex->res.body.size());
        ex->res.body.append(data, std::min(room, len));
        if (ex->res.body.size() >= errorBodyLimit) {
            ex->cutOnPurpose = true;
            return 0;  // no need to read the rest of an error answer
        }
        return len;
    }
    // Streamed without a length, or longer than it said.
    if (len > ex->limit - std::min(ex->limit, ex->res.body.size())) return refuseOverLimit(ex);
    ex->res.body.append(data, len);
    return len;
}

// Replaces the ordinary chain verification: the SHA-256 of the leaf
// certificate, or of its public key for a key pin, must equal the pin. Runs
// inside the handshake, so a relay that fails it never receives a byte of the
// request (and no device token leaves the PC).
int checkPin(X509_STORE_CTX* store, void* arg) {
    auto* ex = static_cast<pinCheck*>(arg);
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (!leaf) {
        ex->failure = "relay presented no certificate";
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    int len = i2d_X509(leaf, nullptr);
    std::string der(len > 0 ? static_cast<size_t>(len) : 0, '\0');
    auto* p = reinterpret_cast<unsigned char*>(der.data());
    if (len <= 0 || i2d_X509(leaf, &p) != len) {
        ex->failure = "relay presented no certificate";
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    const bool byKey = ex->pin.form == pinForm::key;
    std::string got = byKey ? keyPinText(der) : certificatePinText(der);
    if (got != (byKey ? std::string(keyPinPrefix) : std::string()) + hexEncode(ex->pin.digest)) {
        ex->failure = std::string(byKey ? "relay public key" : "relay certificate") + " fingerprint mismatch (got " +
                      got + ")";
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

CURLcode onSSLContext(CURL*, void* sslctx, void* user) {
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    // curl turned verification off; turn it back on with our check as the
    // whole of it, so a failed check aborts the handshake.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, checkPin, user);
    // A kept connection is trusted for what its handshake checked; a
    // renegotiation would bring a certificate nobody pinned.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    return CURLE_OK;
}

class curlTransport final : public httpTransport {
public:
    explicit curlTransport(transportOptions opts) : opts_(std::move(opts)) { globalInit(); }

    ~curlTransport() override {
        for (handlePair& p : idle_) dispose(p);
    }

    Result<httpResponse> send(const httpRequest& req) override {
        handlePair pair = take();
        if (!pair.curl || !pair.multi) {
            dispose(pair);
            return fail(Error("cannot create an HTTP handle", errorKind::transport));
        }
        CURL* curl = pair.curl;
        exchange ex;
        ex.curl = curl;
        ex.limit = req.answerLimit;
        char errbuf[CURL_ERROR_SIZE] = {0};

        curl_slist* headers = nullptr;
        for (const auto& [k, v] : req.headers) {
            // "Name;" sends a header with an empty value ("Name:" would remove it).
            std::string line = v.empty() ? k + ";" : k + ": " + v;
            headers = curl_slist_append(headers, line.c_str());
        }
        headers = curl_slist_append(headers, "Expect:");

        curl_easy_setopt(curl, CURLOPT_URL, req.url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.timeout.count()));
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "korvane");
        // A POST states its length even when it carries nothing (the relay's
        // server refuses one without Content-Length with 400).
        const bool post = req.method == "POST";
        if (req.hasBody || post) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body.data());
        }
        if (req.method == "GET") curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        else if (!post) curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());

        if (pair.pin) {
            pair.pin->failure.clear();
            curl_easy_setopt(curl, CURLOPT_PROXY, "");
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, onSSLContext);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, pair.pin.get());
        } else {
#ifdef _WIN32
            curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
#endif
        }

        bool canceled = false;
        CURLcode rc = perform(pair, req.cancel, canceled);
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(headers);

        if (canceled || ex.overLimit || (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && ex.cutOnPurpose))) {
            errorKind kind = rc == CURLE_OPERATION_TIMEDOUT         ? errorKind::timedOut
                             : rc == CURLE_PEER_FAILED_VERIFICATION ? errorKind::certificate
                                                                    : errorKind::transport;
            std::string reason;
            if (canceled) {
                reason = "canceled";
                kind = errorKind::canceled;
            } else if (ex.overLimit) {
                reason = "the answer is longer than the " + byteSize(ex.limit) +
                         " a relay sends for this request; not read further";
                kind = errorKind::transport;
            } else if (pair.pin && !pair.pin->failure.empty()) {
                reason = pair.pin->failure;
                kind = errorKind::certificate;
            } else if (errbuf[0]) {
                reason = errbuf;
            } else {
                reason = curl_easy_strerror(rc);
            }
            // curl words a time-out by the stage it hit ("SSL connection
            // timeout"); say it the same way whatever the stage.
            if (rc == CURLE_OPERATION_TIMEDOUT && reason.find("timed out") == std::string::npos)
                reason = "timed out (" + reason + ")";
            release(std::move(pair), /*reusable=*/false);
            std::string method = req.method;
            method = lowerASCII(method);
            if (!method.empty()) method[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(method[0])));
            return fail(Error(method + " \"" + req.url + "\": " + reason, kind));
        }
        ex.res.status = static_cast<int>(code);
        if (ex.res.statusLine.empty()) ex.res.statusLine = std::to_string(code);
        release(std::move(pair), /*reusable=*/true);
        return std::move(ex.res);
    }

private:
    // Runs the request on the pair's multi handle until it ends, `cancel` is
    // raised (which wakes the wait at once) or its deadline passes.
    static CURLcode perform(const handlePair& p, const std::optional<Context>& cancel, bool& canceled) {
        if (cancel && cancel->done()) {
            canceled = true;
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (curl_multi_add_handle(p.multi, p.curl) != CURLM_OK) return CURLE_FAILED_INIT;
        std::optional<Context::hook> wake;
        if (cancel) wake.emplace(cancel->onCancel([m = p.multi] { curl_multi_wakeup(m); }));
        CURLcode rc = CURLE_OK;
        for (;;) {
            int running = 0;
            if (curl_multi_perform(p.multi, &running) != CURLM_OK) {
                rc = CURLE_FAILED_INIT;
                break;
            }
            if (running == 0) {
                int left = 0;
                rc = CURLE_GOT_NOTHING;
                while (CURLMsg* m = curl_multi_info_read(p.multi, &left))
                    if (m->msg == CURLMSG_DONE && m->easy_handle == p.curl) rc = m->data.result;
                break;
            }
            if (cancel && cancel->done()) {
                canceled = true;
                rc = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            int waitMs = 1000;
            if (auto dl = cancel ? cancel->deadline() : std::nullopt) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*dl - Context::Clock::now()).count();
                waitMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, waitMs));
            }
            curl_multi_poll(p.multi, nullptr, 0, waitMs, nullptr);
        }
        wake.reset();
        // Removing an unfinished transfer closes its connection.
        curl_multi_remove_handle(p.multi, p.curl);
        return rc;
    }

    handlePair take() {
        {
            std::lock_guard lk(mu_);
            if (!idle_.empty()) {
                handlePair p = std::move(idle_.back());
                idle_.pop_back();
                return p;
            }
        }
        handlePair p{curl_multi_init(), curl_easy_init(), nullptr};
        if (opts_.pin) p.pin = std::make_unique<pinCheck>(pinCheck{*opts_.pin, {}});
        return p;
    }

    static void dispose(handlePair& p) {
        if (p.curl) curl_easy_cleanup(p.curl);
        if (p.multi) curl_multi_cleanup(p.multi);
    }

    void release(handlePair p, bool reusable) {
        if (reusable) {
            curl_easy_reset(p.curl);
            std::lock_guard lk(mu_);
            if (idle_.size() < kIdlePairs) {
                idle_.push_back(std::move(p));
                return;
            }
        }
        dispose(p);
    }

    // Kept connections: enough for a busy provider and its client in one
    // process, well under what the relay allows one address.
    static constexpr size_t kIdlePairs = 32;

    transportOptions opts_;
    std::mutex mu_;
    std::vector<handlePair> idle_;
};

}  // namespace

std::shared_ptr<httpTransport> makeCurlTransport(transportOptions opts) {
    return std::make_shared<curlTransport>(std::move(opts));
}

}  // namespace korvane
