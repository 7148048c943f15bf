#include "protocol/signed_content.hpp"

#include "base/base64.hpp"
#include "base/json_table.hpp"
#include "protocol/secrets.hpp"

namespace korvane {
namespace {

constexpr auto omit = whenEmpty::omit;
constexpr size_t kNonceBytes = 16;
constexpr size_t kSigningKeyBytes = 32;
constexpr size_t kSealingKeyBytes = 65;
constexpr size_t kSecretBytes = 32;
constexpr size_t kMaxName = 256;

constexpr jsonField<signedJob> jobFields[] = {
    field<&signedJob::Prompt>("prompt"),
    field<&signedJob::Cwd>("cwd"),
    field<&signedJob::Agent>("agent"),
    field<&signedJob::Session>("session"),
    field<&signedJob::Time>("time"),
    field<&signedJob::Nonce>("nonce"),
    field<&signedJob::ClientKey>("client_key"),
    field<&signedJob::ReplyKey>("reply_key"),
};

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

constexpr jsonField<signedIntro> introFields[] = {
    field<&signedIntro::Name>("name"),
    field<&signedIntro::ClientKey>("client_key"),
    field<&signedIntro::ReplyKey>("reply_key"),
    field<&signedIntro::Time>("time"),
    field<&signedIntro::Nonce>("nonce"),
    field<&signedIntro::Secret>("secret"),
};

constexpr jsonField<signedCancel> cancelFields[] = {
    field<&signedCancel::Job>("job"),
};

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

Status bytesOf(std::string_view b64, size_t n, const char* what) {
    auto raw = base64Decode(b64);
    if (!raw || raw->size() != n) return fail(std::string(what) + " is malformed");
    return {};
}

}  // namespace

std::string encodeContent(const signedJob& c) { return jsonCompact(writeFields(jobFields, c)); }
std::string encodeContent(const signedAnswer& c) { return jsonCompact(writeFields(answerFields, c)); }
std::string encodeContent(const signedProgress& c) { return jsonCompact(writeFields(progressFields, c)); }
std::string encodeContent(const signedIntro& c) { return jsonCompact(writeFields(introFields, c)); }
std::string encodeContent(const signedCancel& c) { return jsonCompact(writeFields(cancelFields, c)); }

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

Result<std::string> newNonce() {
    auto raw = randomBytes(kNonceBytes);
    if (!raw) return std::unexpected(raw.error());
    return base64Encode(*raw);
}

}  // namespace korvane
