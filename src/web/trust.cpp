/*
 * Serves the three trust requests, which share one path: bodyObject yields the JSON object,
 * readField takes the one field the route needs, the state does the work, and the result is
 * written as JSON. A step that fails writes its own error answer and the handler returns at once,
 * so a request gets a single answer.
 */
#include "web/trust.hpp"

#include <httplib.h>

#include "web/handlers.hpp"
#include "base/json.hpp"

namespace korvane {
namespace {

// One JSON object from the body, or nothing (and the request refused).
std::optional<Json> bodyObject(const httplib::Request& req, httplib::Response& res) {
    auto parsed = parseJSONFirst(req.body);
    if (!parsed || !(parsed->is_object() || parsed->is_null())) {
        writeError(res, 400, "bad request");
        return std::nullopt;
    }
    // A body of literal null is taken as an object without keys, so the callers have only objects
    // to deal with.
    return parsed->is_null() ? Json::object() : *parsed;
}

}  // namespace

void handleInvite(state& st, const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string code;
    if (!readField(*body, "pairing_code", code)) {
        writeError(res, 400, "bad request");
        return;
    }
    auto made = st.createInvite(code);
    if (!made) {
        writeFailure(res, made.error(), 400);
        return;
    }
    Json out{{"invite", made->text}, {"code", made->code}, {"expires", made->expires}};
    // The link, the QR code and the reason for having no link are each added only when there is
    // something in them, so a reader must test for the key.
    if (!made->link.empty()) out["link"] = made->link;
    if (made->qr.size > 0) {
        // Rows of "0" (light) and "1" (dark) modules, without the quiet zone.
        Json rows = Json::array();
        // One string per y, one character per x: a code of size 21 gives 21 strings of 21
        // characters, the top-left module first if y counts downward.
        for (int y = 0; y < made->qr.size; ++y) {
            std::string row;
            for (int x = 0; x < made->qr.size; ++x) row += made->qr.at(x, y) ? '1' : '0';
            rows.push_back(std::move(row));
        }
        out["qr"] = std::move(rows);
    }
    if (!made->noLink.empty()) out["no_link"] = made->noLink;
    writeJSON(res, 200, out);
}

void handleRemoveClient(state& st, const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    std::string key;
    // An empty key is refused along with an unreadable one, so removeTrustedClient is not called
    // without a key to look for.
    if (!readField(*body, "key", key) || key.empty()) {
        writeError(res, 400, "key required");
        return;
    }
    if (auto r = st.removeTrustedClient(key); !r) {
        writeFailure(res, r.error(), 500);
        return;
    }
    writeJSON(res, 200, Json{{"removed", true}});
}

void handleRequireTrusted(state& st, const httplib::Request& req, httplib::Response& res) {
    auto body = bodyObject(req, res);
    if (!body) return;
    bool on = false;
    if (!readField(*body, "on", on)) {
        writeError(res, 400, "bad request");
        return;
    }
    if (auto r = st.requireTrustedClients(on); !r) {
        writeFailure(res, r.error(), 500);
        return;
    }
    // Echoes the value that was asked for; it is reached only once the state has accepted it.
    writeJSON(res, 200, Json{{"require_trusted_clients", on}});
}

}  // namespace korvane
