#include "app/web_server.hpp"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/web_guard.hpp"
#include "app/web_handlers.hpp"
#include "platform/system.hpp"

namespace korvane {
namespace {

using handlerFn = std::function<void(const httplib::Request&, httplib::Response&)>;

struct route {
    std::string method;
    std::string path;
    handlerFn handle;
};

// Every connection gets a thread of its own, so a handler that waits 30
// seconds on the relay never delays the status requests of the page.
class threadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard lk(mu_);
            ++active_;
        }
        std::thread([this, fn = std::move(fn)] {
            fn();
            std::lock_guard lk(mu_);
            if (--active_ == 0) idle_.notify_all();
        }).detach();
    }
    void shutdown() override {
        std::unique_lock lk(mu_);
        idle_.wait(lk, [&] { return active_ == 0; });
    }

private:
    std::mutex mu_;
    std::condition_variable idle_;
    int active_ = 0;
};

// Re-listening on a listening socket only changes its backlog; anything else
// (a socket whose bind failed and was closed) is left alone.
void raiseBacklog(socket_t sock) {
    if (sock == INVALID_SOCKET) return;
    int accepting = 0;
    socklen_t len = sizeof accepting;
    if (getsockopt(sock, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&accepting), &len) == 0 && accepting)
        ::listen(sock, SOMAXCONN);
}

// Lets a request through only from this machine and not on behalf of another site.
bool admit(const httplib::Request& req, httplib::Response& res) {
    if (!isLoopbackPeer(req.remote_addr) || !isLoopbackHost(req.get_header_value("Host"))) {
        writeError(res, 403, "loopback only");
        return false;
    }
    const bool isGet = req.method == "GET" || req.method == "HEAD";
    if (!isGet && !originMatchesHost(req.get_header_value("Origin"), req.get_header_value("Host"))) {
        writeError(res, 403, "cross-origin request refused");
        return false;
    }
    return true;
}

void dispatch(const std::vector<route>& routes, const handlerFn& pageHandler, const httplib::Request& req,
              httplib::Response& res) {
    const bool isGet = req.method == "GET" || req.method == "HEAD";
    for (const auto& r : routes) {
        if (r.path != req.path) continue;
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
    for (const auto& r : routes)
        if (r.path == req.path && r.method == "POST") {
            allow += ", POST";
            break;
        }
    res.set_header("Allow", allow);
    writeError(res, 405, "Method Not Allowed");
}

}  // namespace

std::unique_ptr<httplib::Server> makeWebServer(std::shared_ptr<state> st) {
    auto svr = std::make_unique<httplib::Server>();
    // The library listens with a backlog of 5: when a page opens more
    // connections at once while the accepting thread waits for a core, the
    // kernel drops the other SYNs and the browser retries them only a second
    // later. The server asks for its task queue once it listens, so the
    // backlog is raised there, on the socket the options below were set on.
    auto listening = std::make_shared<std::atomic<socket_t>>(INVALID_SOCKET);
    svr->new_task_queue = [listening] {
        raiseBacklog(listening->load());
        return new threadPerConnection();
    };
    svr->set_keep_alive_max_count(1000);
    // An answer leaves in two writes, the headers and then the body; under
    // Nagle's rule the body's last piece would wait for the peer to
    // acknowledge the earlier ones.
    svr->set_tcp_nodelay(true);
    // The library's default also sets SO_REUSEPORT, which would let a second
    // instance share this address instead of failing to listen.
    svr->set_socket_options([listening](socket_t sock) {
        listening->store(sock);
#ifdef _WIN32
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
#else
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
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
    };
    handlerFn page = handlePage;
    // The guard runs before anything of the request body is read.
    svr->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (!admit(req, res)) return httplib::Server::HandlerResponse::Handled;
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
        if (req.has_header("Content-Length") || req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos)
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
    std::string url = "http://" + addr + "/";
    st->logf("local UI: " + url + " (config " + cfgPath + ")");

    auto colon = addr.rfind(':');
    std::string host = addr.substr(0, colon);
    std::string portText = addr.substr(colon + 1);
    int port = -1;
    if (!portText.empty() && portText.size() <= 5 &&
        portText.find_first_not_of("0123456789") == std::string::npos)
        port = std::stoi(portText);
    if (port < 0 || port > 65535) {
        processLog("listen tcp: address " + addr + ": invalid port");
        return 1;
    }

    auto svr = makeWebServer(st);
    if (!svr->bind_to_port(host, port)) {
        processLog("listen tcp " + addr + ": cannot listen on this address (in use or not available)");
        return 1;
    }
    if (!noOpen) platform::openBrowser(url);
    if (!svr->listen_after_bind()) {
        processLog("serving " + addr + " stopped with an error");
        return 1;
    }
    return 1;  // serving only ends on failure
}

}  // namespace korvane
