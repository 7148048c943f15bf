/*
 * Reads a file in one pass as raw bytes, keeping a missing file apart from an unreadable one.
 */
#include "platform/read_file.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "base/fspath.hpp"

namespace korvane::platform {

Result<std::optional<std::string>> readWholeFile(const std::string& path) {
    std::error_code ec;
    auto p = toPath(path);
    // A check that itself fails sets ec and falls through to the open, so it is not taken for
    // absence.
    if (!std::filesystem::exists(p, ec) && !ec) return std::optional<std::string>();
    std::ifstream in(p, std::ios::binary);
    if (!in) return fail("cannot open " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return fail("cannot read " + path);
    return std::optional<std::string>(std::move(ss).str());
}

}  // namespace korvane::platform
