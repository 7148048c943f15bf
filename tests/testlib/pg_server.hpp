// A PostgreSQL server of the test's own, from Debian's server packages (which
// tools/deps installs): initdb into a throw-away folder, listening on
// 127.0.0.1 at a free port and on a socket in that folder, trusting only
// connections from this machine, stopped by its pid when the object goes.
// As root the server runs as the unprivileged user `nobody`, since
// PostgreSQL refuses to run as root.
#pragma once

#include <memory>
#include <string>

#ifndef _WIN32
namespace korvane::test {

class pgServer {
public:
    // Throws std::runtime_error with the server's log when it cannot start.
    pgServer();
    ~pgServer();
    pgServer(const pgServer&) = delete;
    pgServer& operator=(const pgServer&) = delete;

    // Whether the server binaries are installed (a test skips without them).
    static bool available();
    // One server for the whole test program, started on first use and
    // stopped at exit: starting one takes a second or two.
    static pgServer& shared();

    int port() const { return port_; }
    // postgres://korvane@127.0.0.1:PORT/NAME
    std::string url(const std::string& database = "korvane") const;
    // A new empty database of a unique name; its URL.
    std::string freshDatabase();
    // Runs SQL through psql as the superuser; throws on failure. Its output.
    std::string psql(const std::string& database, const std::string& sql) const;

    // A clean shutdown and a start on the same port and folder.
    void restart();
    void stop();
    void start();
    // SIGKILL of the server's main process: a crash, for recovery tests.
    void kill9();
    bool running() const;
    std::string log() const;

private:
    std::string bin(const std::string& name) const;
    void prepareAndStart();
    std::string binDir_;
    std::string root_;  // the throw-away folder
    std::string data_;
    std::string socketDir_;
    int port_ = 0;
    bool running_ = false;
    int databases_ = 0;
    int reaper_ = -1;  // the pipe to the process that stops the server should this program die
};

}  // namespace korvane::test
#endif
