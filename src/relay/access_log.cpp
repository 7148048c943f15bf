/*
 * Turns an event and its fields into one line of compact JSON, written and flushed under a lock.
 */
#include "relay/access_log.hpp"

#include "base/timefmt.hpp"

namespace korvane::relay {

void accessLog::write(std::string_view event, const Json& fields) {
    Json line = Json::object();
    line["time"] = Time::now().utc().rfc3339();
    line["event"] = std::string(event);
    // A field named time or event replaces the value set above.
    if (fields.is_object())
        for (auto it = fields.begin(); it != fields.end(); ++it) line[it.key()] = it.value();
    std::string text = jsonCompact(line);
    text += '\n';
    std::lock_guard lk(mu_);
    std::fwrite(text.data(), 1, text.size(), out_);
    std::fflush(out_);
}

}  // namespace korvane::relay
