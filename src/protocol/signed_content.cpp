/*
 * Writes the contents of signed messages as compact JSON and reads them back under strict rules.
 * Each kind has one table, used by both encodeContent and decodeContent. Reading runs through
 * readStrict, which demands every key the table always writes, and then through checks of the
 * values: decoded lengths, positive times and sequence numbers, known words. Nothing here signs,
 * verifies or looks at a clock, so signature and freshness are the caller's to judge. newNonce and
 * newRequestID make values in the very shape the decoders accept.
 */
#include "protocol/signed_content.hpp"

#include <algorithm>
#include <array>

#include "base/base64.hpp"
#include "base/hex.hpp"
#include "base/json_table.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

constexpr auto omit = whenEmpty::omit;
// The sizes of the nonce, the keys and the secret are in decoded bytes, not Base64 characters.
// kMaxName counts the bytes of the text itself, and kRequestBytes becomes twice as many hex
// digits.
constexpr size_t kNonceBytes = 16;
constexpr size_t kSigningKeyBytes = 32;
constexpr size_t kSealingKeyBytes = 65;
constexpr size_t kSecretBytes = 32;
constexpr size_t kMaxName = 256;
constexpr size_t kRequestBytes = 16;
constexpr std::array<std::string_view, 4> kApprovalKinds{"command", "edit", "question", "tool"};
constexpr std::array<std::string_view, 3> kDecisions{"allow", "allow-conversation", "deny"};

constexpr jsonField<signedJob> jobFields[] = {
    field<&signedJob::Prompt>("prompt"),
    field<&signedJob::Cwd>("cwd"),
    field<&signedJob::Agent>("agent"),
    field<&signedJob::Session>("session"),
    field<&signedJob::Time>("time"),
    field<&signedJob::Nonce>("nonce"),
    field<&signedJob::ClientKey>("client_key"),
    field<&signedJob::ReplyKey>("reply_key"),
    field<&signedJob::Mode>("mode", omit),
    field<&signedJob::Approvals>("approvals", omit),
};

// output is required even when the job failed: such an answer may carry an empty output next to
// its error, but it may not lack the key.
constexpr jsonField<signedAnswer> answerFields[] = {
    field<&signedAnswer::Job>("job"),
    field<&signedAnswer::Output>("output"),
    field<&signedAnswer::Error>("error", omit),
    field<&signedAnswer::Session>("session", omit),
};

constexpr jsonField<signedProgress> progressFields[] = {
    field<&signedProgress::Job>("job"),
    field<&signedProgress::Seq>("seq"),
    field<&signedProgress::Text>("text"),
};

constexpr size_t kMaxPlatform = 32;

// Lower-case ASCII letters only, 1 to 32 of them: "linux" passes, "win32" and "Linux" do not.
bool plainWord(std::string_view v) {
    return !v.empty() && v.size() <= kMaxPlatform &&
           std::ranges::all_of(v, [](char c) { return c >= 'a' && c <= 'z'; });
}

// platform is read by its own function, which never fails: an unsuitable value costs the
// introduction its platform and nothing more. Its rule is omit, so readStrict does not ask for the
// key either.
constexpr jsonField<signedIntro> introFields[] = {
    field<&signedIntro::Name>("name"),
    field<&signedIntro::ClientKey>("client_key"),
    field<&signedIntro::ReplyKey>("reply_key"),
    field<&signedIntro::Time>("time"),
    field<&signedIntro::Nonce>("nonce"),
    field<&signedIntro::Secret>("secret"),
    {"platform", omit,
     [](Json& obj, std::string_view n, whenEmpty, const signedIntro& r) {
         if (!r.Platform.empty()) obj[std::string(n)] = r.Platform;
     },
     [](const Json& obj, std::string_view n, signedIntro& r, readMode) -> Status {
         // A number, or a word such as "win32", leaves r.Platform as it was and still reports
         // success.
         auto it = obj.find(std::string(n));
         if (it != obj.end() && it->is_string() && plainWord(it->get<std::string>()))
             r.Platform = it->get<std::string>();
         return {};
     }},
};

constexpr jsonField<signedCancel> cancelFields[] = {
    field<&signedCancel::Job>("job"),
};

// Only job, request, kind and expires must be there. Which of the other keys suit a kind is not
// checked on reading, so the code that uses an approval must cope with their absence.
constexpr jsonField<signedApproval> approvalFields[] = {
    field<&signedApproval::Job>("job"),
    field<&signedApproval::Request>("request"),
    field<&signedApproval::Kind>("kind"),
    field<&signedApproval::Tool>("tool", omit),
    field<&signedApproval::Command>("command", omit),
    field<&signedApproval::Folder>("folder", omit),
    field<&signedApproval::File>("file", omit),
    field<&signedApproval::Diff>("diff", omit),
    field<&signedApproval::Reason>("reason", omit),
    field<&signedApproval::Question>("question", omit),
    field<&signedApproval::Options>("options", omit),
    field<&signedApproval::Expires>("expires"),
};

constexpr jsonField<signedWithdrawn> withdrawnFields[] = {
    field<&signedWithdrawn::Job>("job"),
    field<&signedWithdrawn::Request>("request"),
    field<&signedWithdrawn::Why>("why"),
};

constexpr jsonField<signedDecision> decisionFields[] = {
    field<&signedDecision::Job>("job"),
    field<&signedDecision::Request>("request"),
    field<&signedDecision::Decision>("decision"),
    field<&signedDecision::Reason>("reason", omit),
    field<&signedDecision::Answers>("answers", omit),
};

// Fills out from text in four steps: parse, object, presence, types. Presence follows from the
// table itself: an entry whose rule is whenEmpty::write is written even when empty, so its absence
// marks a damaged or foreign text. The words in what start each error, as in "signed job: nonce
// missing".
template <class Table, class R>
Status readStrict(std::string_view text, const Table& table, R& out, const char* what) {
    auto j = parseJSONStrict(text);
    if (!j) return failWrap(std::string(what) + ": %w", j.error());
    if (!j->is_object()) return fail(std::string(what) + ": not an object");
    for (const auto& f : table) {
        if (f.rule == whenEmpty::write && !j->contains(std::string(f.name)))
            return fail(std::string(what) + ": " + std::string(f.name) + " missing");
    }
    if (auto st = readFieldsFrom(*j, table, out); !st) return failWrap(std::string(what) + ": %w", st.error());
    return {};
}

// Compares the length after decoding. With what as "signed job: nonce" the error reads "signed
// job: nonce is malformed".
Status bytesOf(std::string_view b64, size_t n, const char* what) {
    auto raw = base64Decode(b64);
    if (!raw || raw->size() != n) return fail(std::string(what) + " is malformed");
    return {};
}

// The request id as the home PC makes it (newRequestID): lower case only, so
// that one request has one spelling on both sides.
Status requestOf(std::string_view id, const char* what) {
    const bool ok = id.size() == 2 * kRequestBytes &&
                    std::ranges::all_of(id, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    if (!ok) return fail(std::string(what) + ": request is malformed");
    return {};
}

template <size_t N>
bool oneOf(const std::array<std::string_view, N>& names, std::string_view v) {
    return std::ranges::find(names, v) != names.end();
}

}  // namespace

// Each of these encoders takes the values as they are. The checks stand only on the decoding side,
// so a malformed nonce is written without complaint.
std::string encodeContent(const signedJob& c) { return jsonCompact(writeFields(jobFields, c)); }
std::string encodeContent(const signedAnswer& c) { return jsonCompact(writeFields(answerFields, c)); }
std::string encodeContent(const signedProgress& c) { return jsonCompact(writeFields(progressFields, c)); }
std::string encodeContent(const signedIntro& c) { return jsonCompact(writeFields(introFields, c)); }
std::string encodeContent(const signedCancel& c) { return jsonCompact(writeFields(cancelFields, c)); }
std::string encodeContent(const signedApproval& c) { return jsonCompact(writeFields(approvalFields, c)); }
std::string encodeContent(const signedWithdrawn& c) { return jsonCompact(writeFields(withdrawnFields, c)); }
std::string encodeContent(const signedDecision& c) { return jsonCompact(writeFields(decisionFields, c)); }

// out is filled before its values are checked, here and in the decoders below, so after a failure
// it may hold refused values and must not be used. mode and approvals are optional, and their
// words are not checked.
Status decodeContent(std::string_view text, signedJob& out) {
    if (auto st = readStrict(text, jobFields, out, "signed job"); !st) return st;
    if (out.Time <= 0) return fail("signed job: time is missing");
    if (auto st = bytesOf(out.Nonce, kNonceBytes, "signed job: nonce"); !st) return st;
    if (auto st = bytesOf(out.ClientKey, kSigningKeyBytes, "signed job: client key"); !st) return st;
    return bytesOf(out.ReplyKey, kSealingKeyBytes, "signed job: reply key");
}

Status decodeContent(std::string_view text, signedAnswer& out) {
    if (auto st = readStrict(text, answerFields, out, "signed answer"); !st) return st;
    return bytesOf(out.Job, kNonceBytes, "signed answer: job");
}

Status decodeContent(std::string_view text, signedProgress& out) {
    if (auto st = readStrict(text, progressFields, out, "signed progress"); !st) return st;
    if (out.Seq <= 0) return fail("signed progress: seq must be positive");
    return bytesOf(out.Job, kNonceBytes, "signed progress: job");
}

Status decodeContent(std::string_view text, signedIntro& out) {
    if (auto st = readStrict(text, introFields, out, "introduction"); !st) return st;
    // Counts bytes, not characters: 256 ASCII letters fit, but only 128 letters that take two
    // bytes each in UTF-8.
    if (out.Name.size() > kMaxName) return fail("introduction: name too long");
    if (out.Time <= 0) return fail("introduction: time is missing");
    if (auto st = bytesOf(out.Nonce, kNonceBytes, "introduction: nonce"); !st) return st;
    if (auto st = bytesOf(out.ClientKey, kSigningKeyBytes, "introduction: client key"); !st) return st;
    if (auto st = bytesOf(out.ReplyKey, kSealingKeyBytes, "introduction: reply key"); !st) return st;
    return bytesOf(out.Secret, kSecretBytes, "introduction: secret");
}

Status decodeContent(std::string_view text, signedCancel& out) {
    if (auto st = readStrict(text, cancelFields, out, "signed cancel"); !st) return st;
    return bytesOf(out.Job, kNonceBytes, "signed cancel: job");
}

Status decodeContent(std::string_view text, signedApproval& out) {
    if (auto st = readStrict(text, approvalFields, out, "signed approval"); !st) return st;
    if (auto st = bytesOf(out.Job, kNonceBytes, "signed approval: job"); !st) return st;
    if (auto st = requestOf(out.Request, "signed approval"); !st) return st;
    // The match is exact, so "Command" is refused; a new kind must join kApprovalKinds before it
    // can be read.
    if (!oneOf(kApprovalKinds, out.Kind)) return fail("signed approval: unknown kind");
    if (out.Expires <= 0) return fail("signed approval: expires is missing");
    return {};
}

Status decodeContent(std::string_view text, signedWithdrawn& out) {
    if (auto st = readStrict(text, withdrawnFields, out, "signed withdrawal"); !st) return st;
    if (auto st = bytesOf(out.Job, kNonceBytes, "signed withdrawal: job"); !st) return st;
    return requestOf(out.Request, "signed withdrawal");
}

Status decodeContent(std::string_view text, signedDecision& out) {
    if (auto st = readStrict(text, decisionFields, out, "signed decision"); !st) return st;
    if (auto st = bytesOf(out.Job, kNonceBytes, "signed decision: job"); !st) return st;
    if (auto st = requestOf(out.Request, "signed decision"); !st) return st;
    if (!oneOf(kDecisions, out.Decision)) return fail("signed decision: unknown decision");
    return {};
}

// The size is the one bytesOf demands, so a nonce made here passes the decoders. An error of the
// random source is handed on unchanged, with no other value put in its place.
Result<std::string> newNonce() {
    auto raw = randomBytes(kNonceBytes);
    if (!raw) return std::unexpected(raw.error());
    return base64Encode(*raw);
}

// Hex rather than Base64, as requestOf expects: 16 random bytes give 32 digits.
Result<std::string> newRequestID() {
    auto raw = randomBytes(kRequestBytes);
    if (!raw) return std::unexpected(raw.error());
    return hexEncode(*raw);
}

}  // namespace korvane
