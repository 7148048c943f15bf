// The one matcher of route paths, for the relay's routes and the local API's:
// a pattern is a path whose segments in braces ("{}", "{id}") each take one
// non-empty segment of the request's path; every other segment must be equal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane {

// Whether `path` matches `pattern`. With `parts`, parts[0] is the path and
// parts[1...] the segments that the braces took, in order.
bool matchPath(std::string_view pattern, std::string_view path, std::vector<std::string>* parts = nullptr);

}  // namespace korvane
