#include "relay/http/tls_stream.hpp"

#include <openssl/err.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>

#include <cerrno>
#include <climits>
#include <stdexcept>

namespace korvane::relay {

namespace net = boost::asio;

tlsStream::tlsStream(net::ip::tcp::socket sock, SSL_CTX* ctx)
    : sock_(std::move(sock)), ssl_(SSL_new(ctx)), deadline_(sock_.get_executor()) {
    if (!ssl_) throw std::bad_alloc();
    errorCode ignored;
    sock_.non_blocking(true, ignored);
    // The descriptor stays the socket's: OpenSSL's BIO does not close it.
    SSL_set_fd(ssl_, static_cast<int>(sock_.native_handle()));
    SSL_set_accept_state(ssl_);
    // A write that waited is tried again from a moved operation, and a
    // large answer goes out a record at a time. An idle connection (a held
    // poll) keeps no record buffers.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
}

tlsStream::~tlsStream() { SSL_free(ssl_); }

void tlsStream::expiresAfter(std::chrono::steady_clock::duration d) {
    uint64_t generation = ++deadlineGeneration_;
    deadline_.expires_after(d);
    deadline_.async_wait([this, generation, alive = std::weak_ptr<char>(alive_)](errorCode ec) {
        if (ec || alive.expired() || generation != deadlineGeneration_) return;
        timedOut_ = true;
        errorCode ignored;
        sock_.close(ignored);
    });
}

void tlsStream::expiresNever() {
    ++deadlineGeneration_;
    deadline_.cancel();
}

void tlsStream::close() {
    ++deadlineGeneration_;
    deadline_.cancel();
    errorCode ignored;
    sock_.close(ignored);
}

tlsStream::errorCode tlsStream::failure(errorCode waited) const {
    return timedOut_ ? errorCode(boost::beast::error::timeout) : waited;
}

tlsStream::next tlsStream::tryHandshake(errorCode& ec, size_t& n) {
    n = 0;
    // A closed socket's number may already belong to another connection.
    if (!sock_.is_open()) return ec = failure(net::error::bad_descriptor), next::done;
    ERR_clear_error();
    return outcome(SSL_do_handshake(ssl_), ec);
}

tlsStream::next tlsStream::tryRead(net::mutable_buffer buf, errorCode& ec, size_t& n) {
    n = 0;
    if (!sock_.is_open()) return ec = failure(net::error::bad_descriptor), next::done;
    if (buf.size() == 0) return ec = {}, next::done;
    ERR_clear_error();
    next what = outcome(SSL_read_ex(ssl_, buf.data(), buf.size(), &n), ec);
    if (what != next::done || ec) n = 0;
    return what;
}

tlsStream::next tlsStream::tryWrite(const char* data, size_t size, errorCode& ec, size_t& n) {
    n = 0;
    if (!sock_.is_open()) return ec = failure(net::error::bad_descriptor), next::done;
    if (size == 0) return ec = {}, next::done;
    ERR_clear_error();
    next what = outcome(SSL_write_ex(ssl_, data, size, &n), ec);
    if (what != next::done || ec) n = 0;
    return what;
}

// The same reading of OpenSSL's results as Asio's own TLS stream: a clean
// close_notify is the end of the stream, a peer that just went away is a
// truncated stream.
tlsStream::next tlsStream::outcome(int ok, errorCode& ec) {
    ec = {};
    if (ok > 0) return next::done;
    int sysErrno = errno;
    switch (SSL_get_error(ssl_, ok)) {
    case SSL_ERROR_WANT_READ: return next::wantRead;
    case SSL_ERROR_WANT_WRITE: return next::wantWrite;
    case SSL_ERROR_ZERO_RETURN: ec = net::error::eof; return next::done;
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        ec = sysErrno != 0 ? errorCode(sysErrno, boost::system::system_category())
                           : errorCode(net::ssl::error::stream_truncated);
        return next::done;
    default: {
        unsigned long e = ERR_peek_last_error();
        ERR_clear_error();
        if (ERR_GET_LIB(e) == ERR_LIB_SSL && ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
            ec = net::ssl::error::stream_truncated;
        else ec = errorCode(static_cast<int>(e), net::error::get_ssl_category());
        return next::done;
    }
    }
}

}  // namespace korvane::relay
