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

void accessLog::request(const httpRequest& req, const httpResponse& res, size_t bytesIn, size_t bytesOut) {
    const auto& n = res.notes;
    Json f = Json::object();
    f["remote"] = req.remoteAddr;
    f["method"] = req.method;
    f["path"] = req.path;
    f["status"] = res.status;
    if (req.start != std::chrono::steady_clock::time_point{}) {
        auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - req.start);
        f["ms"] = static_cast<double>(us.count()) / 1000.0;
    }
    if (!n.mesh.empty()) f["mesh"] = n.mesh;
    if (!n.device.empty()) f["device"] = n.device;
    if (!n.job.empty()) f["job"] = n.job;
    f["bytes_in"] = bytesIn;
    f["bytes_out"] = bytesOut;
    write("request", f);
}

}  // namespace korvane::relay
