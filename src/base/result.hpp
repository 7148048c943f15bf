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

// What a caller may branch on, whatever the text says.
enum class errorKind {
    none,
    httpStatus,      // the relay answered with an error status (see httpStatus())
    timedOut,        // the whole-request time limit passed
    canceled,        // the caller's context was cancelled
    transport,       // no answer: no connection, a failed handshake
    certificate,     // the relay's certificate was refused (a pin that does not match, an untrusted chain)
    badCommandLine,  // the program was called wrongly: its usage applies
    notFound,        // what was asked for by its id does not exist
    conflict,        // the request does not fit what it names as it stands now
};

class Error {
public:
    Error() = default;
    explicit Error(std::string message) : msg_(std::move(message)) {}
    Error(std::string message, errorKind kind, int httpStatus = 0)
        : msg_(std::move(message)), kind_(kind), status_(httpStatus) {}

    // Builds "prefix-and-format" with every "%w" replaced by the cause's message,
    // keeping the cause attached. A format without "%w" gets the cause appended.
    static Error wrap(std::string_view format, Error cause);
    // `prefix` + the cause's message, the cause kept attached. For prefixes
    // built from outside text (a path may itself hold "%w").
    static Error withPrefix(std::string prefix, Error cause);

    // `message` as it stands, with `cause` kept behind it (see detail()).
    static Error causedBy(std::string message, Error cause);

    const std::string& message() const { return msg_; }
    // The message, followed in parentheses by the causes whose text it does
    // not already hold: for the log, where an exit status is worth keeping.
    std::string detail() const;
    const Error* cause() const { return cause_.get(); }

    // The kind of this error or, when it has none, of the nearest error it wraps.
    errorKind kind() const;
    // The relay's answer status when kind() is httpStatus, else 0.
    int httpStatus() const;

private:
    const Error* kinded() const;

    std::string msg_;
    errorKind kind_ = errorKind::none;
    int status_ = 0;
    std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected<Error>(Error(std::move(message))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> failWrap(std::string_view format, Error cause) {
    return std::unexpected<Error>(Error::wrap(format, std::move(cause)));
}

}  // namespace korvane
