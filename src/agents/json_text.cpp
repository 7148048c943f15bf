/*
 * Looks a field up and checks pointer, then type, before copying the string.
 */
#include "agents/json_text.hpp"

#include "base/json.hpp"

namespace korvane {

std::string textField(const Json& obj, std::string_view key) {
    const Json* f = findField(obj, key);
    return f && f->is_string() ? f->get<std::string>() : std::string();
}

}  // namespace korvane
