#include "web/server.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "web/page_opener.hpp"
#include "web/approvals.hpp"
#include "web/guard.hpp"
#include "web/handlers.hpp"
#include "web/trust.hpp"
#include "web/limits.hpp"
#include "web/settings.hpp"
#include "base/hostport.hpp"
#include "base/path_pattern.hpp"
#include "base/log.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

using handlerFn = std::function<void(const httplib::Request&, httplib::Response&)>;

// A path ending in "/{id}" takes one more non-empty segment, which the
// handler reads with pathID.
struct route {
    std::string method;
    std::string path;
    handlerFn handle;
};

bool routeMatches(const route& r, const std::string& path) { return matchPath(r.path, path); }


// Lets a request through only from this machine, not on behalf of another
// site, with a body of a size it may send, and, for the API, with the token.
bool admit(const std::string& token, const httplib::Request& req, httplib::Response& res) {
    const std::string host = req.get_header_value("Host");
    if (!isLoopbackPeer(req.remote_addr) || !isLoopbackHost(host)) {
        writeError(res, 403, "loopback only");
        return false;
    }
    const bool isGet = req.method == "GET" || req.method == "HEAD";
    if (!isGet && !originMatchesHost(req.get_header_value("Origin"), host)) {
        writeError(res, 403, "cross-origin request refused");
        return false;
    }
    // Refused before a byte of the body is read.
    const std::string length = req.get_header_value("Content-Length");
    const bool chunked = req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
    const bool readsBody = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
                           req.method == "DELETE";
    if (!readsBody && (chunked || (!length.empty() && length != "0"))) {
        // The library reads no body for these methods: its bytes would be
        // taken for the next request.
        writeError(res, 400, "a " + req.method + " request carries no body");
        return false;
    }
    if (!length.empty() && (length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos ||
                            std::stoul(length) > kBodyLimit)) {
        writeError(res, 413, "request body too large");
        return false;
    }
    // Never a cookie: the browser would send it to every port of this host.
    if (req.path.starts_with("/api/") && !presentsToken(token, req.get_header_value("Authorization"))) {
        writeError(res, 401, "open the page through the address korvane printed when it started (it ends in #token=…)");
        return false;
    }
    if (connectionLimits* conn = localConnection())
        startBody(*conn, !length.empty() ? std::stoul(length) : chunked ? kBodyLimit + kHeadLimit : 0);
    return true;
}

void dispatch(const std::vector<route>& routes, const handlerFn& pageHandler, const httplib::Request& req,
              httplib::Response& res) {
    const bool isGet = req.method == "GET" || req.method == "HEAD";
    for (const auto& r : routes) {
        if (!routeMatches(r, req.path)) continue;
        if (r.method == req.method || (req.method == "HEAD" && r.method == "GET")) {
            r.handle(req, res);
            return;
        }
    }
    if (isGet) {  // GET / takes every GET path that no other GET route takes
        pageHandler(req, res);
        return;
    }
    std::string allow = "GET, HEAD";
    for (const char* method : {"POST", "DELETE"}) {
        if (std::any_of(routes.begin(), routes.end(),
                        [&](const route& r) { return r.method == method && routeMatches(r, req.path); }))
            allow += std::string(", ") + method;
    }
    res.set_header("Allow", allow);
    writeError(res, 405, "Method Not Allowed");
}

}  // namespace

std::unique_ptr<httplib::Server> makeWebServer(std::shared_ptr<state> st, std::string token, const webLimits& limits) {
    // Every connection gets a thread of its own, so a handler that waits 30
    // seconds on the relay never delays the status requests of the page.
    auto svr = std::make_unique<localServer>(limits);
    svr->set_keep_alive_max_count(1000);
    svr->set_payload_max_length(kBodyLimit);
    // An answer leaves in two writes, the headers and then the body; under
    // Nagle's rule the body's last piece would wait for the peer to
    // acknowledge the earlier ones.
    svr->set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which would let a second
    // instance share this address instead of failing to listen.
    svr->set_socket_options([](socket_t sock) {
#ifdef _WIN32
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
    });
    // Every error answer ends its connection, the library's own (a broken
    // request line, say) as well as ours.
    svr->set_logger([](const httplib::Request&, const httplib::Response& res) {
        if (connectionLimits* conn = localConnection(); conn && res.status >= 400) conn->close = true;
    });

    auto bind = [st](void (*h)(state&, const httplib::Request&, httplib::Response&)) {
        return [st, h](const httplib::Request& req, httplib::Response& res) { h(*st, req, res); };
    };
    // Registered in this order; the page takes every other GET path.
    std::vector<route> routes = {
        {"GET", "/api/status", bind(handleStatus)},
        {"POST", "/api/enroll", bind(handleEnroll)},
        {"POST", "/api/provider/start", bind(handleProviderStart)},
        {"POST", "/api/provider/stop", bind(handleProviderStop)},
        {"POST", "/api/ask", bind(handleAsk)},
        {"GET", "/api/job", bind(handleJob)},
        {"POST", "/api/job/cancel", bind(handleCancel)},
        {"POST", "/api/job/decide", bind(handleDecide)},
        {"POST", "/api/trust/invite", bind(handleInvite)},
        {"POST", "/api/trust/remove", bind(handleRemoveClient)},
        {"POST", "/api/trust/require", bind(handleRequireTrusted)},
        {"POST", "/api/settings", bind(handleSettings)},
        {"GET", "/api/conversations", bind(handleConversations)},
        {"GET", "/api/conversations/{id}", bind(handleConversation)},
        {"DELETE", "/api/conversations/{id}", bind(handleDeleteConversation)},
    };
    handlerFn page = handlePage;
    // The guard runs before anything of the request body is read.
    svr->set_pre_routing_handler([token](const httplib::Request& req, httplib::Response& res) {
        if (!admit(token, req, res)) return httplib::Server::HandlerResponse::Handled;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Routing is ours (exact paths, the GET / fall-back, 405 with Allow), so one
    // catch-all handler per method hands every request to it.
    auto shared = std::make_shared<std::vector<route>>(std::move(routes));
    svr->Get(".*", [shared, page](const httplib::Request& req, httplib::Response& res) {
        dispatch(*shared, page, req, res);
    });
    svr->Options(".*", [shared, page](const httplib::Request& req, httplib::Response& res) {
        dispatch(*shared, page, req, res);
    });
    // A request without Content-Length or chunked encoding has an empty body;
    // the library would otherwise wait for the peer to close the connection.
    auto withBody = [shared, page](const httplib::Request& req, httplib::Response& res,
                                   const httplib::ContentReader& read) {
        httplib::Request full = req;
        if (req.has_header("Content-Length") ||
            req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos)
            read([&](const char* data, size_t n) {
                full.body.append(data, n);
                return true;
            });
        dispatch(*shared, page, full, res);
    };
    svr->Post(".*", withBody);
    svr->Put(".*", withBody);
    svr->Delete(".*", withBody);
    svr->Patch(".*", withBody);
    return svr;
}

int serveWeb(std::shared_ptr<state> st, const std::string& addr, bool noOpen, const std::string& cfgPath) {
    // Made at each start; the printed address is the one way in.
    const std::string token = newAccessToken();
    st->logf("local UI: " + pageAddress(addr, token) + " (config " + cfgPath + ")");

    auto hp = splitHostPort(addr);
    if (!hp || hp->port.empty()) {
        processLog("listen tcp: address " + addr + ": invalid port");
        return 1;
    }
    const std::string& host = hp->host;
    const int port = *portNumber(hp->port);

    auto svr = makeWebServer(st, token);
    if (!svr->bind_to_port(host, port)) {
        processLog("listen tcp " + addr + ": cannot listen on this address (in use or not available)");
        return 1;
    }
    if (!noOpen) {
        if (auto opened = openPageInBrowser(addr, token); !opened)
            st->logf("cannot open the browser: " + opened.error().message() + "; open the address above");
    }
    if (!svr->listen_after_bind()) {
        processLog("serving " + addr + " stopped with an error");
        return 1;
    }
    return 1;  // serving only ends on failure
}

}  // namespace korvane
