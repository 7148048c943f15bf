#include "relay/server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <csignal>
#include <ctime>
#include <thread>

#include "base/context.hpp"
#include "base/hostport.hpp"
#include "base/timefmt.hpp"
#include "protocol/connection_queue.hpp"
#include "relay/duration.hpp"
#include "relay/settings.hpp"
#include "relay/tls_profile.hpp"

namespace korvane::relay {
namespace {

constexpr size_t kMaxConnections = 1024;
constexpr int kListenBacklog = 512;

// The HTTP layer listens with a backlog of 5; pinned clients open a new
// connection for every request, so a burst from a few devices overflows it
// and the kernel drops connection attempts, which clients retry only after a
// second. The subclass reaches the listening socket to raise the backlog.
class relayServer : public httplib::SSLServer {
public:
    using httplib::SSLServer::SSLServer;
    bool raiseBacklog(int n) { return ::listen(svr_sock_, n) == 0; }
};


void sweepOnce(relayStore& store, const serveOptions& o, accessLog& log) {
    int64_t now = Time::now().unixNanos();
    auto r = store.sweep(now, now - nanosOf(o.limits.runningTimeout), now - nanosOf(o.limits.queuedTimeout),
                         now - nanosOf(o.retention));
    if (!r) {
        log.write("error", Json{{"error", "sweep: " + r.error().message()}});
        return;
    }
    if (r->unanswered || r->unclaimed || r->deleted)
        log.write("sweep", Json{{"unanswered", r->unanswered}, {"unclaimed", r->unclaimed}, {"deleted", r->deleted}});
}

}  // namespace

Result<std::pair<std::string, int>> listenAddress(const std::string& addr) {
    auto hp = splitHostPort(addr);
    if (!hp || hp->port.empty()) return fail("invalid address " + addr + " (want HOST:PORT)");
    int port = *portNumber(hp->port);
    if (port < 1) return fail("invalid port in " + addr);
    return std::pair{hp->host.empty() ? std::string("0.0.0.0") : hp->host, port};
}

int runServe(const serveOptions& o, std::FILE* out) {
    // Only the signal thread below takes these; every other thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    accessLog log;
    auto failed = [&](const std::string& what, const Error& e) {
        std::fprintf(stderr, "korvane-relay: %s: %s\n", what.c_str(), e.message().c_str());
        return 1;
    };
    auto hp = listenAddress(o.addr);
    if (!hp) return failed("serve", hp.error());
    auto store = openDataDir(o.dataDir);
    if (!store) return failed("serve", store.error());
    auto url = resolvePublicURL(**store, o.publicURL);
    if (!url) return failed("serve", url.error());
    auto cert = resolveCertificate(**store, o.dataDir, o.certPath, o.keyPath, *url);
    if (!cert) return failed("certificate", cert.error());

    Status tlsReady;
    relayServer svr([&](SSL_CTX& ctx) {
        tlsReady = applyTLSProfile(&ctx);
        if (tlsReady) tlsReady = useCertificate(&ctx, cert->certPath, cert->keyPath);
        return tlsReady.has_value();
    });
    if (!svr.is_valid())
        return failed("serve", tlsReady ? Error("cannot make the TLS context") : tlsReady.error());
    // No SO_REUSEPORT: a second relay on the same port must fail, not share it.
    svr.set_socket_options([](int sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    svr.new_task_queue = [] { return new connectionQueue(kMaxConnections); };
    svr.set_tcp_nodelay(true);

    meshSignals signals;
    relayAPI api(**store, signals, log, o.limits);
    api.install(svr);

    if (!svr.bind_to_port(hp->first, hp->second))
        return failed("serve", Error("cannot listen on " + o.addr));
    if (!svr.raiseBacklog(kListenBacklog)) log.write("error", Json{{"error", "cannot raise the listen backlog"}});

    std::fprintf(out, "korvane-relay: public URL %s\n", url->c_str());
    std::fprintf(out, "korvane-relay: certificate %s%s\n", cert->certPath.c_str(),
                 cert->generated ? " (new, self-signed)" : "");
    std::fprintf(out, "korvane-relay: certificate fingerprint (SHA-256) %s\n", cert->fingerprint.c_str());
    std::fprintf(out, "korvane-relay: listening on %s\n", o.addr.c_str());
    std::fflush(out);
    log.write("start", Json{{"addr", o.addr}, {"public_url", *url}, {"fingerprint", cert->fingerprint}});

    Context stop = Context::background();
    std::atomic<bool> stopped{false}, listenEnded{false};
    auto beginStop = [&](const char* why) {
        if (stopped.exchange(true)) return;
        log.write("stopping", Json{{"reason", why}});
        stop.cancel();
        signals.shutdown();  // held polls answer 204 now rather than in 20 s
        // A signal can come before the accept loop has started, when stop()
        // would do nothing; wait for the loop, then end it.
        while (!listenEnded && !svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!listenEnded) svr.stop();
    };

    std::thread signalThread([&] {
        while (!listenEnded) {
            timespec wait{0, 100'000'000};
            int sig = sigtimedwait(&stopSignals, nullptr, &wait);
            if (sig > 0) beginStop(sig == SIGINT ? "SIGINT" : "SIGTERM");
        }
    });
    std::thread sweeper([&] {
        do {
            sweepOnce(**store, o, log);
        } while (!stop.waitFor(o.sweepInterval));
    });

    bool ok = svr.listen_after_bind();
    listenEnded = true;
    bool asked = stopped.load();
    beginStop("listener ended");
    sweeper.join();
    signalThread.join();
    log.write("stopped");
    return ok || asked ? 0 : 1;
}

}  // namespace korvane::relay
