// Owners of operating-system handles: closed exactly once, when the owner
// goes, whatever way a function is left.
#pragma once

#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace korvane::platform {

#ifdef _WIN32
// A HANDLE; both null and INVALID_HANDLE_VALUE mean none.
class uniqueHandle {
public:
    uniqueHandle() = default;
    explicit uniqueHandle(HANDLE h) : h_(h) {}
    ~uniqueHandle() { reset(); }
    uniqueHandle(const uniqueHandle&) = delete;
    uniqueHandle& operator=(const uniqueHandle&) = delete;
    uniqueHandle(uniqueHandle&& o) noexcept : h_(o.release()) {}
    uniqueHandle& operator=(uniqueHandle&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
    void reset(HANDLE h = nullptr) {
        if (valid()) CloseHandle(h_);
        h_ = h;
    }
    HANDLE release() { return std::exchange(h_, nullptr); }

private:
    HANDLE h_ = nullptr;
};
#else
// A file descriptor; negative means none.
class uniqueFd {
public:
    uniqueFd() = default;
    explicit uniqueFd(int fd) : fd_(fd) {}
    ~uniqueFd() { reset(); }
    uniqueFd(const uniqueFd&) = delete;
    uniqueFd& operator=(const uniqueFd&) = delete;
    uniqueFd(uniqueFd&& o) noexcept : fd_(o.release()) {}
    uniqueFd& operator=(uniqueFd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_ = -1;
};
#endif

}  // namespace korvane::platform
