/*
 * Walks pattern and path together, dropping each matched segment from both views. Both must run
 * out at the same time, so "/a" does not match "/a/".
 */
#include "base/path_pattern.hpp"

namespace korvane {

bool matchPath(std::string_view pattern, std::string_view path, std::vector<std::string>* parts) {
    // Captures are added during the walk, so a false return can leave some in parts.
    if (parts) parts->assign(1, std::string(path));
    while (!pattern.empty() || !path.empty()) {
        if (pattern.empty() || path.empty() || pattern[0] != '/' || path[0] != '/') return false;
        pattern.remove_prefix(1);
        path.remove_prefix(1);
        size_t pe = pattern.find('/'), qe = path.find('/');
        std::string_view want = pattern.substr(0, pe), got = path.substr(0, qe);
        if (want.size() >= 2 && want.front() == '{' && want.back() == '}') {
            if (got.empty()) return false;
            if (parts) parts->emplace_back(got);
        } else if (want != got) {
            return false;
        }
        pattern.remove_prefix(want.size());
        path.remove_prefix(got.size());
    }
    return true;
}

}  // namespace korvane
