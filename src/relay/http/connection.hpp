// One client connection of the relay: the balancer's PROXY header where one
// is sent, TLS, then requests one after another,
// each handed to the request handler (on the worker threads when its route
// waits) and its answer written back.
// Every step has a deadline; every refusal ends the connection, after the
// unread rest has been dropped for a moment so the client can read it.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <atomic>
#include <memory>

#include "relay/http/access_log.hpp"
#include "relay/http/connection_gate.hpp"
#include "relay/http/limits.hpp"
#include "relay/http/request_handler.hpp"

namespace korvane::relay {

// What all connections share; it outlives them.
struct connectionShared {
    boost::asio::ssl::context& tls;
    requestHandler& handler;
    boost::asio::any_io_executor workers;
    accessLog& log;
    const serverLimits& limits;
    // Each connection starts with the balancer's PROXY header (v1 or v2),
    // whose client address stands for the socket's.
    bool proxyProtocol = false;
    refusalLog refusals;
    std::atomic<bool> stopping{false};
    // Requests read and not yet answered: shutdown waits for them.
    std::atomic<size_t> inFlight{0};
};

class connection;

// Starts serving `sock`, which holds `pass` until it closes. The result lets
// shutdown close the connection when it sits between requests.
std::weak_ptr<connection> startConnection(boost::asio::ip::tcp::socket sock, std::unique_ptr<connectionGate::pass> pass,
                                          connectionShared& shared);
// Closes the connection if no request of it is being read or served.
void closeIfIdle(const std::weak_ptr<connection>& c);

}  // namespace korvane::relay
