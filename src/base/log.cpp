/*
 * Builds each line whole, then writes it to standard error and flushes at once.
 */
#include "base/log.hpp"

#include <cstdio>

#include "base/timefmt.hpp"

namespace korvane {

void processLog(const std::string& message) {
    std::string out = Time::now().logStamp() + " " + message + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

}  // namespace korvane
