#include "web/limits.hpp"

#include "web/connection_queue.hpp"

#include <algorithm>
#include <iterator>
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
        // Checked between reads, each of which waits for the library's read
        // timeout at the most: a peer that sends a byte now and then is ended
        // soon after its deadline.
        if (std::chrono::steady_clock::now() >= lim_.deadline) {
            refuse("408 Request Timeout", lim_.inBody ? "request body too slow" : "request head too slow");
            return -1;
        }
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

// A connection that gets no thread: answered without waiting (a send that
// would block is dropped) and closed.
void answerBusy(socket_t sock) {
    static constexpr std::string_view busy =
        "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: 32\r\n\r\ntoo many connections, try again\n";
#ifdef _WIN32
    u_long nonBlocking = 1;
    ioctlsocket(sock, FIONBIO, &nonBlocking);
    ::send(sock, busy.data(), static_cast<int>(busy.size()), 0);
#else
    ::send(sock, busy.data(), busy.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
#endif
    httplib::detail::close_socket(sock);
}

thread_local bool refusingHere = false;

void shutdownBoth(socket_t sock) {
#ifdef _WIN32
    ::shutdown(sock, SD_BOTH);
#else
    ::shutdown(sock, SHUT_RDWR);
#endif
}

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

void startBody(connectionLimits& conn, size_t budget) {
    conn.inBody = true;
    conn.budget = budget;
    conn.deadline = std::chrono::steady_clock::now() + conn.bodyTime;
    if (conn.atWork) conn.atWork();
}

connectionBook::slot connectionBook::add(socket_t sock, std::string peer) {
    std::lock_guard lk(mu_);
    entries_.push_back(entry{sock, peer, true});
    slot s = std::prev(entries_.end());
    giveWay(peer);
    return s;
}

void connectionBook::park(slot s, bool parked) {
    std::lock_guard lk(mu_);
    if (s->gone) return;
    s->parked = parked;
    if (!parked) return;
    entries_.splice(entries_.end(), entries_, s);
    giveWay(s->peer);
}

void connectionBook::remove(slot s) {
    std::lock_guard lk(mu_);
    entries_.erase(s);
}

size_t connectionBook::parked() const {
    std::lock_guard lk(mu_);
    return static_cast<size_t>(std::count_if(entries_.begin(), entries_.end(), [](const entry& e) { return e.parked; }));
}

// Under the lock: an entry is removed before its socket is closed, so the
// socket shut down here is still the connection's own.
void connectionBook::giveWay(const std::string& peer) {
    size_t all = 0, ofPeer = 0;
    for (const auto& e : entries_) {
        if (!e.parked) continue;
        ++all;
        if (e.peer == peer) ++ofPeer;
    }
    for (auto& e : entries_) {
        if (all <= limits_.maxParked && ofPeer <= limits_.maxParkedPerPeer) break;
        if (!e.parked) continue;
        const bool samePeer = e.peer == peer;
        if (all <= limits_.maxParked && !samePeer) continue;
        // Its thread sees the end of the stream at once and ends.
        e.parked = false;
        e.gone = true;
        shutdownBoth(e.sock);
        --all;
        if (samePeer) --ofPeer;
    }
}

localServer::localServer(const webLimits& limits) : limits_(limits), book_(limits) {
    new_task_queue = [this] { return new connectionQueue(limits_.maxConnections, refuseBusy); };
}

void localServer::refuseBusy(std::function<void()> serve) {
    refusingHere = true;
    serve();
    refusingHere = false;
}

bool localServer::process_and_close_socket(socket_t sock) {
    if (refusingHere) {
        answerBusy(sock);
        return false;
    }
    std::string peer;
    int peerPort = 0;
    httplib::detail::get_remote_ip_and_port(sock, peer, peerPort);
    connectionBook::slot slot = book_.add(sock, peer);
    connectionLimits lim;
    currentConnection = &lim;
    bool ret = httplib::detail::process_server_socket(
        svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_,
        write_timeout_sec_, write_timeout_usec_,
        [&](httplib::Stream& strm, bool closeConnection, bool& connectionClosed) {
            lim = connectionLimits{kHeadLimit};
            lim.deadline = std::chrono::steady_clock::now() + limits_.headDeadline;
            lim.bodyTime = limits_.bodyDeadline;
            lim.atWork = [&] { book_.park(slot, false); };
            budgetStream limited(strm, lim);
            bool ok = process_request(limited, closeConnection, connectionClosed, nullptr);
            if (lim.close) connectionClosed = true;
            // Idle until the next request: parked again.
            book_.park(slot, true);
            return ok && !lim.answered;
        });
    currentConnection = nullptr;
    book_.remove(slot);
    lingerAndClose(sock);
    return ret;
}

}  // namespace korvane
