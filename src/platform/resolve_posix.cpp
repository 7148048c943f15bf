/*
 * Turns an existing path into an absolute one without symbolic links, by way of realpath.
 */
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/paths.hpp"

namespace korvane::paths {

Result<std::string> resolveExisting(std::string_view p) {
    std::string in(p);
    // Given a null buffer, realpath allocates the result, hence the free after copying.
    char* r = ::realpath(in.c_str(), nullptr);
    if (!r) return fail("resolve " + in + ": " + std::strerror(errno));
    std::string out(r);
    std::free(r);
    return out;
}

}  // namespace korvane::paths
