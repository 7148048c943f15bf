// The web client's files, embedded in the relay at build time from
// src/web_client (cmake/embed_web_client.py writes their definition into the
// build folder), with version.json made beside them.
#pragma once

#include <span>
#include <string_view>

namespace korvane::relay {

struct embeddedFile {
    std::string_view name;  // its path under /app/, as in the folder
    std::string_view bytes;
    std::string_view sha256Hex;  // its ETag
};

// In byte order of their names.
std::span<const embeddedFile> webClientFiles();

}  // namespace korvane::relay
