/*
 * Renders an open approval as JSON and takes in the decision a client posts for it. A decision
 * must pass the body, id and verdict checks in turn, each with its own 400 text, before the state
 * sees it.
 */
#include "web/approvals.hpp"

#include <httplib.h>

#include "web/handlers.hpp"
#include "base/json.hpp"

namespace korvane {

Json approvalJson(const openApproval& a) {
    const approvalRequest& r = a.request;
    Json out = Json::object();
    auto text = [&](const char* key, const std::string& v) {
        if (!v.empty()) out[key] = v;
    };
    text("request", r.id);
    text("kind", r.kind);
    text("tool", r.tool);
    text("command", r.command);
    text("folder", r.folder);
    text("file", r.file);
    text("diff", r.diff);
    text("reason", r.reason);
    text("question", r.question);
    if (!r.options.empty()) out["options"] = r.options;
    // An expiry of zero is left out like an empty text, so a reader must cope with the key being
    // absent.
    if (a.expires) out["expires"] = a.expires;
    return out;
}

void handleDecide(state& st, const httplib::Request& req, httplib::Response& res) {
    auto parsed = parseJSONFirst(req.body);
    std::string id, request, decision;
    approvalDecision d;
    if (!parsed || !parsed->is_object() || !readField(*parsed, "id", id) || !readField(*parsed, "request", request) ||
        !readField(*parsed, "decision", decision) || !readField(*parsed, "reason", d.reason) ||
        !readField(*parsed, "answers", d.answers)) {
        writeError(res, 400, "bad request");
        return;
    }
    if (id.empty() || request.empty()) {
        writeError(res, 400, "id and request required");
        return;
    }
    if (!verdictFromName(decision, d.what)) {
        writeError(res, 400, "decision must be allow, allow-conversation or deny");
        return;
    }
    // By now `d` holds the verdict, reason and answers. The 502 stands only for errors without a
    // kind, since notFound and conflict become 404 and 409 in failureStatus.
    if (auto sent = st.decideApproval(id, request, d); !sent) {
        writeFailure(res, sent.error(), 502);
        return;
    }
    writeJSON(res, 200, Json{{"sent", true}});
}

}  // namespace korvane
