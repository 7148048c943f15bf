// The path an open file or folder handle really has, links and junctions
// resolved, in the file system's own letter case.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace korvane::platform {

std::optional<std::string> finalPathOf(HANDLE h);

}  // namespace korvane::platform
