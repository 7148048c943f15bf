#include "relay/http/access_log.hpp"

#include "base/timefmt.hpp"

namespace korvane::relay {

void accessLog::write(std::string_view event, const Json& fields) {
    // Written around the caller's fields rather than copied into a new
    // object: a line per request, and the copy was a twentieth of the relay's CPU.
    std::string text = "{\"time\":" + jsonCompact(Json(Time::now().utc().rfc3339())) +
                       ",\"event\":" + jsonCompact(Json(std::string(event)));
    if (fields.is_object() && !fields.empty()) {
        const std::string rest = jsonCompact(fields);
        text += ',';
        text.append(rest, 1, std::string::npos);  // from after its opening brace
    } else {
        text += '}';
    }
    text += '\n';
    std::lock_guard lk(mu_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

}  // namespace korvane::relay
