// Errors are values. An Error carries its full message and, when it wraps a
// lower layer's error ("enrol failed: %w"), keeps that error reachable as its
// cause so callers can examine what really went wrong.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace korvane {

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : msg_(std::move(message)) {}

    // Builds "prefix-and-format" with every "%w" replaced by the cause's message,
    // keeping the cause attached. A format without "%w" gets the cause appended.
    static Error wrap(std::string_view format, Error cause);
    // `prefix` + the cause's message, the cause kept attached. For prefixes
    // built from outside text (a path may itself hold "%w").
    static Error withPrefix(std::string prefix, Error cause);

    const std::string& message() const { return msg_; }
    const Error* cause() const { return cause_.get(); }

    // The innermost error of the chain (this one when nothing is wrapped).
    const Error& root() const;

    // True when this error or any error it wraps has exactly this message.
    bool has(std::string_view message) const;

private:
    std::string msg_;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> failWrap(std::string_view format, Error cause) {
    return std::unexpected<Error>(Error::wrap(format, std::move(cause)));
}

}  // namespace korvane
