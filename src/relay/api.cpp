#include "relay/api.hpp"

#include <algorithm>

#include "base/timefmt.hpp"
#include "relay/request_notes.hpp"
#include "relay/secrets.hpp"

// Answers go out as they are: a compressed answer's length depends on how
// much of it repeats what the request carried, and answers hold secrets (a
// join answer holds the new device token), which is what BREACH reads out.
// The HTTP library compresses whenever it is built with a compressor.
#if defined(CPPHTTPLIB_ZLIB_SUPPORT) || defined(CPPHTTPLIB_BROTLI_SUPPORT)
#error "korvane-relay must be built without cpp-httplib's compression support"
#endif

namespace korvane::relay {
namespace {

const char* reasonText(int status) {
    switch (status) {
    case 400: return "bad request";
    case 401: return "unauthorized";
    case 403: return "forbidden";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 408: return "request timeout";
    case 413: return "request body too large";
    case 414: return "request URI too long";
    case 429: return "too many requests";
    default: return status >= 500 ? "internal error" : "error";
    }
}

}  // namespace

requestNotes& currentNotes() {
    thread_local requestNotes notes;
    return notes;
}

void answerText(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(text + "\n", "text/plain; charset=utf-8");
}

void answerJSON(httplib::Response& res, const Json& body) {
    res.status = 200;
    res.set_content(jsonCompact(body), "application/json");
}

relayAPI::relayAPI(relayStore& store, meshSignals& signals, accessLog& log, apiLimits limits)
    : store_(store),
      signals_(signals),
      log_(log),
      limits_(limits),
      joins_(limits.maxFailedJoins, limits.failedJoinWindow) {}

void relayAPI::install(httplib::Server& svr) {
    // Bodies announced with a length beyond the limit are refused before they
    // are read; chunked or unannounced bodies are cut off in readBody.
    svr.set_payload_max_length(limits_.maxBodyBytes);

    svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        auto& n = currentNotes();
        n = requestNotes{};
        n.start = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // On every answer, refusals and the library's own included: nothing of
    // the API may be kept by a cache on the way or on disk (tokens, jobs),
    // and a browser sent here once keeps to HTTPS (the relay serves nothing
    // else, and no subdomain is the relay's to speak for).
    svr.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        res.set_header("Strict-Transport-Security", "max-age=63072000");
    });

    svr.Post("/v1/devices/join",
             [this](const httplib::Request& q, httplib::Response& r, const reader& b) { join(q, r, b); });
    svr.Get("/v1/devices", [this](const httplib::Request& q, httplib::Response& r) { devices(q, r); });
    svr.Post("/v1/jobs",
             [this](const httplib::Request& q, httplib::Response& r, const reader& b) { submitJob(q, r, b); });
    svr.Get("/v1/jobs/([^/]+)", [this](const httplib::Request& q, httplib::Response& r) { getJob(q, r); });
    svr.Get("/v1/agent/poll", [this](const httplib::Request& q, httplib::Response& r) { poll(q, r); });
    svr.Post("/v1/agent/jobs/([^/]+)/result",
             [this](const httplib::Request& q, httplib::Response& r, const reader& b) { postResult(q, r, b); });
    svr.Post("/v1/agent/jobs/([^/]+)/release",
             [this](const httplib::Request& q, httplib::Response& r) { releaseJob(q, r); });
    svr.Get("/v1/relay", [this](const httplib::Request& q, httplib::Response& r) { relayInfo(q, r); });
    svr.Post("/v1/agent/jobs/([^/]+)/progress",
             [this](const httplib::Request& q, httplib::Response& r, const reader& b) { postProgress(q, r, b); });
    svr.Get("/v1/jobs/([^/]+)/progress", [this](const httplib::Request& q, httplib::Response& r) { getProgress(q, r); });
    svr.Post("/v1/jobs/([^/]+)/cancel", [this](const httplib::Request& q, httplib::Response& r) { cancelJob(q, r); });

    // Every refusal carries a short text, including those the HTTP layer makes
    // on its own (unknown path, oversized body).
    svr.set_error_handler(httplib::Server::HandlerWithResponse(
        [](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
            answerText(res, res.status, reasonText(res.status));
            return httplib::Server::HandlerResponse::Handled;
        }));
    svr.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        log_.write("error", Json{{"error", what}});
        answerText(res, 500, "internal error");
    });

    svr.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
        const auto& n = currentNotes();
        Json f = Json::object();
        f["remote"] = req.remote_addr;
        f["method"] = req.method;
        f["path"] = req.path;
        f["status"] = res.status;
        if (n.start != std::chrono::steady_clock::time_point{}) {
            auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - n.start);
            f["ms"] = static_cast<double>(us.count()) / 1000.0;
        }
        if (!n.mesh.empty()) f["mesh"] = n.mesh;
        if (!n.device.empty()) f["device"] = n.device;
        if (!n.job.empty()) f["job"] = n.job;
        f["bytes_in"] = std::max(req.body.size(), n.bytesIn);
        f["bytes_out"] = res.body.size();
        log_.write("request", f);
    });
}

std::optional<deviceRecord> relayAPI::authenticate(const httplib::Request& req, httplib::Response& res) {
    std::string mesh = req.get_header_value("X-Mesh-ID");
    std::string id = req.get_header_value("X-Device-ID");
    std::string token = req.get_header_value("X-Device-Token");
    if (mesh.empty() || id.empty() || token.empty()) {
        res.set_header("Connection", "close");
        answerText(res, 401, "device credentials required");
        return std::nullopt;
    }
    auto found = store_.findDevice(id);
    if (!found) {
        storeFailed(res, found.error());
        return std::nullopt;
    }
    // The hash comparison runs for unknown devices too, against a stand-in,
    // so the answer takes as long whichever part is wrong.
    static const std::string standIn(32, '\0');
    const std::string& want = *found ? (*found)->tokenHash : standIn;
    bool tokenOK = constantTimeEqual(sha256(token), want);
    if (!*found || !tokenOK || (*found)->meshID != mesh || (*found)->revokedAt != 0) {
        res.set_header("Connection", "close");
        answerText(res, 401, "invalid device credentials");
        return std::nullopt;
    }
    deviceRecord d = std::move(**found);
    auto& n = currentNotes();
    n.mesh = d.meshID;
    n.device = d.id;
    // last_seen moves in steps of a second: a busy device does not turn every
    // read into a write.
    int64_t now = Time::now().unixNanos();
    if (now - d.lastSeen >= 1'000'000'000) {
        if (auto r = store_.touchDevice(d.id, now); !r) log_.write("error", Json{{"error", r.error().message()}});
        d.lastSeen = now;
    }
    return d;
}

std::optional<deviceRecord> relayAPI::jobAgent(const httplib::Request& req, httplib::Response& res,
                                               const char* action) {
    auto dev = authenticate(req, res);
    if (!dev) return std::nullopt;
    currentNotes().job = req.matches[1];
    if (dev->role != "agent") {
        res.set_header("Connection", "close");
        answerText(res, 403, std::string("only agent devices can ") + action);
        return std::nullopt;
    }
    return dev;
}

std::optional<std::string> relayAPI::readBody(httplib::Response& res, const reader& body, size_t limit) {
    std::string data;
    bool tooLarge = false;
    size_t seen = 0;
    // Past the limit the rest is read and dropped, up to twice the general
    // limit, so that a sender slightly over it still gets to read the 413
    // (an unread rest would reset the connection under it). Beyond that the
    // connection is cut.
    const size_t drainUpTo = 2 * limits_.maxBodyBytes;
    bool ok = body([&](const char* p, size_t n) {
        seen += n;
        if (!tooLarge && data.size() + n > limit) {
            tooLarge = true;
            data.clear();
            data.shrink_to_fit();
        }
        if (tooLarge) return seen <= drainUpTo;
        data.append(p, n);
        return true;
    });
    currentNotes().bytesIn = seen;
    if (tooLarge || res.status == 413) {
        res.set_header("Connection", "close");
        answerText(res, 413, reasonText(413));
        return std::nullopt;
    }
    if (!ok) {
        res.set_header("Connection", "close");
        answerText(res, 400, "request body could not be read");
        return std::nullopt;
    }
    return data;
}

void relayAPI::storeFailed(httplib::Response& res, const Error& e) {
    log_.write("error", Json{{"error", e.message()}});
    answerText(res, 500, "internal error");
}

}  // namespace korvane::relay
