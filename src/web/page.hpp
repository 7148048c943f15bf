// The browser page: one self-contained HTML document, embedded at build time.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

std::string_view pageHTML();

// The page as it is served: its lists of agent tools filled from the tools' table.
const std::string& servedPage();

}  // namespace korvane
