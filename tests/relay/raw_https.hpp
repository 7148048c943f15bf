// One request to the relay on 127.0.0.1 exactly as written, over a socket and
// OpenSSL of its own: an HTTP library would normalise what these tests send
// on purpose (dot segments, HEAD), and a PROXY header goes in the clear before
// the TLS hello. Every step is bounded by the socket's timeouts.
#pragma once

#include <arpa/inet.h>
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

// Connects to 127.0.0.1:`port` (from 127.0.0.1), writes `clearPrefix` in the
// clear, then `request` over TLS, and reads until the relay closes.
inline rawAnswer rawHTTPS(int port, const std::string& request, const std::string& clearPrefix = "") {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        throw std::runtime_error("connect");
    }
    if (!clearPrefix.empty() && send(fd, clearPrefix.data(), clearPrefix.size(), MSG_NOSIGNAL) < 0) {
        close(fd);
        return {};
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    std::string raw;
    if (SSL_connect(ssl) == 1 && SSL_write(ssl, request.data(), static_cast<int>(request.size())) > 0) {
        char buf[16384];
        int n;
        while ((n = SSL_read(ssl, buf, sizeof buf)) > 0) raw.append(buf, static_cast<size_t>(n));
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    close(fd);
    return parseAnswer(raw);
}

}  // namespace korvane::test
