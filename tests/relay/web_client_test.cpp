// The web client as the real relay serves it at /app/: every file of
// src/web_client byte for byte, under the strict headers, with its ETag and
// version.json, and nothing else under /app/.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "protocol/secrets.hpp"
#include "relay/raw_https.hpp"
#include "relay/relay_fixture.hpp"

namespace korvane {
namespace {

using namespace test;

// Compared with the header as one whole string in expectGuarded, so the order of the directives
// and each space count. The literals join into one, which is why the first two end in a space.
const char* const kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
    "manifest-src 'self'; worker-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// One file of the folder: its name relative to the root, with forward slashes, and its full
// content.
struct folderFile {
    std::string name;
    std::string bytes;
};

// The folder as it stands in the checkout, in byte order of the names.
std::vector<folderFile> folderFiles() {
    namespace fs = std::filesystem;
    const fs::path root = KORVANE_WEB_CLIENT_DIR;
    std::vector<folderFile> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        // generic_string gives forward slashes on any platform, so the name can be put straight
        // after "/app/" and into the hash of the folder.
        std::string name = fs::relative(e.path(), root).generic_string();
        // A dot that starts the name or follows a slash hides the file, so both ".x/a" and "ui/.x"
        // are skipped while "app.js" stays. README.md is left out at the root alone; one in a
        // subfolder would be expected from the relay.
        bool hidden = name[0] == '.' || name.find("/.") != std::string::npos;
        if (name == "README.md" || hidden) continue;
        files.push_back({name, slurp(e.path().string())});
    }
    // Directory iteration has no fixed order. The version test hashes the files in this order and
    // compares the list of names element by element, so without the sort it could fail on an
    // unchanged folder.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

// The types a browser must be told, by what follows a name's last dot.
std::string contentTypeFor(const std::string& name) {
    static const std::map<std::string, std::string> byExtension = {
        {"css", "text/css; charset=utf-8"},
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"json", "application/json"},
        {"png", "image/png"},
        {"svg", "image/svg+xml"},
        {"webmanifest", "application/manifest+json"},
    };
    // The last dot decides: "a.min.js" is looked up as "js". A name without a dot, an extension
    // not in the table or one in capitals falls to application/octet-stream, as does "v1.2/file",
    // whose lookup key is "2/file".
    auto dot = name.rfind('.');
    auto it = dot == std::string::npos ? byExtension.end() : byExtension.find(name.substr(dot + 1));
    return it == byExtension.end() ? "application/octet-stream" : it->second;
}

// The quotes belong to the ETag's value, so they are part of what is compared and of what
// If-None-Match sends back.
std::string etagOf(const std::string& bytes) { return "\"" + hexEncode(sha256(bytes)) + "\""; }

// Each case calls start() itself before its first request, which lets one of them pass the relay
// other options.
class WebClient : public RelayTest {
protected:
    // Extra headers come as complete lines, each with its closing CRLF, as the If-None-Match case
    // passes them.
    rawAnswer get(const std::string& target, const std::string& headers = "") {
        return rawHTTPS(port, requestText("GET", target, headers));
    }
};

// What every answer under /app/ carries, found or not.
void expectGuarded(const rawAnswer& a, const std::string& what) {
    EXPECT_EQ(a.header("Content-Security-Policy"), kPolicy) << what;
    EXPECT_EQ(a.header("X-Content-Type-Options"), "nosniff") << what;
    EXPECT_EQ(a.header("Referrer-Policy"), "no-referrer") << what;
    EXPECT_EQ(a.header("Cross-Origin-Opener-Policy"), "same-origin") << what;
    EXPECT_EQ(a.header("Cache-Control"), "no-cache") << what;
    // Checked for presence alone; its value is not pinned here.
    EXPECT_NE(a.header("Strict-Transport-Security"), "") << what;
    // Looking up a single value would not show a second Cache-Control line, so the lines are
    // counted as well.
    EXPECT_EQ(
        std::count_if(a.headers.begin(), a.headers.end(), [](const auto& h) { return h.first == "Cache-Control"; }), 1)
        << what;
}

TEST_F(WebClient, ServesEveryFileOfTheFolderAsItIsWithItsTypeAndETag) {
    start();
    auto files = folderFiles();
    for (const auto& f : files) {
        auto a = get("/app/" + f.name);
        ASSERT_EQ(a.status, 200) << f.name;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing both contents, which may be
        // large or binary.
        EXPECT_TRUE(a.body == f.bytes) << f.name;
        EXPECT_EQ(a.header("Content-Type"), contentTypeFor(f.name)) << f.name;
        EXPECT_EQ(a.header("ETag"), etagOf(f.bytes)) << f.name;
        expectGuarded(a, f.name);
    }
    auto index = get("/app/");
    auto found = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.name == "index.html"; });
    // A folder without index.html is allowed: "/app/" is then a 404, yet still carries the
    // guarding headers checked below.
    if (found == files.end()) {
        EXPECT_EQ(index.status, 404);
    } else {
        EXPECT_EQ(index.status, 200);
        EXPECT_TRUE(index.body == found->bytes);
        EXPECT_EQ(index.header("Content-Type"), "text/html; charset=utf-8");
    }
    expectGuarded(index, "/app/");
}

TEST_F(WebClient, VersionNamesTheRelaysVersionAndAHashOfTheFolder) {
    start();
    std::string whole;
    std::vector<std::string> names;
    for (const auto& f : folderFiles()) {
        // Must match the relay's own recipe byte for byte. A file a.js holding "x=1" adds "a.js",
        // a newline, "3", a newline and "x=1". The size marks where the content ends, so bytes
        // cannot move between one file and the next unnoticed.
        whole += f.name + "\n" + std::to_string(f.bytes.size()) + "\n" + f.bytes;
        names.push_back(f.name);
    }
    auto info = parseJSONStrict(get("/v1/relay").body);
    ASSERT_TRUE(info);
    auto a = get("/app/version.json");
    ASSERT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "application/json");
    expectGuarded(a, "version.json");
    auto v = parseJSONStrict(a.body);
    ASSERT_TRUE(v && v->is_object()) << a.body;
    // The two defaults differ, so a version missing from both answers fails instead of comparing
    // equal.
    EXPECT_EQ(v->value("version", ""), info->value("version", "?"));
    EXPECT_EQ(v->value("hash", ""), hexEncode(sha256(whole)));
    // What the service worker keeps: a file missing here is missing offline.
    EXPECT_EQ(v->value("files", std::vector<std::string>{}), names);
    // Exactly version, hash and files: a new key in version.json has to be added here too.
    EXPECT_EQ(v->size(), 3u) << a.body;
}

TEST_F(WebClient, AKnownETagIsAnsweredWithNotModified) {
    start();
    auto first = get("/app/version.json");
    ASSERT_EQ(first.status, 200);
    const std::string etag = first.header("ETag");
    ASSERT_FALSE(etag.empty());
    // A weak tag, a list holding the tag and "*" all match. The last case drops one hex digit and
    // closes the quote again, as "abcd" would become "abc", so a mere prefix of the tag must get
    // the full answer.
    const std::pair<std::string, int> cases[] = {
        {etag, 304}, {"W/" + etag, 304}, {"\"other\", " + etag, 304},
        {"*", 304},  {"\"other\"", 200}, {etag.substr(0, etag.size() - 2) + "\"", 200},
    };
    for (const auto& [tag, status] : cases) {
        auto a = get("/app/version.json", "If-None-Match: " + tag + "\r\n");
        EXPECT_EQ(a.status, status) << tag;
        EXPECT_EQ(a.header("ETag"), etag) << tag;
        expectGuarded(a, tag);
        if (status == 304) {
            EXPECT_EQ(a.body, "") << tag;
            EXPECT_FALSE(a.has("Content-Length")) << tag;
        }
    }
}

TEST_F(WebClient, HeadSaysTheLengthWithoutTheBody) {
    start();
    auto got = get("/app/version.json");
    auto head = rawHTTPS(port, requestText("HEAD", "/app/version.json"));
    ASSERT_EQ(head.status, 200);
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(head.header("Content-Length"), std::to_string(got.body.size()));
    EXPECT_EQ(head.header("ETag"), got.header("ETag"));
    expectGuarded(head, "HEAD");
}

TEST_F(WebClient, NothingElseUnderAppIsServedAndNoPathLeadsOutOfIt) {
    start();
    // None of these may be normalised into a hit. %2e is a dot, %2f a slash and %76 the letter v,
    // so even an encoded spelling of version.json is refused, and so is a path with dots that
    // would lead back to it.
    const char* const targets[] = {
        "/app/no-such-file.js", "/app/README.md",          "/app/../v1/relay",  "/app/%2e%2e/v1/relay",
        "/app/%2E%2E/v1/relay", "/app/..%2fv1/relay",      "/app/index.html/",  "/app//index.html",
        "/app/./version.json",  "/app/version.json/",      "/app/Version.json", "/app/version.json%00",
        "/app/%76ersion.json",  "/app/ui/../version.json",
    };
    for (const char* t : targets) {
        auto a = get(t);
        EXPECT_EQ(a.status, 404) << t;
        EXPECT_EQ(a.body.find("korvane-relay"), std::string::npos) << t;
        expectGuarded(a, t);
    }
    // Beside /app/, not under it: the relay's own 404.
    EXPECT_EQ(get("/appx").status, 404);
    EXPECT_EQ(get("/appx").header("Content-Security-Policy"), "");

    // A known path with the wrong method is a 405 that names the allowed ones, not a 404.
    auto post = rawHTTPS(port, requestText("POST", "/app/version.json", "", "{}"));
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("Allow"), "GET, HEAD");
    expectGuarded(post, "POST");
}

TEST_F(WebClient, TheBareFolderNameRedirectsIntoIt) {
    start();
    // The slash matters to a browser: from "/app" a relative "x.js" resolves to "/x.js", from
    // "/app/" to "/app/x.js". A query moves behind the added slash unchanged.
    const std::pair<const char*, const char*> cases[] = {{"/app", "/app/"}, {"/app?from=qr", "/app/?from=qr"}};
    for (const auto& [target, location] : cases) {
        auto a = get(target);
        EXPECT_EQ(a.status, 301) << target;
        EXPECT_EQ(a.header("Location"), location) << target;
        expectGuarded(a, target);
    }
}

TEST_F(WebClient, TurnedOffTheRelayServesNothingThereAndSaysSo) {
    const std::pair<std::vector<std::string>, bool> cases[] = {{{}, true}, {{"--no-web-client"}, false}};
    for (const auto& [extra, served] : cases) {
        start(extra);
        auto info = parseJSONStrict(get("/v1/relay").body);
        ASSERT_TRUE(info && info->contains("features"));
        auto features = (*info)["features"].get<std::vector<std::string>>();
        // Counted, not just searched for, so a feature listed twice fails too.
        EXPECT_EQ(std::count(features.begin(), features.end(), "web-client"), served ? 1 : 0);
        EXPECT_EQ(get("/app/version.json").status, served ? 200 : 404);
        EXPECT_EQ(get("/app").status, served ? 301 : 404);
        if (!served) {
            for (const char* t : {"/app", "/app/", "/app/index.html", "/app/version.json"}) {
                auto a = get(t);
                EXPECT_EQ(a.status, 404) << t;
                // Differs from the no-cache that expectGuarded asks for: with the client off,
                // these paths do not get the headers of /app/.
                EXPECT_EQ(a.header("Cache-Control"), "no-store") << t;
            }
        }
        // The next pass starts a relay with other options, so this one is dropped first.
        relay.reset();
    }
}

}  // namespace
}  // namespace korvane
