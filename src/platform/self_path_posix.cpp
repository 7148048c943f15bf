/*
 * Finds the running executable by reading the /proc/self/exe link.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/self_path.hpp"

namespace korvane::platform {

Result<std::string> selfPath() {
    std::string buf(4096, '\0');
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0) return fail(std::string("cannot read /proc/self/exe: ") + std::strerror(errno));
    // readlink cuts a long target without an error, so a completely filled buffer is refused; 4095
    // bytes is the longest path accepted.
    if (static_cast<size_t>(n) >= buf.size()) return fail("the program's path is too long");
    buf.resize(static_cast<size_t>(n));
    return buf;
}

}  // namespace korvane::platform
