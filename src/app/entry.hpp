// The process entry: picks the face (detect, browser, desktop), builds the one
// state record and hands it over. Returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace korvane {

// `args` are the arguments after the program name, in UTF-8.
int runMain(const std::vector<std::string>& args);

// True for addresses the local UI may listen on: "127.0.0.1:" or "localhost:" prefixes.
bool isLoopbackUIAddress(const std::string& addr);

}  // namespace korvane
