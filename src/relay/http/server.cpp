#include "relay/http/server.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

namespace korvane::relay {

namespace net = boost::asio;
using tcp = net::ip::tcp;

httpServer::httpServer(net::io_context& ioc, connectionShared& shared, connectionGate& gate, accessLog& log)
    : ioc_(ioc),
      shared_(shared),
      gate_(gate),
      log_(log),
      acceptor_(net::make_strand(ioc)),
      retry_(acceptor_.get_executor()) {}

Status httpServer::listen(const std::string& host, int port, int backlog) {
    boost::system::error_code ec;
    auto addr = net::ip::make_address(host, ec);
    if (ec) return fail("invalid listen address " + host);
    tcp::endpoint ep(addr, static_cast<unsigned short>(port));
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    // Pinned clients open a connection per request; a burst from a few
    // devices must not overflow the queue of connections not yet accepted.
    if (!ec) acceptor_.listen(backlog, ec);
    if (ec) return fail("cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
    return {};
}

void httpServer::startAccepting() {
    net::post(acceptor_.get_executor(), [this] { accept(); });
}

void httpServer::stopAccepting() {
    net::post(acceptor_.get_executor(), [this] {
        boost::system::error_code ignored;
        retry_.cancel();
        acceptor_.close(ignored);
    });
}

void httpServer::closeIdle() {
    std::vector<std::weak_ptr<connection>> all;
    {
        std::lock_guard lk(mu_);
        all = conns_;
    }
    for (auto& c : all) relay::closeIfIdle(c);
}

void httpServer::accept() {
    acceptor_.async_accept(net::make_strand(ioc_), [this](boost::system::error_code ec, tcp::socket sock) {
        if (!acceptor_.is_open()) return;
        if (ec) {
            // Out of descriptors or memory: accepting again at once would
            // spin; the backlog holds the others for a moment.
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this](boost::system::error_code e) {
                if (!e) accept();
            });
            return;
        }
        admit(std::move(sock));
        accept();
    });
}

void httpServer::admit(tcp::socket sock) {
    boost::system::error_code ec;
    auto ep = sock.remote_endpoint(ec);
    std::string addr = ec ? std::string() : ep.address().to_string();
    connectionGate::verdict why;
    // Behind a balancer every socket comes from it: the client it names in
    // its header is counted once the connection has read it.
    auto pass = shared_.proxyProtocol ? gate_.admitUnplaced(why) : gate_.admit(addr, why);
    if (!pass) {
        // Before TLS nothing can be said in HTTP: the client sees its
        // handshake cut off at once rather than a stall.
        sock.close(ec);
        shared_.refusals.note(log_, addr, refusalReason(why));
        return;
    }
    sock.set_option(tcp::no_delay(true), ec);
    auto c = startConnection(std::move(sock), std::move(pass), shared_);
    std::lock_guard lk(mu_);
    if (conns_.size() >= 1024 && conns_.size() >= 2 * gate_.open())
        std::erase_if(conns_, [](const auto& w) { return w.expired(); });
    conns_.push_back(std::move(c));
}

}  // namespace korvane::relay
