#include "app/web_limits.hpp"

#include <algorithm>
#include <chrono>
#include <string>

namespace korvane {
namespace {

thread_local connectionLimits* currentConnection = nullptr;

// Reads through the connection's budget. A head that runs past it is answered
// 431 here and the connection closed: the library would otherwise grow one
// line or one header table without end.
class budgetStream final : public httplib::Stream {
public:
    budgetStream(httplib::Stream& in, connectionLimits& lim) : in_(in), lim_(lim) {}

    bool is_readable() const override { return in_.is_readable(); }
    bool is_writable() const override { return in_.is_writable(); }
    void get_remote_ip_and_port(std::string& ip, int& port) const override { in_.get_remote_ip_and_port(ip, port); }
    void get_local_ip_and_port(std::string& ip, int& port) const override { in_.get_local_ip_and_port(ip, port); }
    socket_t socket() const override { return in_.socket(); }

    ssize_t read(char* ptr, size_t size) override {
        if (lim_.budget == 0) {
            refuse(lim_.inBody ? "413 Payload Too Large" : "431 Request Header Fields Too Large",
                   lim_.inBody ? "request body too large" : "request headers too large");
            return -1;
        }
        ssize_t n = in_.read(ptr, std::min(size, lim_.budget));
        if (n > 0) lim_.budget -= static_cast<size_t>(n);
        return n;
    }

    ssize_t write(const char* ptr, size_t size) override {
        // After the stream's own answer, the library's answer to the failed
        // read is dropped.
        if (lim_.answered) return static_cast<ssize_t>(size);
        return in_.write(ptr, size);
    }

private:
    void refuse(const char* status, const std::string& text) {
        lim_.close = true;
        if (lim_.answered) return;
        lim_.answered = true;
        std::string body = text + "\n";
        std::string out = std::string("HTTP/1.1 ") + status +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Content-Type-Options: nosniff\r\n"
                          "Connection: close\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body;
        in_.write(out.data(), out.size());
    }

    httplib::Stream& in_;
    connectionLimits& lim_;
};

// Half-closes, then reads what the peer still sends (briefly, and only up to
// a bound) before closing: a socket closed with unread bytes is reset, and
// the peer could lose the answer it has not read yet. Nothing read here is
// ever parsed.
void lingerAndClose(socket_t sock) {
#ifdef _WIN32
    ::shutdown(sock, SD_SEND);
#else
    ::shutdown(sock, SHUT_WR);
#endif
    char buf[16384];
    size_t drained = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (drained < kBodyLimit) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        if (httplib::detail::select_read(sock, 0, static_cast<time_t>(left.count())) <= 0) break;
        auto n = ::recv(sock, buf, sizeof buf, 0);
        if (n <= 0) break;
        drained += static_cast<size_t>(n);
    }
    httplib::detail::close_socket(sock);
}

}  // namespace

connectionLimits* localConnection() { return currentConnection; }

bool localServer::process_and_close_socket(socket_t sock) {
    connectionLimits lim;
    currentConnection = &lim;
    bool ret = httplib::detail::process_server_socket(
        svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
        write_timeout_sec_, write_timeout_usec_,
        [&](httplib::Stream& strm, bool closeConnection, bool& connectionClosed) {
            lim = connectionLimits{kHeadLimit};
            budgetStream limited(strm, lim);
            bool ok = process_request(limited, closeConnection, connectionClosed, nullptr);
            if (lim.close) connectionClosed = true;
            return ok && !lim.answered;
        });
    currentConnection = nullptr;
    lingerAndClose(sock);
    return ret;
}

}  // namespace korvane
