/*
 * Serves the local API: each handler reads its input, calls the state and writes either JSON or a
 * plain-text error. Bodies go through readBody, and failures of the state's verbs through
 * writeFailure, which picks the status from the error's kind and falls back on the code the route
 * passes. The handlers hold no data between requests; what lasts lives in `state`. The job route
 * can also wait for news, and the status route hands its document over through a content provider.
 */
#include "web/handlers.hpp"

#include <httplib.h>

#include <charconv>
#include <memory>
#include <optional>

#include "agents/permission_mode.hpp"
#include "web/page.hpp"
#include "web/approvals.hpp"
#include "web/status_document.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"

namespace korvane {
namespace {

// Reads one JSON object from the body (anything after it is ignored) into the
// named text fields; fails for an empty body, broken JSON or a wrong type.
Status readBody(const std::string& body, std::initializer_list<std::pair<std::string_view, std::string*>> fields,
                bool* mock = nullptr) {
    auto parsed = parseJSONFirst(body);
    if (!parsed) return fail(parsed.error());
    // A body of `null` counts as an object without fields: the caller's variables keep their
    // initial values, and any check for required values is left to the caller.
    if (parsed->is_null()) return {};
    if (!parsed->is_object()) return fail("json: cannot read " + std::string(parsed->type_name()) + " into an object");
    // Fields are filled in the order listed and the first failure stops the loop, so earlier ones
    // may already be set when this fails. Callers must not use them then.
    for (auto [key, out] : fields)
        if (auto r = readField(*parsed, key, *out); !r) return r;
    if (mock)
        if (auto r = readField(*parsed, "mock", *mock); !r) return r;
    return {};
}

// The conversation routes' id: the last segment of the path.
std::string pathID(const httplib::Request& req) { return req.path.substr(req.path.rfind('/') + 1); }

}  // namespace

std::string statusText(state& st) { return statusDocument(st.snapshot(statusViewParts)); }

// A kind decides the status before the route does: a conflict is 409 even where `kindless` is 400.
// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind; until it is listed it is answered `kindless`.
int failureStatus(const Error& e, int kindless) {
    switch (e.kind()) {
    case errorKind::none: return kindless;
    case errorKind::notFound: return 404;
    case errorKind::conflict: return 409;
    case errorKind::badCommandLine: return 400;
    case errorKind::httpStatus:
    case errorKind::timedOut:
    case errorKind::canceled:
    case errorKind::transport:
    case errorKind::certificate: return 502;
    }
    return kindless;
}

void writeFailure(httplib::Response& res, const Error& e, int kindless) {
    writeError(res, failureStatus(e, kindless), e.message());
}

void writeJSON(httplib::Response& res, int code, const Json& v) {
    res.status = code;
    res.body = jsonCompact(v);
    res.body += '\n';
    res.set_header("Content-Type", "application/json");
}

void writeError(httplib::Response& res, int code, const std::string& message) {
    res.status = code;
    res.set_header("X-Content-Type-Options", "nosniff");
    // Every error answer ends its connection (see web_server.cpp).
    res.set_header("Connection", "close");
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
    res.status = 200;
    // Handed over as provided content, which the library sends as it is: for
    // a request that accepts compression it would otherwise Brotli-compress
    // the whole document (about 0.2 s when full) on every refresh, which buys
    // nothing on a loopback connection.
    auto doc = std::make_shared<const std::string>(statusText(st));
    // The provider runs after this handler has returned, so the lambda's shared pointer keeps the
    // text alive until it is sent. The size announced and the bytes written come from the same
    // string, even if the state changes meanwhile.
    res.set_content_provider(doc->size(), "application/json",
                             [doc](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(doc->data() + offset, length);
                             });
}

void handleEnroll(state& st, const httplib::Request& req, httplib::Response& res) {
    enrollRequest er;
    if (!readBody(req.body, {{"role", &er.Role},
                             {"server", &er.Server},
                             {"mesh_id", &er.MeshID},
                             {"pairing", &er.Pairing},
                             {"name", &er.Name},
                             {"workdir", &er.WorkDir},
                             {"backend", &er.Backend},
                             {"cert_fingerprint", &er.CertFingerprint}})) {
        writeError(res, 400, "bad request");
        return;
    }
    auto r = st.enroll(er);
    if (!r) {
        // 502 is the fallback here because an error without a kind is put down to the relay side,
        // while handleProviderStart answers such an error with 400.
        writeFailure(res, r.error(), 502);
        return;
    }
    Json out = Json::object();
    out["device_id"] = r->deviceID;
    out["role"] = r->role;
    writeJSON(res, 200, out);
}

void handleProviderStart(state& st, const httplib::Request& req, httplib::Response& res) {
    bool mock = false;
    if (!readBody(req.body, {}, &mock)) mock = false;  // an unreadable body means normal mode
    if (auto r = st.startProvider(mock); !r) {
        writeFailure(res, r.error(), 400);
        return;
    }
    writeJSON(res, 200, Json{{"running", true}});
}

void handleProviderStop(state& st, const httplib::Request&, httplib::Response& res) {
    st.stopProvider();
    writeJSON(res, 200, Json{{"running", false}});
}

void handleAsk(state& st, const httplib::Request& req, httplib::Response& res) {
    std::string prompt, cwd, backendName, conversation, mode;
    // An unreadable body and a blank prompt get the same answer. isBlank is reached only when the
    // body was read.
    if (!readBody(req.body, {{"prompt", &prompt},
                             {"cwd", &cwd},
                             {"backend", &backendName},
                             {"conversation", &conversation},
                             {"mode", &mode}}) ||
        isBlank(prompt)) {
        writeError(res, 400, "prompt required");
        return;
    }
    // An empty mode is let through to submitAsk as it is; only a mode that was given must be a
    // known name.
    if (!mode.empty() && !modeFromName(mode)) {
        writeError(res, 400, "mode must be read-only, ask, edits or full-auto");
        return;
    }
    auto asked = st.submitAsk(prompt, cwd, backendName, conversation, mode);
    if (!asked) {
        writeFailure(res, asked.error(), 502);
        return;
    }
    Json out = toJson(asked->job);
    // The conversation's id is added beside the job's own fields, so the caller can send it back
    // as "conversation" with its next prompt.
    out["conversation"] = asked->conversation;
    writeJSON(res, 200, out);
}

void handleJob(state& st, const httplib::Request& req, httplib::Response& res) {
    std::string id = req.has_param("id") ? req.get_param_value("id") : "";
    // With `after` (the last chunk the caller has) the answer waits for news.
    std::optional<int64_t> after;
    if (req.has_param("after")) {
        const std::string text = req.get_param_value("after");
        int64_t n = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        // The whole text must be one number: "12x" stops before its end, "-1" parses but is
        // negative, and a value too large for 64 bits sets `ec`. Each is answered 400 instead of
        // being taken as some other position.
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0) {
            writeError(res, 400, "after must be a number");
            return;
        }
        after = n;
    }
    // This call may hold the thread until there is news, which delays no other connection since
    // each is served on its own thread.
    auto watched = st.watchJob(id, after);
    if (!watched) {
        writeFailure(res, watched.error(), 502);
        return;
    }
    Json out = toJson(watched->job);
    // The sequence number is sent only along with progress text. A caller that finds neither key
    // should keep the number it has for its next `after`.
    if (!watched->progress.empty()) {
        out["progress"] = watched->progress;
        out["progress_seq"] = watched->progressSeq;
    }
    // Written even when empty, unlike the progress fields, so a caller can tell from an empty
    // array that no approval is listed any more.
    Json approvals = Json::array();
    for (const auto& a : watched->approvals) approvals.push_back(approvalJson(a));
    out["approvals"] = std::move(approvals);
    writeJSON(res, 200, out);
}

void handleCancel(state& st, const httplib::Request& req, httplib::Response& res) {
    std::string id;
    // The id must be more than blanks, but it is passed on as sent, without trimming.
    if (!readBody(req.body, {{"id", &id}}) || isBlank(id)) {
        writeError(res, 400, "id required");
        return;
    }
    auto job = st.cancelJob(id);
    if (!job) {
        writeFailure(res, job.error(), 502);
        return;
    }
    writeJSON(res, 200, toJson(*job));
}

void handleConversations(state& st, const httplib::Request&, httplib::Response& res) {
    Json list = Json::array();
    for (const auto& c : st.conversations().list()) list.push_back(toJson(c));
    writeJSON(res, 200, Json{{"conversations", std::move(list)}});
}

void handleConversation(state& st, const httplib::Request& req, httplib::Response& res) {
    // The id is whatever follows the last slash, so "/x/abc" looks up "abc" and a path ending in a
    // slash looks up the empty id.
    auto found = st.conversations().find(pathID(req));
    if (!found) {
        writeError(res, 404, "conversation not found");
        return;
    }
    writeJSON(res, 200, toJson(*found));
}

void handleDeleteConversation(state& st, const httplib::Request& req, httplib::Response& res) {
    if (!st.conversations().remove(pathID(req))) {
        writeError(res, 404, "conversation not found");
        return;
    }
    // Reached only after a conversation was really removed, so a delete that ends in 404 signals
    // no change.
    st.notifyChange();
    writeJSON(res, 200, Json{{"deleted", true}});
}

}  // namespace korvane
