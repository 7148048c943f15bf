// The real korvane-relay as a child process on 127.0.0.1: started with a data
// folder and a free port, read until it says it listens, stopped by its pid
// with SIGTERM (SIGKILL only if it does not end within the bound). With
// KORVANE_TEST_RELAY_STORE=postgres in the environment every relay and
// command keeps its data folder's data in a database of its own on the
// test's PostgreSQL server instead of the folder's SQLite file.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.hpp"
#include "protocol/bundle.hpp"
#include "protocol/client.hpp"
#include "testlib/pg_server.hpp"

namespace korvane::test {

inline std::string relayBinary() { return KORVANE_RELAY_BIN; }

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Waits for `pid` up to `bound`; SIGKILL after that. Returns the exit status,
// or 128 + the signal that ended it.
inline int waitBounded(pid_t pid, std::chrono::milliseconds bound) {
    auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (r < 0) return -1;
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -2;  // did not end in time
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether this run keeps the relays' data in PostgreSQL.
inline bool relayOnPostgres() {
    const char* store = std::getenv("KORVANE_TEST_RELAY_STORE");
    return store && std::string(store) == "postgres";
}

// The database URL that stands for `dataDir`'s SQLite file in a run on
// PostgreSQL: made on first use, the same for every command on that folder.
inline std::string storeOfDataDir(const std::string& dataDir) {
    static std::mutex mu;
    static std::map<std::string, std::string> made;
    const std::string key = std::filesystem::absolute(dataDir).lexically_normal().string();
    std::lock_guard lk(mu);
    auto it = made.find(key);
    if (it == made.end()) it = made.emplace(key, pgServer::shared().freshDatabase()).first;
    return it->second;
}

// The name of the database that a run on PostgreSQL keeps `dataDir`'s data in.
inline std::string databaseOfDataDir(const std::string& dataDir) {
    std::string url = storeOfDataDir(dataDir);
    return url.substr(url.rfind('/') + 1);
}

// `args` with their data folder's --store, in a run on PostgreSQL, for the
// commands that open the data (a command given a --store of its own keeps it).
inline std::vector<std::string> withStoreOfDataDir(std::vector<std::string> args) {
    if (!relayOnPostgres() || args.empty()) return args;
    if (args[0] != "serve" && args[0] != "mesh" && args[0] != "device") return args;
    std::string dataDir = "korvane-relay-data";
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--store" || args[i].rfind("--store=", 0) == 0) return args;
        if (args[i] == "--data" && i + 1 < args.size()) dataDir = args[i + 1];
        if (args[i].rfind("--data=", 0) == 0) dataDir = args[i].substr(7);
    }
    args.push_back("--store");
    args.push_back(storeOfDataDir(dataDir));
    return args;
}

// Starts the relay binary with `args`, its stdout and stderr on the given
// descriptors. Should this program die first, the relay gets SIGTERM.
inline pid_t spawnRelay(const std::vector<std::string>& args, int stdoutFd, int stderrFd,
                        std::string bin = relayBinary()) {
    std::vector<std::string> copy = withStoreOfDataDir(args);
    std::vector<char*> argv{bin.data()};
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start " + bin);
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(stdoutFd, 1);
        dup2(stderrFd, 2);
        execv(bin.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

struct commandResult {
    int code = -1;
    std::string out;
    std::string err;
};

// One operator command (mesh create, device revoke...), bounded to 30 seconds;
// `bin` is a copy of the relay where the program's own path matters.
inline commandResult runRelayCommand(const std::vector<std::string>& args, const std::string& scratchDir,
                                     const std::string& bin = relayBinary()) {
    std::string outPath = scratchDir + "/cmd.out", errPath = scratchDir + "/cmd.err";
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t pid = spawnRelay(args, o, e, bin);
    close(o);
    close(e);
    commandResult r;
    r.code = waitBounded(pid, std::chrono::seconds(30));
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

// The value after "label:" on its line of `text`, trimmed; "" when absent.
inline std::string lineValue(const std::string& text, const std::string& label) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(label + ":", 0) == 0) return std::string(trimSpace(line.substr(label.size() + 1)));
    return "";
}

struct meshInfo {
    std::string id;
    std::string code;        // the clients' pairing code
    std::string bundle;      // the clients' bundle
    std::string agentCode;   // the owner's: it alone seats the agent
    std::string homeBundle;  // the home PC's bundle, carrying the agent code
};

// `extra` goes to the command as it is (`--store URL` for a relay on PostgreSQL).
inline meshInfo createMesh(const std::string& dataDir, const std::string& publicURL, const std::string& scratch,
                           const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args{"mesh", "create", "--data", dataDir, "--public-url", publicURL};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = runRelayCommand(args, scratch);
    if (r.code != 0) throw std::runtime_error("mesh create failed: " + r.err);
    return {lineValue(r.out, "mesh id"), lineValue(r.out, "pairing code"), lineValue(r.out, "bundle"),
            lineValue(r.out, "agent code"), lineValue(r.out, "home bundle")};
}

class relayProcess {
public:
    // Serves `dataDir` on 127.0.0.1:`port` with the public URL pointing there.
    // Its log goes beside `dataDir`, which must lie in a scratch folder.
    relayProcess(const std::string& dataDir, int port, const std::vector<std::string>& extra = {})
        : port_(port), errPath_(dataDir + "/../relay-" + std::to_string(port) + ".log") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        int e = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        std::vector<std::string> args{"serve",        "--data", dataDir, "--addr", "127.0.0.1:" + std::to_string(port),
                                      "--public-url", url()};
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = spawnRelay(args, fds[1], e);
        close(fds[1]);
        close(e);
        out_ = fds[0];
        readUntilListening();
    }
    ~relayProcess() { stop(); }
    relayProcess(const relayProcess&) = delete;
    relayProcess& operator=(const relayProcess&) = delete;

    // SIGTERM and wait (bounded); the exit status, or -2 when it had to be killed.
    int stop() { return endWith(SIGTERM); }
    // SIGKILL: a crash that finishes nothing, not even the writes in flight.
    int kill9() { return endWith(SIGKILL); }

    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    const std::string& fingerprint() const { return fingerprint_; }
    const std::string& startOutput() const { return startOut_; }
    std::string log() const { return slurp(errPath_); }
    pid_t pid() const { return pid_; }

private:
    int endWith(int sig) {
        if (pid_ <= 0) return status_;
        kill(pid_, sig);
        status_ = waitBounded(pid_, std::chrono::seconds(20));
        pid_ = -1;
        if (out_ >= 0) close(out_);
        out_ = -1;
        return status_;
    }

    void readUntilListening() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[512];
        while (startOut_.find("listening on") == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            ssize_t n = read(out_, buf, sizeof buf);
            if (n <= 0) break;
            startOut_.append(buf, static_cast<size_t>(n));
        }
        if (startOut_.find("listening on") == std::string::npos) {
            stop();
            throw std::runtime_error("relay did not start: " + startOut_ + log());
        }
        const std::string label = "fingerprint (SHA-256) ";
        auto pos = startOut_.find(label);
        if (pos != std::string::npos)
            fingerprint_ = startOut_.substr(pos + label.size(), startOut_.find('\n', pos) - pos - label.size());
    }

    int port_;
    std::string errPath_;
    pid_t pid_ = -1;
    int out_ = -1;
    int status_ = -1;
    std::string startOut_;
    std::string fingerprint_;
};

// A fresh identity enrolled through a connection bundle, as the app does it.
inline Client enrol(const std::string& bundle, const std::string& role, const std::string& name,
                    bool replaceAgent = false) {
    auto [b, ok] = DecodeBundle(bundle);
    if (!ok) throw std::runtime_error("not a bundle: " + bundle);
    Client c;
    c.BaseURL = b.Server;
    c.MeshID = b.MeshID;
    c.CertFingerprint = b.CertFingerprint;
    auto r = replaceAgent ? c.JoinReplacingAgent(b.PairingCode, name, "linux")
                          : c.Join(b.PairingCode, name, role, "linux");
    if (!r) throw std::runtime_error("join failed: " + r.error().message());
    return c;
}

}  // namespace korvane::test
