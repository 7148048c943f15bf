// The korvane-relay command line: serve, and the operator's mesh and device
// commands. Returns the exit status: 0 done, 1 failed, 2 bad command line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace korvane::relay {

int relayMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace korvane::relay
