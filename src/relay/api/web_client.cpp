#include "relay/api/web_client.hpp"

#include <string>

#include "relay/api/web_client_files.hpp"

namespace korvane::relay {
namespace {

constexpr std::string_view kRoot = "/app";
constexpr std::string_view kIndex = "index.html";

// No inline script or style and no other origin: a page that leaked what it
// shows would need this relay to send it somewhere, and injected markup runs
// nothing.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "manifest-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string_view contentType(std::string_view name) {
    static const std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
    };
    for (const auto& [ext, type] : types)
        if (name.ends_with(ext)) return type;
    // With nosniff a browser neither runs nor renders it.
    return "application/octet-stream";
}

const embeddedFile* findFile(std::string_view name) {
    for (const auto& f : webClientFiles())
        if (f.name == name) return &f;
    return nullptr;
}

// Whether If-None-Match names `etag` (weak comparison, as the header asks for).
bool matchesTag(std::string_view header, std::string_view etag) {
    while (!header.empty()) {
        size_t comma = header.find(',');
        std::string_view tag = header.substr(0, comma);
        header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
        while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
        while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
        if (tag.starts_with("W/")) tag.remove_prefix(2);
        if (tag == "*" || tag == etag) return true;
    }
    return false;
}

void guard(httpResponse& res) {
    res.setHeader("Content-Security-Policy", kPolicy);
    res.setHeader("X-Content-Type-Options", "nosniff");
    res.setHeader("Referrer-Policy", "no-referrer");
    res.setHeader("Cross-Origin-Opener-Policy", "same-origin");
    // The service worker keeps the shell; the browser asks each time
    // whether it is still the relay's, and an unchanged file costs a 304.
    res.setHeader("Cache-Control", "no-cache");
}

}  // namespace

bool isWebClientPath(std::string_view path) {
    return path == kRoot || (path.starts_with(kRoot) && path[kRoot.size()] == '/');
}

void serveWebClient(const httpRequest& req, httpResponse& res) {
    guard(res);
    if (req.method != "GET" && req.method != "HEAD") {
        answerText(res, 405, reasonText(405));
        res.setHeader("Allow", "GET, HEAD");
        return;
    }
    if (req.path == kRoot) {
        res.status = 301;
        res.setHeader("Location", std::string(kRoot) + "/" + (req.query.empty() ? "" : "?" + req.query));
        return;
    }
    // The path as sent, matched byte for byte: nothing is decoded or
    // normalised, so "..", "%2e%2e" and a trailing "/" name no file.
    std::string_view name = std::string_view(req.path).substr(kRoot.size() + 1);
    const embeddedFile* f = findFile(name.empty() ? kIndex : name);
    if (!f) return answerText(res, 404, reasonText(404));
    const std::string etag = "\"" + std::string(f->sha256Hex) + "\"";
    res.setHeader("ETag", etag);
    if (matchesTag(req.header("If-None-Match"), etag)) {
        res.status = 304;
        return;
    }
    res.status = 200;
    res.contentType = std::string(contentType(f->name));
    res.body = std::string(f->bytes);
}

}  // namespace korvane::relay
