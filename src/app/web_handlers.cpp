/*
 * Builds the local API's status document and writes answers as JSON or plain text. statusDocument
 * copies the logs, configuration and running flag under the state's mutex and releases it before
 * any JSON is built; handleStatus sends the result through writeJSON. Device tokens pass through
 * maskToken on their way into the document.
 */
#include "app/web_handlers.hpp"

#include <httplib.h>

#include "app/page.hpp"

namespace korvane {
namespace {

Json identityDevice(const std::shared_ptr<const Client>& c) { return c ? c->DeviceID : std::string(); }
Json identityToken(const std::shared_ptr<const Client>& c) { return c ? maskToken(c->DeviceToken) : std::string(); }

}  // namespace

std::string maskToken(std::string_view token) {
    // Short tokens show nothing, since eight visible characters would give nearly all away: 10
    // characters become four bullets, while 20 become the first four, six bullets, the last four
    // and (20 chars).
    if (token.size() <= 10) return "\u2022\u2022\u2022\u2022";
    return std::string(token.substr(0, 4)) + "\u2022\u2022\u2022\u2022\u2022\u2022" +
           std::string(token.substr(token.size() - 4)) + " (" + std::to_string(token.size()) + " chars)";
}

Json statusDocument(state& st) {
    std::vector<std::string> logs;
    appConfig cfg;
    bool running;
    {
        std::lock_guard lk(st.mu);
        logs = st.logs;
        cfg = st.cfg;
        running = st.provRunning;
    }
    // Taken after the lock is released, so the totals can be slightly newer than the logs.
    auto [totals, records] = st.stats->snapshot();

    Json recs = Json::array();
    for (const auto& r : records) recs.push_back(toJson(r));
    // No logs are sent as null, whereas no records are sent as an empty array.
    Json logList = nullptr;
    if (!logs.empty()) logList = Json(logs);

    Json doc = Json::object();
    doc["consumer_device"] = identityDevice(cfg.Consumer);
    doc["consumer_enrolled"] = cfg.Consumer != nullptr;
    doc["consumer_token"] = identityToken(cfg.Consumer);
    doc["default_backend"] = cfg.DefaultBackend;
    doc["detection"] = toJson(st.detection);
    doc["logs"] = std::move(logList);
    doc["mesh_id"] = cfg.MeshID;
    doc["mock"] = cfg.Mock;
    doc["provider_device"] = identityDevice(cfg.Provider);
    doc["provider_enrolled"] = cfg.Provider != nullptr;
    doc["provider_running"] = running;
    doc["provider_token"] = identityToken(cfg.Provider);
    doc["records"] = std::move(recs);
    doc["server"] = cfg.Server;
    doc["stats"] = toJson(totals);
    doc["transport"] = "relay (outbound TLS, end-to-end encrypted)";
    doc["workdir"] = cfg.WorkDir;
    return doc;
}

void writeJSON(httplib::Response& res, int code, const Json& v) {
    res.status = code;
    res.set_content(jsonCompact(v) + "\n", "application/json");
}

void writeError(httplib::Response& res, int code, const std::string& message) {
    res.status = code;
    // Keeps a browser from treating message text as HTML.
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(message + "\n", "text/plain; charset=utf-8");
}

void handlePage(const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/") {
        writeError(res, 404, "404 page not found");
        return;
    }
    res.status = 200;
    res.set_content(std::string(pageHTML()), "text/html; charset=utf-8");
}

void handleStatus(state& st, const httplib::Request&, httplib::Response& res) {
    writeJSON(res, 200, statusDocument(st));
}

}  // namespace korvane
