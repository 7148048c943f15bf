#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/handle.hpp"
#include "platform/instance_lock.hpp"
#include "platform/os_error.hpp"

namespace korvane::platform {
namespace {

class fdLock : public instanceLock {
public:
    explicit fdLock(uniqueFd fd) : fd_(std::move(fd)) {}

private:
    uniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<instanceLock>> lockInstance(const std::string& path) {
    uniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) return fail("open " + path + ": " + osErrorText(errno));
    // flock, not fcntl: an fcntl lock is dropped when any descriptor of the
    // file is closed anywhere in the process.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return fail(std::string("held by another process"));
        return fail("lock " + path + ": " + osErrorText(errno));
    }
    return std::unique_ptr<instanceLock>(new fdLock(std::move(fd)));
}

}  // namespace korvane::platform
