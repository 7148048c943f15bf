// The relay's listening socket: accepts connections, admits them through the
// gate and hands them to `connection`; at shutdown it stops accepting and
// closes the connections that sit between requests.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "relay/http/connection.hpp"
#include "relay/http/connection_gate.hpp"

namespace korvane::relay {

class httpServer {
public:
    httpServer(boost::asio::io_context& ioc, connectionShared& shared, connectionGate& gate, accessLog& log);

    // Binds without SO_REUSEPORT: a second relay on the same port must fail, not share it.
    Status listen(const std::string& host, int port, int backlog);
    void startAccepting();
    void stopAccepting();
    void closeIdle();

private:
    void accept();
    void admit(boost::asio::ip::tcp::socket sock);

    boost::asio::io_context& ioc_;
    connectionShared& shared_;
    connectionGate& gate_;
    accessLog& log_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::mutex mu_;
    std::vector<std::weak_ptr<connection>> conns_;
};

}  // namespace korvane::relay
