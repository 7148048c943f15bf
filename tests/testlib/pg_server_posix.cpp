/*
 * Runs a private PostgreSQL server by calling its command line tools as child processes.
 * Construction makes a temporary folder, starts a watching process, then runs initdb, writes the
 * configuration, starts the server and creates the first database. The port and data folder are
 * fixed from then on, so stop() and start() can be repeated on the same data. Everything goes
 * through run(), which gathers output in files in the folder, and failures are thrown with the
 * text of those files.
 */
#include "testlib/pg_server.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "testlib/testlib.hpp"

namespace fs = std::filesystem;

namespace korvane::test {

namespace {

// Picks one version when several are installed by comparing the paths as text, so .../16/bin wins
// over .../15/bin. A missing folder sets `ec` and leaves nothing to walk, which gives an empty
// string.
std::string findBinDir() {
    std::error_code ec;
    std::string best;
    for (auto& e : fs::directory_iterator("/usr/lib/postgresql", ec)) {
        auto dir = e.path() / "bin";
        if (fs::exists(dir / "initdb") && fs::exists(dir / "pg_ctl")) {
            if (best.empty() || dir.string() > best) best = dir.string();
        }
    }
    return best;
}

std::string slurpFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The user the server runs as: `nobody` when this program is root.
struct serverUser {
    bool drop = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

serverUser userForServer() {
    serverUser u;
    if (geteuid() != 0) return u;
    const passwd* pw = getpwnam("nobody");
    if (!pw) throw std::runtime_error("pgServer: running as root and there is no user nobody to run PostgreSQL as");
    u.drop = true;
    u.uid = pw->pw_uid;
    u.gid = pw->pw_gid;
    return u;
}

// Runs `argv` to its end (at most `bound`), its output into `outPath`; as
// the server's user when `asServer`. Returns the exit status.
int run(const std::vector<std::string>& argv, const std::string& outPath, bool asServer,
        std::chrono::seconds bound = std::chrono::seconds(60)) {
    // The user is looked up before the fork, so a missing `nobody` throws in the caller and not in
    // the child.
    serverUser user = asServer ? userForServer() : serverUser{};
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("pgServer: fork failed");
    if (pid == 0) {
        // The output file is opened before the change of user, since `nobody` may not create files
        // in a folder owned by root. Appending keeps the output of earlier commands in the same
        // log.
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        int in = open("/dev/null", O_RDONLY);
        if (in >= 0) dup2(in, 0);
        // The order matters: after setuid() the process no longer has the right to change its
        // groups. If any step fails the child exits with 126 rather than running the command as
        // root.
        if (user.drop && (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) _exit(126);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // Nothing of this program's reaches the server: PostgreSQL refuses to
        // start when inherited descriptors leave it too few of its own.
        closefrom(3);
        execv(args[0], args.data());
        // Reached only when execv() fails. _exit() skips the exit handlers and buffers copied from
        // the parent.
        _exit(127);
    }
    auto until = std::chrono::steady_clock::now() + bound;
    int status = 0;
    for (;;) {
        // Polls so that the time limit can be kept. On a timeout the child is killed and then
        // reaped, so that no zombie stays behind, and the result is -1.
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() >= until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Follows the shell's convention for a death by signal: SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void giveToServer(const std::string& path) {
    serverUser u = userForServer();
    if (u.drop && chown(path.c_str(), u.uid, u.gid) != 0)
        throw std::runtime_error("pgServer: cannot hand " + path + " to the server's user");
}

// A process of its own that outlives this program: when the program ends
// without its destructors (a test killed at its time limit), the pipe's
// other end closes, and the reaper stops the server (pg_ctl detaches it, so
// nothing else would) and removes its folder. After a normal end both are
// gone already and it finds nothing to do.
int startReaper(const std::string& root) {
    int fds[2];
    // Close-on-exec keeps the write end out of programs started later. A copy held by one of them
    // would keep the pipe open after this program died.
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        setsid();  // out of the test's process group, should that be killed
        dup2(fds[0], 0);
        int out = open("/dev/null", O_WRONLY);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Also closes the child's own copy of the write end. With that open, the script's `read`
        // would never see the end of the pipe.
        closefrom(3);
        // `read` blocks until the pipe closes. The first line of postmaster.pid is the server's
        // pid; SIGQUIT makes it stop at once, and the loop allows up to 5 seconds before the
        // folder is removed.
        const char* script =
            "read _; f=\"$1/data/postmaster.pid\"; "
            "if [ -f \"$f\" ]; then p=$(head -n 1 \"$f\"); kill -QUIT \"$p\"; "
            "for i in 1 2 3 4 5 6 7 8 9 10; do kill -0 \"$p\" 2>/dev/null || break; sleep 0.5; done; fi; "
            "rm -rf \"$1\"";
        execl("/bin/sh", "sh", "-c", script, "sh", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[0]);
    // The caller must hold this descriptor for as long as the server should live, as closing it
    // sets the reaper off.
    return fds[1];
}

}  // namespace

bool pgServer::available() { return !findBinDir().empty(); }

pgServer& pgServer::shared() {
    static pgServer server;
    return server;
}

pgServer::pgServer() : binDir_(findBinDir()) {
    if (binDir_.empty())
        throw std::runtime_error("pgServer: no PostgreSQL server in /usr/lib/postgresql (run tools/deps)");
    char tmpl[] = "/tmp/korvane-pg-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("pgServer: cannot make a folder");
    root_ = tmpl;
    // Started before initdb, so the folder is also cleared away if the program dies during the
    // setup.
    reaper_ = startReaper(root_);
    try {
        prepareAndStart();
    } catch (...) {
        // The destructor does not run when a constructor throws, so its cleanup is repeated here.
        // running_ is already true if only createdb failed.
        if (running_) stop();
        std::error_code ec;
        fs::remove_all(root_, ec);
        if (reaper_ >= 0) close(reaper_);
        throw;
    }
}

void pgServer::prepareAndStart() {
    chmod(root_.c_str(), 0755);  // the server's user must reach its folder
    data_ = root_ + "/data";
    fs::create_directory(data_);
    // PostgreSQL refuses a data folder that others can write to or enter freely, and it must
    // belong to the user the server runs as.
    chmod(data_.c_str(), 0700);
    giveToServer(data_);
    socketDir_ = root_ + "/socket";
    fs::create_directory(socketDir_);
    giveToServer(socketDir_);
    std::string logPath = root_ + "/server.log";
    { std::ofstream(logPath).flush(); }
    // The file is made by this program but written by the server, possibly as `nobody`, so it is
    // open to all users.
    chmod(logPath.c_str(), 0666);
    int rc = run({bin("initdb"), "-D", data_, "-U", "korvane", "--auth=trust", "--no-sync", "-E", "UTF8", "--locale=C"},
                 logPath, true);
    if (rc != 0) throw std::runtime_error("pgServer: initdb failed (" + std::to_string(rc) + "):\n" + log());
    // Loopback only, and a socket in the throw-away folder rather than /run.
    port_ = freePort();
    // Appended after what initdb wrote: when a setting appears more than once in the file,
    // PostgreSQL uses the last.
    std::ofstream conf(data_ + "/postgresql.conf", std::ios::app);
    conf << "\nlisten_addresses = '127.0.0.1'\nport = " << port_ << "\nunix_socket_directories = '" << socketDir_
         << "'\nmax_connections = 300\nfsync = on\nlog_min_messages = warning\n";
    // Closed before the start so that the buffered settings are on disk when the server reads
    // them.
    conf.close();
    start();
    int made = run({bin("createdb"), "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "korvane", "korvane"},
                   logPath, false);
    if (made != 0) throw std::runtime_error("pgServer: createdb failed:\n" + log());
}

pgServer::~pgServer() {
    if (running_) stop();
    std::error_code ec;
    fs::remove_all(root_, ec);
    // Comes last: closing the pipe wakes the reaper, which should find the server stopped and the
    // folder gone.
    if (reaper_ >= 0) close(reaper_);
}

std::string pgServer::bin(const std::string& name) const { return binDir_ + "/" + name; }

std::string pgServer::url(const std::string& database) const {
    return "postgres://korvane@127.0.0.1:" + std::to_string(port_) + "/" + database;
}

// The name joins this program's pid and a counter, so process 4321 gets t4321_1 and then t4321_2.
std::string pgServer::freshDatabase() {
    std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++databases_);
    int rc = run({bin("createdb"), "-h", "127.0.0.1", "-p", std::to_string(port_), "-U", "korvane", name},
                 root_ + "/server.log", false);
    if (rc != 0) throw std::runtime_error("pgServer: createdb " + name + " failed:\n" + log());
    return url(name);
}

std::string pgServer::psql(const std::string& database, const std::string& sql) const {
    std::string out = root_ + "/psql-" + std::to_string(getpid()) + ".out";
    std::error_code ec;
    // run() appends, so a leftover file would put old output in front of the new.
    fs::remove(out, ec);
    // -X skips the user's psqlrc, and -q, -A and -t leave just the bare rows. ON_ERROR_STOP turns
    // an SQL error into a failing exit status, which becomes the exception below.
    int rc = run({bin("psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                  std::to_string(port_), "-U", "korvane", "-d", database, "-c", sql},
                 out, false);
    std::string text = slurpFile(out);
    fs::remove(out, ec);
    if (rc != 0) throw std::runtime_error("psql failed (" + std::to_string(rc) + "): " + text);
    return text;
}

// -w makes pg_ctl wait until the server accepts connections, so callers can connect right after
// this returns.
void pgServer::start() {
    int rc = run({bin("pg_ctl"), "-D", data_, "-l", root_ + "/server.log", "-w", "-t", "60", "start"},
                 root_ + "/pg_ctl.log", true);
    if (rc != 0) throw std::runtime_error("pgServer: the server did not start:\n" + log());
    running_ = true;
}

void pgServer::stop() {
    // Fast mode disconnects clients and rolls back their open transactions instead of waiting for
    // them to leave.
    run({bin("pg_ctl"), "-D", data_, "-m", "fast", "-w", "-t", "60", "stop"}, root_ + "/pg_ctl.log", true);
    running_ = false;
}

void pgServer::restart() {
    stop();
    start();
}

void pgServer::kill9() {
    std::ifstream pidFile(data_ + "/postmaster.pid");
    long pid = 0;
    if (!(pidFile >> pid) || pid <= 0) throw std::runtime_error("pgServer: no postmaster.pid");
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Signal 0 only tests whether the process still exists. The wait is bounded at 500 rounds of
    // 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && ::kill(static_cast<pid_t>(pid), 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running_ = false;
}

bool pgServer::running() const { return running_; }

std::string pgServer::log() const { return slurpFile(root_ + "/server.log") + slurpFile(root_ + "/pg_ctl.log"); }

}  // namespace korvane::test
