#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <random>

#include "testlib/testlib.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace korvane::test {

void setEnv(const std::string& name, const char* value) {
#ifdef _WIN32
    // Both the C runtime's copy and the process environment that children inherit.
    _putenv_s(name.c_str(), value ? value : "");
    std::wstring wname(name.begin(), name.end());
    if (value) {
        int n = MultiByteToWideChar(CP_UTF8, 0, value, -1, nullptr, 0);
        std::wstring wv(n, L'\0');
        MultiByteToWideChar(CP_UTF8, 0, value, -1, wv.data(), n);
        SetEnvironmentVariableW(wname.c_str(), wv.c_str());
    } else {
        SetEnvironmentVariableW(wname.c_str(), nullptr);
    }
#else
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
#endif
}

ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) {
        had_ = true;
        old_ = v;
    }
    setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_, had_ ? old_.c_str() : nullptr); }

namespace {

#ifdef _WIN32
using socketHandle = SOCKET;
void closeSocket(SOCKET s) { closesocket(s); }
#else
using socketHandle = int;
void closeSocket(int s) { close(s); }
#endif

// Binds a socket of loopback to `port` (0: any the system picks) and
// returns the port it got, or 0 when the bind failed.
int bindLoopback(int port) {
    socketHandle s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    int got = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        socklen_t len = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
        got = ntohs(a.sin_port);
    }
    closeSocket(s);
    return got;
}

}  // namespace

// Claims `port` for a while across every test program of this machine: a
// test that stops its server and starts it again on the same port must not
// find it taken by another program's new server meanwhile (as bind() alone
// allows). A claim older than a few minutes lapses.
static bool claimPort(int port) {
#ifdef _WIN32
    (void)port;
    return true;  // the Windows programs run one at a time
#else
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec) / "korvane-test-ports";
    if (ec) return true;  // nowhere to keep claims: bind() alone decides
    fs::create_directories(dir, ec);
    const fs::path claim = dir / std::to_string(port);
    auto made = fs::last_write_time(claim, ec);
    if (!ec) {
        if (fs::file_time_type::clock::now() - made < std::chrono::minutes(10)) return false;
        fs::remove(claim, ec);
    }
    // Made only if it is not there: of two programs, one gets the claim.
    int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
#endif
}

int freePort() {
#ifdef _WIN32
    static bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
#endif
    // Below the systems' ephemeral ranges (Linux from 32768, Windows from
    // 49152): a port the system picks for bind(0) is also what it gives the
    // next outgoing connection, and with many tests at once one of those
    // took it before the test's server could listen there.
    static std::mutex mu;
    static std::mt19937 pick{std::random_device{}()};
    for (int i = 0; i < 100; ++i) {
        int port = 0;
        {
            std::lock_guard lk(mu);
            port = std::uniform_int_distribution<int>(20000, 32000)(pick);
        }
        if (bindLoopback(port) == port && claimPort(port)) return port;
    }
    return bindLoopback(0);
}

}  // namespace korvane::test
