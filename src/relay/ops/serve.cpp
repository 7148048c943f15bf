#include "relay/ops/serve.hpp"

#include <sys/resource.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <optional>
#include <thread>

#include "base/context.hpp"
#include "base/hostport.hpp"
#include "base/timefmt.hpp"
#include "relay/http/connection_gate.hpp"
#include "relay/api/duration.hpp"
#include "relay/http/server.hpp"
#include "relay/http/limits.hpp"
#include "relay/ops/settings.hpp"
#include "relay/ops/shared_signals.hpp"
#include "relay/http/tls_profile.hpp"

namespace korvane::relay {
namespace {

// Every connection holds a descriptor: the relay takes all the system lets
// it have, and keeps some for the database, the log and the listener.
size_t raiseDescriptorLimit() {
    rlimit r{};
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return 1024;
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
    getrlimit(RLIMIT_NOFILE, &r);
    return static_cast<size_t>(r.rlim_cur);
}
constexpr size_t kReservedDescriptors = 64;

// OpenSSL takes a 17 KiB record buffer for every read and write of a
// connection and frees it at once (buffers are released so that idle and
// held connections cost little). glibc gave the top of a thread's heap back
// to the kernel once 128 KiB of it were free and took it again at the next
// read: a madvise and page faults for most requests, a tenth of the relay's
// CPU under load. A few MiB kept per heap end that; beyond them memory still
// goes back.
void keepHeapTops() {
#ifdef __GLIBC__
    mallopt(M_TRIM_THRESHOLD, 4 << 20);
    mallopt(M_TOP_PAD, 1 << 20);
#endif
}

void sweepOnce(relayStore& store, const serveOptions& o, accessLog& log) {
    int64_t now = Time::now().unixNanos();
    auto r = store.sweep(now, now - nanosOf(o.limits.runningTimeout), now - nanosOf(o.limits.queuedTimeout),
                         now - nanosOf(o.retention));
    if (!r) {
        log.write("error", Json{{"error", "sweep: " + r.error().message()}});
        return;
    }
    if (r->unanswered || r->unclaimed || r->deleted || r->devicesDeleted)
        log.write("sweep", Json{{"unanswered", r->unanswered},
                                {"unclaimed", r->unclaimed},
                                {"deleted", r->deleted},
                                {"devices_deleted", r->devicesDeleted}});
}

}  // namespace

int defaultIOThreads(unsigned cores) { return static_cast<int>(std::clamp(cores, 2u, 16u)); }

Result<std::pair<std::string, int>> listenAddress(const std::string& addr) {
    auto hp = splitHostPort(addr);
    if (!hp || hp->port.empty()) return fail("invalid address " + addr + " (want HOST:PORT)");
    int port = *portNumber(hp->port);
    if (port < 1) return fail("invalid port in " + addr);
    return std::pair{hp->host.empty() ? std::string("0.0.0.0") : hp->host, port};
}

int runServe(const serveOptions& o, std::FILE* out) {
    // Only this thread takes these, in sigwait below; every other thread inherits the mask.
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
    auto store = openDataDir(o.dataDir, o.storeLocation);
    if (!store) return failed("serve", store.error());
    auto url = resolvePublicURL(**store, o.publicURL);
    if (!url) return failed("serve", url.error());
    auto cert = resolveCertificate(**store, o.dataDir, o.certPath, o.keyPath, *url);
    if (!cert) return failed("certificate", cert.error());

    boost::asio::ssl::context tls(boost::asio::ssl::context::tls_server);
    Status tlsReady = applyTLSProfile(tls.native_handle());
    if (tlsReady) tlsReady = useCertificate(tls.native_handle(), cert->certPath, cert->keyPath);
    if (!tlsReady) return failed("serve", tlsReady.error());

    serverLimits limits;
    limits.ioThreads = o.ioThreads > 0 ? static_cast<int>(o.ioThreads)
                                       : defaultIOThreads(std::thread::hardware_concurrency());
    limits.perAddress = static_cast<size_t>(o.perAddress);
    keepHeapTops();
    size_t descriptors = raiseDescriptorLimit();
    limits.total = std::min(limits.total, descriptors > 2 * kReservedDescriptors ? descriptors - kReservedDescriptors
                                                                                 : kReservedDescriptors);
    connectionGate gate(limits.perAddress, limits.total);
    // Declared in this order so that the I/O context goes first, taking the
    // connections and timers that refer to everything above it.
    std::optional<meshSignals> signals;
    std::optional<relayAPI> api;
    std::optional<connectionShared> shared;
    boost::asio::thread_pool workers(static_cast<size_t>(limits.workerThreads));
    boost::asio::io_context ioc(limits.ioThreads);
    signals.emplace(ioc.get_executor());
    // Goes before the signals and the API its deliveries reach.
    auto bus = shareSignals(o.storeLocation, *signals, log);
    if (!bus) return failed("serve", bus.error());
    api.emplace(**store, *signals, log, o.limits, workers.get_executor(), o.webClient);
    shared.emplace(tls, *api, workers.get_executor(), log, limits, o.proxyProtocol);
    httpServer server(ioc, *shared, gate, log);
    if (auto r = server.listen(hp->first, hp->second, limits.listenBacklog); !r) return failed("serve", r.error());

    std::fprintf(out, "korvane-relay: public URL %s\n", url->c_str());
    std::fprintf(out, "korvane-relay: certificate %s%s\n", cert->certPath.c_str(),
                 cert->generated ? " (new, self-signed)" : "");
    std::fprintf(out, "korvane-relay: certificate fingerprint (SHA-256) %s\n", cert->fingerprint.c_str());
    std::fprintf(out, "korvane-relay: public key pin (SPKI SHA-256) %s\n", cert->keyPin.c_str());
    std::fprintf(out, "korvane-relay: listening on %s\n", o.addr.c_str());
    std::fflush(out);
    log.write("start", Json{{"addr", o.addr},
                            {"public_url", *url},
                            {"fingerprint", cert->fingerprint},
                            {"max_connections", limits.total},
                            {"io_threads", limits.ioThreads}});

    auto busy = boost::asio::make_work_guard(ioc);
    server.startAccepting();
    std::vector<std::thread> io;
    for (int i = 0; i < limits.ioThreads; ++i) io.emplace_back([&] { ioc.run(); });
    Context stop = Context::background();
    std::thread sweeper([&] {
        do {
            sweepOnce(**store, o, log);
        } while (!stop.waitFor(o.sweepInterval));
    });

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    log.write("stopping", Json{{"reason", sig == SIGINT ? "SIGINT" : "SIGTERM"}});
    // No new connections; answers from now on close theirs; held polls
    // answer now rather than at their deadline; requests already read get
    // the grace period to finish.
    shared->stopping = true;
    stop.cancel();
    server.stopAccepting();
    signals->shutdown();
    server.closeIdle();
    auto until = std::chrono::steady_clock::now() + limits.shutdownGrace;
    while (shared->inFlight > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (shared->inFlight > 0) log.write("stop_deadline", Json{{"unanswered", shared->inFlight.load()}});
    busy.reset();
    ioc.stop();
    for (auto& t : io) t.join();
    workers.stop();
    workers.join();
    // Writes still committing answer into the API and the connections,
    // which go before the store does.
    (**store).settle();
    sweeper.join();
    // After the last write, whose signal the other relays still get.
    if (*bus) (*bus)->stop();
    log.write("stopped");
    return 0;
}

}  // namespace korvane::relay
