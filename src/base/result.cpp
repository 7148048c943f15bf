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
        out.append(format.substr(pos, at - pos));
        out.append(cause.message());
        used = true;
        pos = at + token.size();
    }
    if (!used) out.append(cause.message());
    Error e(std::move(out));
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

Error Error::withPrefix(std::string prefix, Error cause) {
    Error e(std::move(prefix) + cause.message());
    e.cause_ = std::make_shared<const Error>(std::move(cause));
    return e;
}

const Error& Error::root() const {
    const Error* e = this;
    while (e->cause_) e = e->cause_.get();
    return *e;
}

bool Error::has(std::string_view message) const {
    for (const Error* e = this; e; e = e->cause_.get())
        if (e->msg_ == message) return true;
    return false;
}

}  // namespace korvane
