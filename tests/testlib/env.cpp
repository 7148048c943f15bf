#include <cstdlib>

#include "testlib/testlib.hpp"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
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

int freePort() {
#ifdef _WIN32
    static bool started = [] {
        WSADATA d;
        return WSAStartup(MAKEWORD(2, 2), &d) == 0;
    }();
    (void)started;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
#else
    int s = socket(AF_INET, SOCK_STREAM, 0);
#endif
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin_port);
#ifdef _WIN32
    closesocket(s);
#else
    close(s);
#endif
    return port;
}

}  // namespace korvane::test
