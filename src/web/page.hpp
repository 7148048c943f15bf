// The browser page: one self-contained HTML document, embedded at build time.
#pragma once

#include <string_view>

namespace korvane {

std::string_view pageHTML();

}  // namespace korvane
