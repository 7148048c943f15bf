/*
 * Recognises a PROXY header at the start of a buffer and takes the client's address from it.
 * readProxyHeader picks the text or the binary form by signature and passes the bytes to readLine
 * or readBinary. No state is kept between calls: after a partial result the caller comes back with
 * the same bytes and more behind them, and parsing starts over. Limits are checked before more
 * input is asked for, so an endless header is refused.
 */
#include "relay/http/proxy_header.hpp"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstdint>

namespace korvane::relay {
namespace {

constexpr std::string_view kLineSignature = "PROXY ";
// The length is given because the signature holds a NUL, where a plain C string would end.
constexpr std::string_view kBinarySignature{"\r\n\r\n\0\r\nQUIT\n", 12};
constexpr size_t kBinaryHeadBytes = 16;

// The braces fill proxyHeader by position: length before wanted, source before why. Swapping
// either pair in the struct would still compile and mix them up.
proxyHeader partial(size_t wanted) { return {proxyHeader::state::partial, 0, wanted, "", ""}; }
proxyHeader invalid(std::string why) { return {proxyHeader::state::invalid, 0, 0, "", std::move(why)}; }
proxyHeader complete(size_t length, std::string source) {
    return {proxyHeader::state::complete, length, 0, std::move(source), ""};
}

// Whether `bytes` and `signature` agree as far as both go.
bool agrees(std::string_view bytes, std::string_view signature) {
    size_t n = std::min(bytes.size(), signature.size());
    return bytes.substr(0, n) == signature.substr(0, n);
}

// A port in decimal as version 1 writes it: 0 to 65535, no sign, no leading zero.
bool plainPort(std::string_view s) {
    // At most five digits keeps n below 100000, so the sum cannot overflow; "65536" gets through
    // here and fails the last check.
    if (s.empty() || s.size() > 5 || (s.size() > 1 && s[0] == '0')) return false;
    uint32_t n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<uint32_t>(c - '0');
    }
    return n <= 65535;
}

// "PROXY TCP4 <src> <dst> <sport> <dport>\r\n", TCP6 likewise, or "PROXY UNKNOWN ...\r\n".
proxyHeader readLine(std::string_view bytes) {
    // The CRLF has to fall within the first 107 bytes too; whatever follows the line is not looked
    // at.
    size_t end = bytes.substr(0, kMaxProxyLineBytes).find("\r\n");
    if (end == std::string_view::npos) {
        if (bytes.size() >= kMaxProxyLineBytes) return invalid("PROXY line longer than 107 bytes");
        if (bytes.find('\n') != std::string_view::npos) return invalid("PROXY line without CRLF");
        // An upper bound, since the line's length is unknown until its CRLF arrives: after 40
        // bytes it is 67.
        return partial(kMaxProxyLineBytes - bytes.size());
    }
    // The caller has matched the whole signature, which holds no CR, so end is at least its size
    // and the subtraction cannot wrap.
    std::string_view line = bytes.substr(kLineSignature.size(), end - kLineSignature.size());
    std::array<std::string_view, 5> f;
    size_t n = 0;
    while (n < f.size() && !line.empty()) {
        size_t sp = line.find(' ');
        f[n++] = line.substr(0, sp);
        line = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    }
    // UNKNOWN may carry anything after it: the receiver ignores the rest.
    if (n >= 1 && f[0] == "UNKNOWN") return complete(end + 2, "");
    if (n != 5 || !line.empty()) return invalid("PROXY line is not five fields");
    if (f[0] != "TCP4" && f[0] != "TCP6") return invalid("PROXY line has an unknown protocol");
    // Two codes, so that a good destination does not wipe out the error of a bad source.
    boost::system::error_code ec, ec2;
    boost::asio::ip::address src, dst;
    if (f[0] == "TCP4") {
        src = boost::asio::ip::make_address_v4(std::string(f[1]), ec);
        dst = boost::asio::ip::make_address_v4(std::string(f[2]), ec2);
    } else {
        src = boost::asio::ip::make_address_v6(std::string(f[1]), ec);
        dst = boost::asio::ip::make_address_v6(std::string(f[2]), ec2);
    }
    if (ec || ec2) return invalid("PROXY line has an invalid address");
    if (!plainPort(f[3]) || !plainPort(f[4])) return invalid("PROXY line has an invalid port");
    // Printing the parsed address gives one spelling for each client, however the balancer wrote
    // it. The destination is only checked.
    return complete(end + 2, src.to_string());
}

proxyHeader readBinary(std::string_view bytes) {
    if (bytes.size() < kBinaryHeadBytes) return partial(kBinaryHeadBytes - bytes.size());
    // Unsigned, so that bytes from 0x80 up do not turn negative in the shifts and comparisons
    // below.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    if ((byte(12) >> 4) != 2) return invalid("PROXY header of an unknown version");
    const uint8_t command = byte(12) & 0x0f;
    if (command > 1) return invalid("PROXY header with an unknown command");
    // The length field is big-endian and leaves out the 16-byte head: bytes 0 and 12 make 28 in
    // all. The cap is tested before waiting for the rest.
    const size_t length = kBinaryHeadBytes + (size_t{byte(14)} << 8 | byte(15));
    if (length > kMaxProxyHeaderBytes) return invalid("PROXY header longer than 512 bytes");
    if (bytes.size() < length) return partial(length - bytes.size());
    if (command == 0) return complete(length, "");  // LOCAL: the balancer's own connection
    const uint8_t family = byte(13) >> 4, transport = byte(13) & 0x0f;
    // Only TCP names a client of a TCP relay; UNSPEC, UDP and UNIX keep the socket's.
    if (transport != 1 || (family != 1 && family != 2)) return complete(length, "");
    // Two addresses and two 2-byte ports: 4+4+2+2 for IPv4, 16+16+2+2 for IPv6. Anything beyond
    // them is skipped but still counted in length.
    const size_t addressBytes = family == 1 ? 12 : 36;
    if (length - kBinaryHeadBytes < addressBytes) return invalid("PROXY header too short for its addresses");
    const auto* a = reinterpret_cast<const unsigned char*>(bytes.data()) + kBinaryHeadBytes;
    if (family == 1) return complete(length, boost::asio::ip::address_v4({a[0], a[1], a[2], a[3]}).to_string());
    boost::asio::ip::address_v6::bytes_type v6;
    // The source address comes first in the block, so its 16 bytes are all that is copied.
    std::copy(a, a + 16, v6.begin());
    return complete(length, boost::asio::ip::address_v6(v6).to_string());
}

}  // namespace

proxyHeader readProxyHeader(std::string_view bytes) {
    // Empty input would agree with both signatures, so it is answered before either is tried.
    if (bytes.empty()) return partial(kBinaryHeadBytes);
    if (agrees(bytes, kLineSignature)) {
        if (bytes.size() < kLineSignature.size()) return partial(kMaxProxyLineBytes - bytes.size());
        return readLine(bytes);
    }
    if (agrees(bytes, kBinarySignature)) {
        // Part of a signature is not refused yet: 4 matching bytes ask for the other 12 of the
        // fixed head.
        if (bytes.size() < kBinarySignature.size()) return partial(kBinaryHeadBytes - bytes.size());
        return readBinary(bytes);
    }
    return invalid("no PROXY header");
}

}  // namespace korvane::relay
