// UTF-8 text <-> std::filesystem::path. Paths are UTF-8 everywhere inside the
// program; on Windows std::filesystem keeps UTF-16, so the conversion must go
// through char8_t rather than the narrow (ANSI code page) constructors.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane {

inline std::filesystem::path toPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

inline std::string fromPath(const std::filesystem::path& p) {
    auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

}  // namespace korvane
