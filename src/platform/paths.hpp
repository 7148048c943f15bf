// Path rules as pure text functions, so that the Windows rules (drive letters,
// UNC shares, either slash) are tested on every platform. `native*` picks the
// rules of the system the program runs on.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::paths {

// "C:" or "\\server\share" at the start of a Windows path ("" when none).
std::string_view windowsVolume(std::string_view p);
// A drive letter with colon and separator, or a UNC path.
bool isAbsWindows(std::string_view p);
// Resolves "." and ".." by text, turns / into \, collapses repeated separators,
// drops a trailing separator (not the root's).
std::string cleanWindows(std::string_view p);
// `candidate` equals `root` or lies below it; exact, character for character.
bool insideWindows(std::string_view candidate, std::string_view root);

bool isAbsPosix(std::string_view p);
std::string cleanPosix(std::string_view p);
bool insidePosix(std::string_view candidate, std::string_view root);

bool nativeIsAbs(std::string_view p);
std::string nativeClean(std::string_view p);
bool nativeInside(std::string_view candidate, std::string_view root);
// `base` joined with `rel` by the native separator.
std::string nativeJoin(std::string_view base, std::string_view rel);

// The process's current folder ("" when it cannot be read).
std::string currentFolder();
// `p` made absolute against the current folder and cleaned.
Result<std::string> nativeAbs(std::string_view p);

// The folder `p` really is: links, junctions and the like resolved. Fails when
// it does not exist.
Result<std::string> resolveExisting(std::string_view p);

}  // namespace korvane::paths
