#include <windows.h>

#include "platform/handle.hpp"
#include "platform/instance_lock.hpp"
#include "platform/os_error.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane::platform {
namespace {

class handleLock : public instanceLock {
public:
    explicit handleLock(uniqueHandle h) : h_(std::move(h)) {}

private:
    uniqueHandle h_;
};

}  // namespace

Result<std::unique_ptr<instanceLock>> lockInstance(const std::string& path) {
    // Opened with no sharing at all: a second open fails until this handle
    // is closed, which the system does when the process ends.
    uniqueHandle h(CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) {
        DWORD err = GetLastError();
        if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
            return fail(std::string("held by another process"));
        return fail("open " + path + ": " + windowsErrorText(err));
    }
    return std::unique_ptr<instanceLock>(new handleLock(std::move(h)));
}

}  // namespace korvane::platform
