/*
 * Builds errors that hold a lower error as their cause, and reads the resulting chain. The
 * builders differ only in how the new message is made; each then moves the cause into shared,
 * constant storage. The readers walk from the outermost error inward.
 */
#include "base/result.hpp"

namespace korvane {

Error Error::wrap(std::string_view format, Error cause) {
    std::string out;
    const std::string_view token = "%w";
    size_t pos = 0;
    bool used = false;
    while (true) {
        size_t at = format.find(token, pos);
        if (at == std::string_view::npos) {
            out.append(format.substr(pos));
            break;
        }
        // The search resumes after the token in `format`, so a "%w" inside the cause's own message
        // is copied and not expanded.
        out.append(format.substr(pos, at - pos));
        out.append(cause.message());
        used = true;
        pos = at + token.size();
    }
    if (!used) out.append(cause.message());
    Error e(std::move(out));
    // The move must come last, as the message text is read from `cause` above.
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::withPrefix(std::string prefix, Error cause) {
    Error e(std::move(prefix) + cause.message());
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::causedBy(std::string message, Error cause) {
    Error e(std::move(message));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

std::string Error::detail() const {
    std::string out = msg_;
    std::string hidden;
    for (const Error* e = cause_.get(); e; e = e->cause_.get()) {
        // A cause "timeout" under "enrol failed: timeout" adds nothing; an empty message is found
        // in any text and is skipped too.
        if (out.find(e->msg_) != std::string::npos || hidden.find(e->msg_) != std::string::npos) continue;
        hidden += hidden.empty() ? e->msg_ : "; " + e->msg_;
    }
    return hidden.empty() ? out : out + " (" + hidden + ")";
}

const Error* Error::kinded() const {
    for (const Error* e = this; e; e = e->cause_.get())
        if (e->kind_ != errorKind::none) return e;
    return nullptr;
}

errorKind Error::kind() const {
    const Error* e = kinded();
    return e ? e->kind_ : errorKind::none;
}

int Error::httpStatus() const {
    const Error* e = kinded();
    // Only the nearest error with a kind counts: a status wrapped by a timedOut error yields 0.
    return e && e->kind_ == errorKind::httpStatus ? e->status_ : 0;
}

}  // namespace korvane
