// One request to the relay on 127.0.0.1 exactly as written, over a socket and
// OpenSSL of its own: an HTTP library would normalise what these tests send
// on purpose (dot segments, HEAD), and a PROXY header goes in the clear before
// the TLS hello. Every step is bounded by the socket's timeouts.
#pragma once

#include <arpa/inet.h>
#include <signal.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace korvane::test {

struct rawAnswer {
    int status = 0;  // 0: no answer (the relay closed or the handshake failed)
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The value of a header, names compared without regard to case; "" when absent.
    std::string header(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
        return "";
    }
    bool has(const std::string& name) const {
        for (const auto& [k, v] : headers)
            if (strcasecmp(k.c_str(), name.c_str()) == 0) return true;
        return false;
    }
};

// "GET <target>" with `extraHeaders` ("Name: value\r\n" lines) and Connection: close.
inline std::string requestText(const std::string& method, const std::string& target,
                               const std::string& extraHeaders = "", const std::string& body = "") {
    std::string r = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + extraHeaders;
    if (!body.empty()) r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

inline rawAnswer parseAnswer(const std::string& raw) {
    rawAnswer a;
    auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 9, "HTTP/1.1 ") != 0) return a;
    a.status = std::stoi(raw.substr(9, 3));
    size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
        size_t eol = raw.find("\r\n", pos);
        std::string line = raw.substr(pos, eol - pos);
        size_t colon = line.find(':');
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers.emplace_back(line.substr(0, colon), value);
        pos = eol + 2;
    }
    a.body = raw.substr(end + 4);
    return a;
}

// A TLS connection to 127.0.0.1:`port` that first writes `clearPrefix` in the
// clear (a PROXY header), then shakes hands; open() says whether it got that
// far, and it stays open until it goes out of scope. It comes from `source`,
// another loopback address where a test tells clients apart.
class rawTLSConnection {
public:
    explicit rawTLSConnection(int port, const std::string& clearPrefix = "", const char* source = nullptr) {
        // OpenSSL writes the socket with write(): a relay that closed first
        // must fail the call, not end the test program.
        signal(SIGPIPE, SIG_IGN);
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (source) {
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, source, &from.sin_addr);
            if (bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) throw std::runtime_error("bind");
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect");
        ctx_ = SSL_CTX_new(TLS_client_method());
        ssl_ = SSL_new(ctx_);
        // The prefix and the TLS hello leave in one write, as a balancer
        // forwards them: a relay that read past the header would take a piece
        // of the hello with it.
        SSL_set_fd(ssl_, fd_);
        if (!clearPrefix.empty()) {
            BIO* out = BIO_push(BIO_new(BIO_f_buffer()), BIO_new_socket(fd_, BIO_NOCLOSE));
            BIO_write(out, clearPrefix.data(), static_cast<int>(clearPrefix.size()));
            SSL_set0_wbio(ssl_, out);
        }
        open_ = SSL_connect(ssl_) == 1;
        // Requests go out as they are written.
        SSL_set0_wbio(ssl_, BIO_new_socket(fd_, BIO_NOCLOSE));
    }
    ~rawTLSConnection() {
        if (ssl_) SSL_free(ssl_);
        if (ctx_) SSL_CTX_free(ctx_);
        close(fd_);
    }
    rawTLSConnection(const rawTLSConnection&) = delete;
    rawTLSConnection& operator=(const rawTLSConnection&) = delete;

    bool open() const { return open_; }

    // Writes `request` (which asks to close) and reads until the relay closes.
    rawAnswer exchange(const std::string& request) {
        std::string raw;
        if (open_ && SSL_write(ssl_, request.data(), static_cast<int>(request.size())) > 0) {
            char buf[16384];
            int n;
            while ((n = SSL_read(ssl_, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
        }
        return parseAnswer(raw);
    }

private:
    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool open_ = false;
};

inline rawAnswer rawHTTPS(int port, const std::string& request, const std::string& clearPrefix = "") {
    rawTLSConnection c(port, clearPrefix);
    return c.exchange(request);
}

}  // namespace korvane::test
