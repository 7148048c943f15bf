// Many client sockets against the relay on 127.0.0.1, driven by one thread of
// their own: idle TCP connections that never start TLS, connections that send
// one byte of a TLS hello every second, TLS connections that go idle after the
// handshake, and held long polls. Connections are opened a few hundred at a
// time, as a listen backlog takes them without dropping attempts.
#pragma once

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <thread>

namespace korvane::test {

// Raises this process's open-file limit to its hard limit; the new limit.
inline rlim_t raiseFileLimit() {
    rlimit r{};
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
    return r.rlim_cur;
}

class socketCrowd {
public:
    enum class kind { tcpIdle, tlsTrickle, tlsIdle, longPoll };

    // `request` is what a long poll sends after its handshake. Sockets come
    // from 127.0.0.`firstSource` onwards, `perSource` from each address.
    explicit socketCrowd(int port, std::string request = "", int firstSource = 1, size_t perSource = SIZE_MAX)
        : port_(port),
          request_(std::move(request)),
          firstSource_(firstSource),
          perSource_(perSource),
          work_(io_.get_executor()) {
        tls_.set_verify_mode(boost::asio::ssl::verify_none);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~socketCrowd() {
        boost::asio::post(io_, [this] {
            stopping_ = true;
            for (auto& c : live_) c->close();
        });
        work_.reset();
        io_.stop();
        thread_.join();
    }
    socketCrowd(const socketCrowd&) = delete;
    socketCrowd& operator=(const socketCrowd&) = delete;

    void add(kind k, size_t n) {
        boost::asio::post(io_, [this, k, n] {
            for (size_t i = 0; i < n; ++i) queued_.push_back(k);
            pump();
        });
    }

    // Sockets that reached their waiting state: connected (tcpIdle,
    // tlsTrickle), through the handshake (tlsIdle), request sent (longPoll).
    size_t ready() const { return ready_; }
    // Answers to long polls (each is asked again at once).
    size_t answered() const { return answered_; }
    // Connections the relay closed or refused, or that could not connect.
    size_t ended() const { return ended_; }
    size_t started() const { return started_; }

    // Waits until `pred` holds or `bound` passes; whether it held.
    template <class Pred>
    bool waitFor(Pred pred, std::chrono::milliseconds bound) const {
        auto until = std::chrono::steady_clock::now() + bound;
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    using sslStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

    struct conn : std::enable_shared_from_this<conn> {
        conn(socketCrowd& o, kind k) : owner(o), what(k), stream(o.io_, o.tls_), timer(o.io_) {}
        socketCrowd& owner;
        kind what;
        sslStream stream;
        boost::asio::steady_timer timer;
        char buf[4096];
        size_t trickled = 0;
        bool counted = false;  // still counted against the in-flight window
        bool done = false;

        auto& tcp() { return stream.next_layer(); }
        void close() {
            boost::system::error_code ec;
            timer.cancel();
            tcp().close(ec);
        }
        void start(size_t n) {
            boost::system::error_code ec;
            std::string from = "127.0.0." + std::to_string(owner.firstSource_ + n / owner.perSource_);
            tcp().open(boost::asio::ip::tcp::v4(), ec);
            tcp().bind({boost::asio::ip::make_address(from), 0}, ec);
            boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(owner.port_));
            tcp().async_connect(ep, [self = shared_from_this()](boost::system::error_code ec) {
                if (ec) return self->end();
                self->connected();
            });
        }
        void connected() {
            switch (what) {
            case kind::tcpIdle: return reachReady(), watch();
            case kind::tlsTrickle: return reachReady(), trickle(), watch();
            case kind::tlsIdle:
            case kind::longPoll:
                stream.async_handshake(sslStream::client, [self = shared_from_this()](boost::system::error_code ec) {
                    if (ec) return self->end();
                    if (self->what == kind::tlsIdle) return self->reachReady(), self->watchTLS();
                    boost::asio::async_write(self->stream, boost::asio::buffer(self->owner.request_),
                                             [self](boost::system::error_code ec, size_t) {
                                                 if (ec) return self->end();
                                                 self->reachReady();
                                                 self->watchTLS();
                                             });
                });
            }
        }
        // The start of a TLS record of a client hello, then bytes that never complete it.
        void trickle() {
            static const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
            unsigned char b = trickled < sizeof hello ? hello[trickled] : 0x00;
            ++trickled;
            auto data = std::make_shared<unsigned char>(b);
            boost::asio::async_write(tcp(), boost::asio::buffer(data.get(), 1),
                                     [self = shared_from_this(), data](boost::system::error_code ec, size_t) {
                                         if (ec) return self->end();
                                         self->timer.expires_after(std::chrono::seconds(1));
                                         self->timer.async_wait([self](boost::system::error_code ec) {
                                             if (!ec && !self->done) self->trickle();
                                         });
                                     });
        }
        // Plain TCP: any read end (EOF, reset) means the relay let it go.
        void watch() {
            tcp().async_read_some(boost::asio::buffer(buf),
                                  [self = shared_from_this()](boost::system::error_code ec, size_t) {
                                      if (ec) return self->end();
                                      self->watch();
                                  });
        }
        void watchTLS() {
            stream.async_read_some(
                boost::asio::buffer(buf), [self = shared_from_this()](boost::system::error_code ec, size_t n) {
                    if (!ec && n > 0 && self->what == kind::longPoll) {
                        // Answered: poll again on the same connection, as an agent does.
                        ++self->owner.answered_;
                        return boost::asio::async_write(self->stream, boost::asio::buffer(self->owner.request_),
                                                        [self](boost::system::error_code ec, size_t) {
                                                            if (ec) return self->end();
                                                            self->watchTLS();
                                                        });
                    }
                    if (ec) return self->end();
                    self->watchTLS();
                });
        }
        void reachReady() {
            ++owner.ready_;
            release();
        }
        void release() {
            if (!counted) return;
            counted = false;
            --owner.pending_;
            owner.pump();
        }
        void end() {
            if (done) return;
            done = true;
            ++owner.ended_;
            release();
            close();
        }
    };

    void pump() {
        while (!stopping_ && pending_ < inFlight_ && !queued_.empty()) {
            auto c = std::make_shared<conn>(*this, queued_.front());
            queued_.pop_front();
            c->counted = true;
            ++pending_;
            ++started_;
            live_.push_back(c);
            c->start(started_ - 1);
        }
    }

    int port_;
    std::string request_;
    int firstSource_;
    size_t perSource_;
    size_t inFlight_ = 200;
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_{boost::asio::ssl::context::tls_client};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::deque<kind> queued_;
    std::list<std::shared_ptr<conn>> live_;
    size_t pending_ = 0;
    bool stopping_ = false;
    std::atomic<size_t> ready_{0}, answered_{0}, ended_{0}, started_{0};
};

}  // namespace korvane::test
