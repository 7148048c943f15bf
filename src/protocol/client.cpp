/*
 * Turns each operation on the relay into one HTTP exchange. A request method builds a path and an
 * optional JSON body and hands them to do_, which adds the identity headers, picks the transport
 * and returns a status or an Error; a JSON answer reaches the method's own record through the
 * callback made by into(). Sealing and opening of texts happen in the methods around that call, so
 * do_ knows nothing of it. Joining comes first, since it fills in the keys, device id and token
 * that later requests rely on. Identities share nothing here but the kept transports.
 */
#include "protocol/client.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "base/hex.hpp"
#include "base/json.hpp"
#include "base/strings.hpp"
#include "protocol/answer_limits.hpp"
#include "protocol/crypto.hpp"
#include "protocol/identity_keys.hpp"
#include "protocol/pin.hpp"

namespace korvane {
namespace {

// The language builds a local static once even when several threads arrive together, so this needs
// no mutex, unlike the map in sharedPinned.
std::shared_ptr<httpTransport> sharedUnpinned() {
    // One transport for all unpinned identities keeps their connections open.
    static const std::shared_ptr<httpTransport> t = makeCurlTransport();
    return t;
}

// One transport per pin, kept for the process, so that every identity pinned
// to the same relay shares its kept connections instead of paying a TLS
// handshake for each request. A process meets one or two pins; the bound only
// keeps a stream of re-enrolments from growing it.
std::shared_ptr<httpTransport> sharedPinned(const relayPin& pin) {
    static std::mutex mu;
    static std::map<std::pair<pinForm, std::string>, std::shared_ptr<httpTransport>> byPin;
    std::lock_guard lk(mu);
    // The form is part of the key, so equal digest texts in two different forms get separate
    // transports.
    std::pair key{pin.form, pin.digest};
    auto it = byPin.find(key);
    if (it != byPin.end()) return it->second;
    // The map is ordered by key, so this drops the smallest pin, not the oldest one: with eight
    // held, a ninth pin evicts it. Requests already holding that transport keep it alive through
    // their shared_ptr; the next request for the pin makes a new one.
    if (byPin.size() >= 8) byPin.erase(byPin.begin());
    transportOptions opts;
    opts.pin = pin;
    // Built while the lock is held, so two threads that meet a new pin together end up with the
    // same transport.
    return byPin.emplace(std::move(key), makeCurlTransport(std::move(opts))).first->second;
}

// The returned function keeps a reference to `out`, which must therefore outlive the do_ call it
// is passed to. The methods below pass a local and read it only after do_ has returned.
template <class T>
std::function<Status(const Json&)> into(T& out) {
    return [&out](const Json& j) { return fromJson(j, out); };
}

// Text for the relay: sealed for `recipientPub` when it names a usable key,
// as it stands otherwise (a client that enrolled without a key reads plain
// text). Returns whether it is sealed.
bool sealFor(const std::string& recipientPub, std::string& text) {
    // Empty text stays unsealed and unmarked. On a false return `text` is unchanged, because it is
    // replaced only once sealing has succeeded.
    if (recipientPub.empty() || text.empty()) return false;
    auto sealed = EncryptFor(recipientPub, text);
    if (!sealed) return false;
    text = std::move(*sealed);
    return true;
}

}  // namespace

// Works byte by byte: "a/b" becomes "a%2Fb", so an id containing a slash cannot turn into two path
// segments.
std::string escapePathSegment(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char is outside what std::isalnum accepts and would
    // give a negative index into `hex`.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High half first: '/' is 0x2F, so the digits are hex[2] = '2' and hex[15] = 'F'.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// An injected transport wins even over a pin; the fingerprint is looked at only when there is
// none.
std::shared_ptr<httpTransport> Client::httpClient() const {
    if (HTTP) return HTTP;
    if (CertFingerprint.empty()) return sharedUnpinned();
    return sharedPinned(parsePin(CertFingerprint));
}

// Failures come from three places: the transport, a 200 answer that cannot be parsed or read by
// `out`, and a status of 400 or above. Only the last carries an HTTP status, which ReleaseJob and
// RelayFeatures use to recognise a 404.
Result<int> Client::do_(const std::string& method, const std::string& path, const Json* in,
                        const std::function<Status(const Json&)>& out, const std::optional<Context>& cancel) const {
    httpRequest req;
    req.method = method;
    req.cancel = cancel;
    req.answerLimit = answerLimitFor(method, path);
    // Each path brings its own leading slash, so trailing ones are cut from a copy of the base;
    // otherwise the path would start with "//v1".
    std::string base = BaseURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    req.url = base + path;
    if (in) {
        req.body = jsonCompact(*in);
        req.hasBody = true;
        req.headers.emplace_back("Content-Type", "application/json");
    }
    // An identity that has not joined has no device id, so its join request goes without these
    // headers and names the mesh in its body instead.
    if (!DeviceID.empty()) {
        req.headers.emplace_back("X-Mesh-ID", MeshID);
        req.headers.emplace_back("X-Device-ID", DeviceID);
        req.headers.emplace_back("X-Device-Token", DeviceToken);
    }

    auto res = httpClient()->send(req);
    if (!res) return fail(res.error());

    if (out && res->status == 200) {
        auto parsed = parseJSONFirst(res->body);
        if (!parsed) return fail(parsed.error());
        if (auto r = out(*parsed); !r) return fail(r.error());
        return 200;
    }
    // For a status such as 204 `out` has not run, so the caller's record still holds its defaults.
    // A 200 whose caller passed no `out` also leaves here, with its body ignored.
    if (res->status < 400) return res->status;
    // The cut comes before the trimming, so a long error page adds at most errorBodyLimit bytes to
    // the message.
    std::string body(trimSpace(res->body.substr(0, errorBodyLimit)));
    return fail(Error(method + " " + path + ": " + res->statusLine + ": " + body, errorKind::httpStatus, res->status));
}

Status Client::joinMesh(const std::string& pairing, const std::string& name, const std::string& role,
                        const std::string& platform, bool replace, std::vector<std::string> features) {
    // Keys are made only when missing and stay in place if the join fails, so a second attempt
    // offers the relay the same public key.
    if (PrivateKey.empty()) {
        auto key = GeneratePrivateKey();
        if (!key) return fail(key.error());
        PrivateKey = *key;
    }
    if (SigningKey.empty()) {
        auto key = generateSigningKey();
        if (!key) return fail(key.error());
        SigningKey = *key;
    }
    // PublicKey() is derived from PrivateKey, which is why the key must exist by now. SigningKey
    // is not put into this request.
    JoinRequest jr{MeshID, pairing, name, role, platform, replace, PublicKey(), std::move(features)};
    Json body = toJson(jr);
    JoinResponse resp;
    auto r = do_("POST", "/v1/devices/join", &body, into(resp));
    if (!r) return fail(r.error());
    // Reached only after a successful answer, so a failed join leaves an earlier enrolment's id
    // and token untouched.
    DeviceID = resp.DeviceID;
    DeviceToken = resp.DeviceToken;
    return {};
}

// Derived anew on each call, so it cannot fall out of step with PrivateKey.
std::string Client::PublicKey() const {
    if (PrivateKey.empty()) return "";
    auto pub = PublicKeyFor(PrivateKey);
    return pub ? *pub : "";
}

Result<std::vector<DeviceInfo>> Client::Devices(const std::optional<Context>& stop) const {
    std::vector<DeviceInfo> list;
    auto r = do_("GET", "/v1/devices", nullptr, into(list), stop);
    if (!r) return fail(r.error());
    return list;
}

// Takes two requests: the device list, to find the key to seal for, then the job itself.
Result<Job> Client::SubmitJob(const std::string& prompt, const std::string& cwd, const std::string& backend,
                              bool allowUnsealed, const std::string& session) const {
    // Starts out with the plain prompt and Encrypted false; both change together, and only once
    // sealing has succeeded.
    SubmitJobRequest req{prompt, backend, cwd, false, session, ""};
    // The prompt leaves sealed or, only when the user allowed it, not at all
    // sealed; never unsealed while the faces say it is end-to-end encrypted.
    std::optional<Error> unsealed;
    if (auto devices = Devices(); !devices) {
        unsealed = Error::wrap("cannot read the home PC's sealing key (%w): not sending the prompt in the clear",
                               devices.error());
    } else {
        auto agent = std::find_if(devices->begin(), devices->end(),
                                  [](const DeviceInfo& d) { return d.Role == "agent" && !d.PublicKey.empty(); });
        if (agent == devices->end()) {
            unsealed = Error("home PC has no sealing key: not sending the prompt in the clear");
        } else if (auto sealed = EncryptFor(agent->PublicKey, prompt); !sealed) {
            unsealed = Error::wrap("home PC's sealing key is unusable (%w): not sending the prompt in the clear",
                                   sealed.error());
        } else {
            req.Prompt = *sealed;
            req.Encrypted = true;
        }
    }
    // When unsealed sending is allowed the reason is dropped and `req` goes out as first filled
    // in, with the plain prompt.
    if (unsealed && !allowUnsealed) return fail(std::move(*unsealed));

    Json body = toJson(req);
    Job job;
    if (auto r = do_("POST", "/v1/jobs", &body, into(job)); !r) return fail(r.error());
    // The prompt was sealed for the agent's key, which this identity cannot open, so the caller's
    // own text is put back rather than decrypted.
    if (job.Encrypted && !PrivateKey.empty()) job.Prompt = prompt;
    return job;
}

Result<Job> Client::SubmitSealedJob(const std::string& sealed, const std::string& toDevice) const {
    SubmitJobRequest req{sealed, "", "", true, "", toDevice};
    Json body = toJson(req);
    Job job;
    if (auto r = do_("POST", "/v1/jobs", &body, into(job)); !r) return fail(r.error());
    return job;
}

// The output is opened with this identity's key. If that fails, the call still succeeds and Output
// keeps its sealed text.
Result<Job> Client::GetJob(const std::string& id) const {
    Job job;
    if (auto r = do_("GET", "/v1/jobs/" + escapePathSegment(id), nullptr, into(job)); !r) return fail(r.error());
    if (job.Encrypted && !job.Output.empty() && !PrivateKey.empty()) {
        if (auto plain = DecryptWith(PrivateKey, job.Output)) job.Output = *plain;
    }
    return job;
}

pollResult Client::PollJob(const std::optional<Context>& stop) const {
    polledJob out;
    auto r = do_("GET", "/v1/agent/poll", nullptr, into(out.job), stop);
    if (!r) return fail(r.error());
    // A success other than 200 means that no job was handed over, which differs from an error: the
    // result holds an empty optional.
    if (*r != 200) return std::optional<polledJob>();
    if (out.job.Encrypted && !PrivateKey.empty()) {
        auto plain = DecryptWith(PrivateKey, out.job.Prompt);
        if (plain) out.job.Prompt = *plain;
        else out.opened = failWrap("decrypt job prompt: %w", plain.error());
    }
    return std::optional<polledJob>(std::move(out));
}

// `res` is a copy, so sealing its output leaves the caller's text as it was.
Status Client::SubmitResult(const std::string& id, SubmitResultRequest res, const std::string& recipientPub) const {
    if (sealFor(recipientPub, res.Output)) res.Encrypted = true;
    Json body = toJson(res);
    auto r = do_("POST", "/v1/agent/jobs/" + escapePathSegment(id) + "/result", &body, nullptr);
    if (!r) return fail(r.error());
    return {};
}

Result<bool> Client::ReleaseJob(const std::string& id) const {
    const Json none = Json::object();
    auto r = do_("POST", "/v1/agent/jobs/" + escapePathSegment(id) + "/release", &none, nullptr);
    // The 404 must be tested before the general error check, which would otherwise report it as a
    // failure.
    if (!r && r.error().httpStatus() == 404) return false;
    if (!r) return fail(r.error());
    return true;
}

Result<std::optional<RelayInfo>> Client::RelayFeatures(const std::optional<Context>& stop) const {
    RelayInfo info;
    auto r = do_("GET", "/v1/relay", nullptr, into(info), stop);
    if (!r && r.error().httpStatus() == 404) return std::optional<RelayInfo>();
    if (!r) return fail(r.error());
    return std::optional<RelayInfo>(std::move(info));
}

Result<ProgressPostAnswer> Client::PostProgress(const std::string& id, int64_t seq, std::string chunk,
                                                const std::string& recipientPub, bool sealedAlready) const {
    // Braced initialisers run left to right, so chunk.empty() is read before the chunk is moved
    // away. An empty chunk is sent with number 0, whatever `seq` says.
    ProgressPost post{chunk.empty() ? 0 : seq, std::move(chunk), false};
    // The short circuit keeps a sealed chunk from being sealed twice. An empty chunk ends up
    // unmarked even with `sealedAlready`, since sealFor refuses empty text.
    post.Encrypted = (sealedAlready && !post.Chunk.empty()) || sealFor(recipientPub, post.Chunk);
    Json body = toJson(post);
    ProgressPostAnswer answer;
    auto r = do_("POST", "/v1/agent/jobs/" + escapePathSegment(id) + "/progress", &body, into(answer));
    if (!r) return fail(r.error());
    return answer;
}

Result<ProgressPage> Client::GetProgress(const std::string& id, int64_t after,
                                         const std::optional<Context>& stop) const {
    ProgressPage page;
    auto r = do_("GET", "/v1/jobs/" + escapePathSegment(id) + "/progress?after=" + std::to_string(after), nullptr,
                 into(page), stop);
    if (!r) return fail(r.error());
    for (auto& c : page.Chunks) {
        if (!c.Encrypted) continue;
        auto plain = PrivateKey.empty() ? Result<std::string>(fail("no key")) : DecryptWith(PrivateKey, c.Chunk);
        // A chunk that cannot be opened is shown as such; the answer, sealed
        // on its own, is what counts.
        c.Chunk = plain ? std::move(*plain) : std::string("[progress that could not be opened]\n");
        // Cleared whether or not the chunk could be opened, because by now it holds readable text
        // in both cases.
        c.Encrypted = false;
    }
    return page;
}

Result<Job> Client::CancelJob(const std::string& id, const std::string& proof) const {
    Job job;
    const Json body = toJson(CancelRequest{proof});  // {} without a proof
    if (auto r = do_("POST", "/v1/jobs/" + escapePathSegment(id) + "/cancel", &body, into(job)); !r)
        return fail(r.error());
    return job;
}

Result<int64_t> Client::PostJobMessage(const std::string& id, const std::string& message) const {
    const Json body = toJson(JobMessagePost{message});
    JobMessagePostAnswer answer;
    auto r = do_("POST", "/v1/jobs/" + escapePathSegment(id) + "/messages", &body, into(answer));
    if (!r) return fail(r.error());
    return answer.Seq;
}

// Unlike GetProgress, this returns the messages as the relay gave them; opening them is left to
// the caller.
Result<MessagePage> Client::ReadJobMessages(const Context& ctx, const std::string& id, int64_t after) const {
    MessagePage page;
    auto r = do_("GET", "/v1/agent/jobs/" + escapePathSegment(id) + "/messages?after=" + std::to_string(after), nullptr,
                 into(page), ctx);
    if (!r) return fail(r.error());
    return page;
}

}  // namespace korvane
