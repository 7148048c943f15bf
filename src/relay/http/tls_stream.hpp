// The server side of one TLS connection, with OpenSSL reading and writing the
// socket itself. Asio's ssl::stream keeps four 17 KiB record buffers per
// connection for its whole life (a BIO pair and two staging vectors): 70 kB
// for every held long poll, 700 MB at 10,000. Here OpenSSL owns the only
// record buffers and releases them while the connection is idle
// (SSL_MODE_RELEASE_BUFFERS), and a pending read is a readiness wait on the
// socket that holds no buffer at all.
//
// It is an Asio/Beast stream (`async_read_some`, `async_write_some`,
// `get_executor`: the names those concepts require) with a deadline of its
// own: past it the socket is closed and the operation in progress ends with
// beast::error::timeout, as with beast::tcp_stream.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace korvane::relay {

class tlsStream {
public:
    using executor_type = boost::asio::ip::tcp::socket::executor_type;
    using errorCode = boost::system::error_code;

    tlsStream(boost::asio::ip::tcp::socket sock, SSL_CTX* ctx);
    ~tlsStream();
    tlsStream(const tlsStream&) = delete;
    tlsStream& operator=(const tlsStream&) = delete;

    executor_type get_executor() { return sock_.get_executor(); }
    boost::asio::ip::tcp::socket& socket() { return sock_; }

    // The operation in progress and those after it must end by then.
    void expiresAfter(std::chrono::steady_clock::duration d);
    void expiresNever();
    void close();

    template <class Token>
    auto asyncHandshake(Token&& token) {
        return start(handshakeStep{}, std::forward<Token>(token));
    }

    template <class MutableBuffers, class Token>
    auto async_read_some(const MutableBuffers& buffers, Token&& token) {
        boost::asio::mutable_buffer first;
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it)
            if (it->size() > 0) {
                first = *it;
                break;
            }
        return start(readStep{first}, std::forward<Token>(token));
    }

    // Small pieces (an answer's header lines, then its body) go out as one
    // record rather than one each; the copy lives only while it is written.
    template <class ConstBuffers, class Token>
    auto async_write_some(const ConstBuffers& buffers, Token&& token) {
        size_t n = std::min(boost::asio::buffer_size(buffers), kWriteChunk);
        auto copy = std::make_shared<std::string>(n, '\0');
        boost::asio::buffer_copy(boost::asio::buffer(copy->data(), n), buffers);
        return start(writeStep{std::move(copy)}, std::forward<Token>(token));
    }

private:
    // What one attempt at OpenSSL asks for.
    enum class next { done, wantRead, wantWrite };
    static constexpr size_t kWriteChunk = 16 * 1024;

    struct handshakeStep {
        next operator()(tlsStream& s, errorCode& ec, size_t& n) const { return s.tryHandshake(ec, n); }
    };
    struct readStep {
        boost::asio::mutable_buffer buf;
        next operator()(tlsStream& s, errorCode& ec, size_t& n) const { return s.tryRead(buf, ec, n); }
    };
    struct writeStep {
        // Shared so that moving the operation leaves the bytes where
        // OpenSSL was first given them.
        std::shared_ptr<std::string> bytes;
        next operator()(tlsStream& s, errorCode& ec, size_t& n) const {
            return s.tryWrite(bytes->data(), bytes->size(), ec, n);
        }
    };

    // Tries the step, waits for the socket to be ready when OpenSSL asks
    // for it, and tries again. The result is posted, so it is never handed
    // over inside the call that asked for it (Beast's loops would recurse).
    template <class Step>
    struct op {
        op(tlsStream& owner, Step what) : s(owner), step(std::move(what)) {}
        tlsStream& s;
        Step step;
        bool finished = false;
        errorCode result;
        size_t bytes = 0;

        template <class Self>
        void operator()(Self& self, errorCode waited = {}) {
            if (finished) return self.complete(result, bytes);
            if (waited) return self.complete(s.failure(waited), 0);
            next what = step(s, result, bytes);
            if (what == next::done) {
                finished = true;
                return boost::asio::post(s.get_executor(), std::move(self));
            }
            s.sock_.async_wait(what == next::wantRead ? boost::asio::ip::tcp::socket::wait_read
                                                      : boost::asio::ip::tcp::socket::wait_write,
                               std::move(self));
        }
    };

    template <class Step, class Token>
    auto start(Step step, Token&& token) {
        return boost::asio::async_compose<Token, void(errorCode, size_t)>(op<Step>(*this, std::move(step)), token,
                                                                          sock_);
    }

    next tryHandshake(errorCode& ec, size_t& n);
    next tryRead(boost::asio::mutable_buffer buf, errorCode& ec, size_t& n);
    next tryWrite(const char* data, size_t size, errorCode& ec, size_t& n);
    // The outcome of an OpenSSL call that returned `ok` (1 or more is success).
    next outcome(int ok, errorCode& ec);
    // A wait that failed: the deadline's doing, or the socket closed.
    errorCode failure(errorCode waited) const;

    boost::asio::ip::tcp::socket sock_;
    SSL* ssl_ = nullptr;
    boost::asio::steady_timer deadline_;
    // A deadline that already fired and was then moved must not close the
    // socket: its handler checks the generation it was armed with, and the
    // token, whether the stream still exists.
    uint64_t deadlineGeneration_ = 0;
    std::shared_ptr<char> alive_ = std::make_shared<char>();
    bool timedOut_ = false;
};

}  // namespace korvane::relay
