// The PROXY protocol header (versions 1 and 2) that a TCP balancer puts
// before a connection's first byte, naming the client it accepted: read over
// the bytes received so far, so that the connection takes exactly the header
// and leaves the TLS hello behind it unread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::relay {

// A version 1 line with its CRLF, as the protocol bounds it.
inline constexpr size_t kMaxProxyLineBytes = 107;
// A version 2 header with its address block and TLVs. A balancer's own
// TLVs (an id, a few names) take tens of bytes; more is not a balancer.
inline constexpr size_t kMaxProxyHeaderBytes = 512;

struct proxyHeader {
    enum class state {
        partial,   // the bytes so far begin a header: read more, at most `wanted`
        complete,  // a header of `length` bytes
        invalid,   // no header: `why`
    };
    state result = state::partial;
    size_t length = 0;
    size_t wanted = 0;
    // The client's address as the balancer saw it, or "" for a connection the
    // balancer opened itself (v2 LOCAL, a health check) or could not name
    // (v1 UNKNOWN, v2 with another family): the socket's address stands.
    std::string source;
    std::string why;
};

// The header at the start of `bytes`, which may hold more behind it.
proxyHeader readProxyHeader(std::string_view bytes);

}  // namespace korvane::relay
