#include "relay/http/connection.hpp"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdint>
#include <limits>
#include <optional>

#include "relay/http/proxy_header.hpp"
#include "relay/http/tls_stream.hpp"

namespace korvane::relay {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using errorCode = boost::system::error_code;

namespace {

// Headers are capped far below this; a body streams through it into its string.
constexpr size_t kReadBufferBytes = 64 * 1024;
// What is dropped after a refusal is read this much at a time.
constexpr size_t kDrainBytes = 4096;
// The largest body a route that never waits parses on the connection's thread.
constexpr size_t kInlineBodyBytes = 64 * 1024;

}  // namespace

class connection : public std::enable_shared_from_this<connection> {
public:
    connection(net::ip::tcp::socket sock, std::unique_ptr<connectionGate::pass> pass, connectionShared& shared)
        : shared_(shared),
          limits_(shared.limits),
          pass_(std::move(pass)),
          stream_(std::move(sock), shared.tls.native_handle()),
          idleTimer_(stream_.get_executor()),
          buffer_(kReadBufferBytes) {
        errorCode ec;
        auto ep = stream_.socket().remote_endpoint(ec);
        if (!ec) remote_ = ep.address().to_string();
    }

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            // One deadline for the PROXY header, the handshake and the first request's headers.
            self->stream_.expiresAfter(self->limits_.handshakeAndHeaders);
            if (self->shared_.proxyProtocol) return self->awaitProxyHeader();
            self->handshake();
        });
    }

    void closeIfIdle() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (self->phase_ == phase::handshake || self->phase_ == phase::idle) self->closeNow();
        });
    }

private:
    enum class phase { handshake, idle, reading, serving, writing, closing };

    // The header comes in the clear before the TLS hello and is taken byte
    // for byte: what the socket holds is looked at (MSG_PEEK) and only the
    // header's own bytes are read, so OpenSSL finds the hello where it
    // begins. Bytes looked at that do not end the header are all of it, and
    // are read at once, so each wait is for bytes not yet seen.
    void awaitProxyHeader() {
        stream_.socket().async_wait(net::ip::tcp::socket::wait_read, [self = shared_from_this()](errorCode ec) {
            if (ec) return self->closeNow();
            self->peekProxyHeader();
        });
    }

    void peekProxyHeader() {
        auto& sock = stream_.socket();
        const size_t have = proxyBytes_.size();
        const size_t wanted = readProxyHeader(proxyBytes_).wanted;
        proxyBytes_.resize(have + wanted);
        errorCode ec;
        size_t n = sock.receive(net::buffer(proxyBytes_.data() + have, wanted), net::socket_base::message_peek, ec);
        proxyBytes_.resize(have + (ec ? 0 : n));
        if (ec == net::error::would_block || ec == net::error::try_again) return awaitProxyHeader();
        if (ec || n == 0) return closeNow();
        auto head = readProxyHeader(proxyBytes_);
        if (head.result == proxyHeader::state::invalid) {
            shared_.refusals.note(shared_.log, remote_, head.why);
            return closeNow();
        }
        const size_t take = head.result == proxyHeader::state::complete ? head.length - have : n;
        std::string taken(take, '\0');
        if (net::read(sock, net::buffer(taken), ec) != take || ec) return closeNow();
        proxyBytes_.resize(have + take);
        if (head.result == proxyHeader::state::partial) return awaitProxyHeader();
        proxyBytes_ = std::string();
        if (!head.source.empty()) remote_ = head.source;
        if (auto why = pass_->place(remote_); why != connectionGate::verdict::admitted) {
            shared_.refusals.note(shared_.log, remote_, refusalReason(why));
            return closeNow();
        }
        handshake();
    }

    void handshake() {
        phase_ = phase::handshake;
        stream_.asyncHandshake([self = shared_from_this()](errorCode ec, size_t) {
            if (ec) return self->closeNow();
            self->readHeader(false);
        });
    }

    // The headers of a request; the first one's deadline started with the handshake.
    void readHeader(bool newDeadline) {
        phase_ = phase::reading;
        idleTimer_.cancel();
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(limits_.headerBytes));
        // The route's limit is set once the headers name the route.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        if (newDeadline) stream_.expiresAfter(limits_.headers);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](errorCode ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(errorCode ec) {
        if (ec) {
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
                return refuse(431, reasonText(431));
            const bool malformed = ec.category() == make_error_code(http::error::bad_target).category() &&
                                   ec != http::error::end_of_stream && ec != http::error::partial_message;
            if (malformed) return refuse(400, reasonText(400));
            return closeNow();  // gone, or out of time
        }

        auto& h = parser_->get();
        req_ = httpRequest{};
        req_.start = std::chrono::steady_clock::now();
        req_.method = std::string(h.method_string());
        req_.target = std::string(h.target());
        auto q = req_.target.find('?');
        req_.path = req_.target.substr(0, q);
        if (q != std::string::npos) req_.query = req_.target.substr(q + 1);
        req_.remoteAddr = remote_;
        for (const auto& f : h) {
            if (req_.headers.size() >= limits_.headerCount) return refuse(431, reasonText(431));
            req_.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        }
        if (req_.target.size() > limits_.targetBytes) return refuse(414, reasonText(414));
        keepAlive_ = h.keep_alive();
        auto route = shared_.handler.traits(req_.method, req_.path);
        if (!route) return refuse(404, reasonText(404));
        routeWaits_ = route->waits;
        // An announced length beyond the limit is refused before any of the body is read.
        if (auto len = parser_->content_length(); len && *len > route->bodyLimit) return refuse(413, reasonText(413));
        parser_->body_limit(route->bodyLimit);
        stream_.expiresAfter(limits_.body);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](errorCode ec, size_t) { self->onBody(ec); });
    }

    void onBody(errorCode ec) {
        if (ec == http::error::body_limit) return refuse(413, reasonText(413));
        if (ec == beast::error::timeout || ec == net::error::eof || ec == net::ssl::error::stream_truncated ||
            ec == net::error::connection_reset || ec == net::error::operation_aborted)
            return closeNow();
        if (ec) return refuse(400, "request body could not be read");
        req_.body = std::move(parser_->get().body());
        parser_.reset();
        // Reading grows the buffer to tens of kilobytes; a held poll keeps
        // only what its watch needs, which is most of its memory at 10,000 polls.
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
        dispatch();
    }

    void dispatch() {
        phase_ = phase::serving;
        ++shared_.inFlight;
        answered_ = false;
        stream_.expiresNever();  // a held poll keeps its own deadline
        bytesIn_ = req_.body.size();
        httpRequest req = std::move(req_);
        req_ = httpRequest{req.method, req.target, req.path, req.query, req.remoteAddr, {}, {}, {}, req.start};
        watch();
        auto serve = [self = shared_from_this(), req = std::move(req)]() mutable {
            self->shared_.handler.serve(std::move(req), [self](httpResponse res) {
                net::post(self->stream_.get_executor(),
                          [self, res = std::move(res)]() mutable { self->answer(std::move(res)); });
            });
        };
        // A route that never waits runs here: two thread hops fewer per
        // request. A large body is parsed on the workers all the same, so
        // that no client holds this thread's other connections up for long.
        if (!routeWaits_ && bytesIn_ <= kInlineBodyBytes) return serve();
        net::post(shared_.workers, std::move(serve));
    }

    // Reads on while a request is served: the client going away (a dropped
    // poll) is noticed at once, and the start of its next request is kept.
    // It reads one byte, so a held poll lends no buffer to the wait; the
    // parser reads the rest of that request, which OpenSSL already holds.
    void watch() {
        if (buffer_.size() >= buffer_.max_size() || watching_ || peerGone_) return;
        watching_ = true;
        stream_.async_read_some(net::buffer(&watchByte_, 1), [self = shared_from_this()](errorCode ec, size_t n) {
            self->watching_ = false;
            if (ec) self->peerGone_ = true;
            else self->buffer_.commit(net::buffer_copy(self->buffer_.prepare(n), net::buffer(&self->watchByte_, n)));
            if (self->phase_ == phase::closing) return;
            if (self->phase_ == phase::idle) {
                if (self->peerGone_) return self->closeNow();
                self->readHeader(true);
            }
        });
    }

    void answer(httpResponse res) {
        if (answered_) return;
        answered_ = true;
        --shared_.inFlight;
        if (phase_ == phase::closing) return;
        if (peerGone_) {
            if (res.undelivered) res.undelivered();
            shared_.log.request(req_, res, bytesIn_, 0);
            return closeNow();
        }
        write(std::move(res));
    }

    void refuse(int status, const std::string& text) {
        bytesIn_ = 0;
        httpResponse res;
        answerText(res, status, text);
        write(std::move(res));
    }

    void write(httpResponse res) {
        phase_ = phase::writing;
        const bool close = res.close || !keepAlive_ || shared_.stopping;
        msg_.emplace(static_cast<http::status>(res.status), 11);
        // On every answer: nothing of the API may be kept by a cache on the
        // way or on disk (tokens, jobs), unless the route says otherwise for
        // what holds no secret (the web client's files), and a browser sent
        // here once keeps to HTTPS (the relay serves nothing else, and no
        // subdomain is the relay's to speak for). Answers are never
        // compressed: a compressed answer's length tells how much of it
        // repeats what the request carried, and answers hold secrets (BREACH).
        if (!res.contentType.empty()) msg_->set(http::field::content_type, res.contentType);
        for (const auto& [k, v] : res.headers) msg_->set(k, v);
        if (msg_->find(http::field::cache_control) == msg_->end()) msg_->set(http::field::cache_control, "no-store");
        msg_->set(http::field::strict_transport_security, "max-age=63072000");
        msg_->keep_alive(!close);
        // A 304 has no body and says no length; HEAD gets the length of
        // what GET would send, without it.
        if (res.status != 304) {
            msg_->body() = std::move(res.body);
            msg_->prepare_payload();
            if (req_.method == "HEAD") {
                const size_t length = msg_->body().size();
                msg_->body().clear();
                msg_->content_length(length);
            }
        }
        res.body.clear();
        stream_.expiresAfter(limits_.write);
        http::async_write(stream_, *msg_,
                          [self = shared_from_this(), close, res = std::move(res)](errorCode ec, size_t) mutable {
                              self->written(ec, close, std::move(res));
                          });
    }

    void written(errorCode ec, bool close, httpResponse res) {
        size_t out = msg_ ? msg_->body().size() : 0;
        msg_.reset();
        shared_.log.request(req_, res, bytesIn_, out);
        if (ec) {
            if (res.undelivered) res.undelivered();
            return closeNow();
        }
        if (close || peerGone_) return lingerClose();
        phase_ = phase::idle;
        stream_.expiresNever();
        idleTimer_.expires_after(limits_.idle);
        idleTimer_.async_wait([self = shared_from_this()](errorCode ec) {
            if (!ec && self->phase_ == phase::idle) self->closeNow();
        });
        if (buffer_.size() > 0) return readHeader(true);
        watch();
    }

    // Drops what the client still sends for a moment, without parsing any
    // of it, so that it reads the answer rather than a reset.
    void lingerClose() {
        phase_ = phase::closing;
        idleTimer_.cancel();
        errorCode ignored;
        stream_.socket().shutdown(net::ip::tcp::socket::shutdown_send, ignored);
        stream_.expiresAfter(limits_.drain);
        drainBuf_ = std::make_unique<char[]>(kDrainBytes);
        drain();
    }

    void drain() {
        stream_.socket().async_read_some(net::buffer(drainBuf_.get(), kDrainBytes),
                                         [self = shared_from_this()](errorCode ec, size_t n) {
                                             self->drained_ += n;
                                             if (ec || self->drained_ > self->limits_.drainBytes)
                                                 return self->closeNow();
                                             self->drain();
                                         });
    }

    void closeNow() {
        phase_ = phase::closing;
        idleTimer_.cancel();
        stream_.close();
    }

    connectionShared& shared_;
    const serverLimits& limits_;
    std::unique_ptr<connectionGate::pass> pass_;
    tlsStream stream_;
    net::steady_timer idleTimer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> msg_;
    std::unique_ptr<char[]> drainBuf_;
    std::string remote_;
    std::string proxyBytes_;  // of the PROXY header, while it is read
    httpRequest req_;
    phase phase_ = phase::handshake;
    size_t bytesIn_ = 0;
    size_t drained_ = 0;
    char watchByte_ = 0;
    bool keepAlive_ = true;
    bool routeWaits_ = true;
    bool watching_ = false;
    bool peerGone_ = false;
    bool answered_ = true;
};

std::weak_ptr<connection> startConnection(net::ip::tcp::socket sock, std::unique_ptr<connectionGate::pass> pass,
                                          connectionShared& shared) {
    auto c = std::make_shared<connection>(std::move(sock), std::move(pass), shared);
    c->start();
    return c;
}

void closeIfIdle(const std::weak_ptr<connection>& c) {
    if (auto s = c.lock()) s->closeIfIdle();
}

}  // namespace korvane::relay
