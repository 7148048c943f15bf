// What the page's refresh costs the program: GET /api/status with a full
// history (200 records) and a full activity log (200 lines), over keep-alive
// connections to the real local server on 127.0.0.1; and the resident memory
// of an idle `korvane -web` process. Figures only: nothing here asserts.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "app/state.hpp"
#include "web/handlers.hpp"
#include "web/server.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

std::shared_ptr<korvane::state> fullState() {
    auto st = std::make_shared<korvane::state>();
    const std::string prompts[] = {
        "Refactor the parser in src/app so that every error path returns a value instead of throwing, and add tests",
        "Why does \"make test\" fail on Windows?\nThe log says: cannot open C:\\work\\build\\out.txt",
        "Übersetze die Fehlermeldungen ins Deutsche – bitte mit Umlauten und „Anführungszeichen“ <&>",
        "short one",
    };
    for (int i = 0; i < 200; ++i) {
        auto rec = st->stats().begin(i % 2 ? "sent" : "received", "job-" + std::to_string(100000 + i), "claude",
                                     prompts[i % 4], "/home/user/projects/korvane");
        korvane::RunResult r;
        r.Text = std::string(400, 'x');
        r.Used.InputTokens = 1200 + i;
        r.Used.OutputTokens = 300 + i;
        r.Used.CostUSD = 0.0123 * i;
        std::optional<korvane::Error> err;
        if (i % 7 == 0) err = korvane::Error("agent exited with status 1: permission denied");
        st->stats().finish(rec, r, err, clock_type::now() - std::chrono::milliseconds(37 * i));
    }
    // A full log, its copies on standard error sent nowhere meanwhile.
    int err = dup(2);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    for (int i = 0; i < 200; ++i)
        st->logf("job job-" + std::to_string(100000 + i) +
                 " backend=\"claude\": \"Refactor the parser in src/app so that every error path returns\"");
    dup2(err, 2);
    close(err);
    close(null);
    auto identity = [](const std::string& id) {
        auto c = std::make_shared<korvane::Client>();
        c->BaseURL = "https://relay.example:8788";
        c->MeshID = "mesh-0123456789";
        c->DeviceID = id;
        c->DeviceToken = "tok_0123456789abcdef0123456789abcdef";
        return c;
    };
    st->changeConfig([&](korvane::appConfig& c) {
        c.Server = "https://relay.example:8788";
        c.MeshID = "mesh-0123456789";
        c.WorkDir = "/home/user/projects";
        c.DefaultBackend = "claude";
        c.Provider = identity("dev-provider");
        c.Consumer = identity("dev-client");
    });
    return st;
}

// The access token the in-process server is made with.
const std::string benchToken = "bench-access-token";

// The server with the full state, listening on a free loopback port for the
// whole program.
struct liveServer {
    std::shared_ptr<korvane::state> st = fullState();
    std::unique_ptr<httplib::Server> svr = korvane::makeWebServer(st, benchToken);
    int port = 0;
    std::thread thread;

    liveServer() {
        port = svr->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { svr->listen_after_bind(); });
        for (int i = 0; i < 500 && !svr->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~liveServer() {
        svr->stop();
        thread.join();
    }
};

liveServer& server() {
    static liveServer s;
    return s;
}

// The library's own client, as the tests use it. It reads an answer 4 KB per
// call, each behind a poll, so in this same process it takes more of the two
// cores than the server it measures.
class libraryClient {
public:
    explicit libraryClient(int port) : cli_("127.0.0.1", port) {
        cli_.set_bearer_token_auth(benchToken.c_str());
        cli_.set_keep_alive(true);
        cli_.set_connection_timeout(5);
        cli_.set_read_timeout(10);
    }
    // One GET /api/status: the body's size, or -1 when it failed.
    long get() {
        auto res = cli_.Get("/api/status");
        return res && res->status == 200 ? static_cast<long>(res->body.size()) : -1;
    }

private:
    httplib::Client cli_;
};

// A client that reads as much as has arrived per call, as browsers do, so
// that the figure is mostly the server's.
class leanClient {
public:
    explicit leanClient(int port, std::string_view extraHeaders = "")
        : request_("GET /api/status HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                   "\r\nAuthorization: Bearer " + benchToken + "\r\n" + std::string(extraHeaders) + "\r\n"),
          buf_(256 * 1024) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval bound{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~leanClient() {
        if (fd_ >= 0) close(fd_);
    }
    leanClient(const leanClient&) = delete;
    leanClient& operator=(const leanClient&) = delete;

    long get() {
        if (fd_ < 0) return -1;
        if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size()))
            return -1;
        constexpr size_t unknown = std::string_view::npos;
        size_t have = 0, bodyAt = unknown, total = unknown;
        while (total == unknown || have < total) {
            if (have == buf_.size()) buf_.resize(buf_.size() * 2);
            ssize_t n = recv(fd_, buf_.data() + have, buf_.size() - have, 0);
            if (n <= 0) return -1;
            have += static_cast<size_t>(n);
            if (total != unknown) continue;
            std::string_view head(buf_.data(), have);
            auto end = head.find("\r\n\r\n");
            if (end == unknown) continue;
            head = head.substr(0, end);
            auto len = head.find("\r\nContent-Length: ");
            if (!head.starts_with("HTTP/1.1 200 ") || len == unknown) return -1;
            bodyAt = end + 4;
            total = bodyAt + std::strtoul(head.data() + len + 18, nullptr, 10);
        }
        // The server answers one request at a time, so nothing follows the body.
        return have == total ? static_cast<long>(total - bodyAt) : -1;
    }

private:
    std::string request_;
    std::vector<char> buf_;
    int fd_ = -1;
};

// What a browser's refresh asks for: a compressed answer where the server can.
// The library then compresses the whole document for every request.
class browserClient : public leanClient {
public:
    explicit browserClient(int port) : leanClient(port, "Accept-Encoding: gzip, deflate, br\r\n") {}
};

// `connections` clients, each on one keep-alive connection, each sending
// `perConnection` requests back to back. Reports requests/s and latency
// percentiles over every request of every iteration.
template <class client, int perConnection = 400>
void statusKeepAlive(benchmark::State& state) {
    const int connections = static_cast<int>(state.range(0));
    auto& s = server();
    std::vector<double> latencies;  // microseconds
    int64_t failures = 0;
    size_t bodyBytes = 0;
    double totalSeconds = 0;
    int64_t totalRequests = 0;

    for (auto _ : state) {
        std::vector<std::vector<double>> per(connections);
        std::atomic<int64_t> failed{0};
        std::atomic<size_t> bytes{0};
        std::vector<std::thread> workers;
        auto start = clock_type::now();
        for (int c = 0; c < connections; ++c) {
            workers.emplace_back([&, c] {
                client cli(s.port);
                per[c].reserve(perConnection);
                for (int i = 0; i < perConnection; ++i) {
                    auto t0 = clock_type::now();
                    long got = cli.get();
                    auto t1 = clock_type::now();
                    if (got < 0) {
                        ++failed;
                        continue;
                    }
                    bytes = static_cast<size_t>(got);
                    per[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
                }
            });
        }
        for (auto& w : workers) w.join();
        double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
        state.SetIterationTime(seconds);
        totalSeconds += seconds;
        totalRequests += int64_t(connections) * perConnection;
        failures += failed;
        bodyBytes = bytes;
        for (auto& v : per) latencies.insert(latencies.end(), v.begin(), v.end());
    }

    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double p) {
        if (latencies.empty()) return 0.0;
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(p * latencies.size()))];
    };
    state.counters["req_per_s"] = totalSeconds > 0 ? double(totalRequests) / totalSeconds : 0;
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["max_us"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["failures"] = double(failures);
    state.counters["body_bytes"] = double(bodyBytes);
}

void BM_StatusKeepAlive(benchmark::State& state) { statusKeepAlive<libraryClient>(state); }
BENCHMARK(BM_StatusKeepAlive)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StatusKeepAliveLeanClient(benchmark::State& state) { statusKeepAlive<leanClient>(state); }
BENCHMARK(BM_StatusKeepAliveLeanClient)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Few requests: each costs a whole compression.
void BM_StatusKeepAliveBrowserClient(benchmark::State& state) { statusKeepAlive<browserClient, 20>(state); }
BENCHMARK(BM_StatusKeepAliveBrowserClient)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The handler's own share: building and writing the document, no sockets.
void BM_StatusDocumentOnly(benchmark::State& state) {
    auto st = fullState();
    size_t bytes = 0;
    for (auto _ : state) {
        httplib::Request req;
        httplib::Response res;
        korvane::handleStatus(*st, req, res);
        bytes = res.body.size();
        benchmark::DoNotOptimize(res.body.data());
    }
    state.counters["body_bytes"] = double(bytes);
    state.counters["docs_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StatusDocumentOnly)->Unit(benchmark::kMicrosecond);

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    close(fd);  // a race with another program is unlikely and only costs this figure
    return port;
}

// One "Vm..."/"Rss..." line of /proc/PID/status, in kB.
long statusKB(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
    return -1;
}

// Waits for `pid` up to `bound`, SIGKILL after that.
void reap(pid_t pid, std::chrono::milliseconds bound) {
    auto until = clock_type::now() + bound;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clock_type::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A fresh `korvane -web` that has served the page and one status document,
// then sat idle for a second (no provider, no tools on its search path).
void BM_IdleWebResident(benchmark::State& state) {
    char dirTemplate[] = "/tmp/korvane-rss.XXXXXX";
    std::string dir = mkdtemp(dirTemplate) ? dirTemplate : "/tmp";
    long rssIdle = -1, anonIdle = -1, rssAfterLoad = -1;
    for (auto _ : state) {
        int port = freePort();
        std::string addr = "127.0.0.1:" + std::to_string(port);
        std::string cfg = dir + "/config.json";
        std::string errPath = dir + "/stderr.txt";
        pid_t pid = fork();
        if (pid == 0) {
            // Its log, where the page address with the access token stands.
            std::freopen(errPath.c_str(), "w", stderr);
            std::string bin = KORVANE_BIN;
            char path[] = "PATH=/nonexistent";
            char* env[] = {path, nullptr};
            execle(bin.c_str(), bin.c_str(), "-web", "-no-open", "-addr", addr.c_str(), "-config", cfg.c_str(),
                   static_cast<char*>(nullptr), env);
            _exit(127);
        }
        httplib::Client cli("127.0.0.1", port);
        cli.set_connection_timeout(1);
        bool up = false;
        for (int i = 0; i < 200 && !up; ++i) {  // at most ~20 s
            std::ifstream err(errPath);
            std::string log((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
            auto at = log.find("#token=");
            if (at != std::string::npos)
                cli.set_bearer_token_auth(log.substr(at + 7, log.find(' ', at) - at - 7).c_str());
            auto res = cli.Get("/api/status");
            up = res && res->status == 200;
            if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        if (up) {
            cli.Get("/");
            std::this_thread::sleep_for(std::chrono::seconds(1));
            rssIdle = statusKB(pid, "VmRSS");
            anonIdle = statusKB(pid, "RssAnon");  // the rest is mapped code of the program and its libraries
            // The same process after a burst of page refreshes.
            for (int i = 0; i < 500; ++i) cli.Get("/api/status");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            rssAfterLoad = statusKB(pid, "VmRSS");
        }
        kill(pid, SIGTERM);
        reap(pid, std::chrono::seconds(5));
        if (!up) state.SkipWithError("korvane -web did not come up");
    }
    std::remove((dir + "/config.json").c_str());
    rmdir(dir.c_str());
    state.counters["idle_rss_MB"] = rssIdle / 1024.0;
    state.counters["idle_anon_MB"] = anonIdle / 1024.0;
    state.counters["rss_after_500_status_MB"] = rssAfterLoad / 1024.0;
}
BENCHMARK(BM_IdleWebResident)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
