// Writing JSON by hand rather than through the library's dump: the system's
// texts must escape < > & and U+2028/U+2029, write bad bytes as U+FFFD and
// print doubles in their shortest round-trip form, none of which dump does.
#include <charconv>
#include <cmath>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace korvane {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// Copies unescaped bytes in runs rather than singly: start marks the run's beginning and i the
// byte under test. For a<b, reaching < flushes "a", adds the escape and moves start to b, which
// the append after the loop copies.
void writeString(std::string& out, std::string_view s) {
    out.push_back('"');
    size_t start = 0;  // first byte not yet copied
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const auto d = decodeRune(s.substr(i));
            if (isBadByte(d) || d.rune == 0x2028 || d.rune == 0x2029) {
                out.append(s.substr(start, i - start));
                out += isBadByte(d) ? "\\ufffd" : (d.rune == 0x2028 ? "\\u2028" : "\\u2029");
                start = i + d.size;
            }
            i += d.size;
            continue;
        }
        const char* esc = nullptr;
        switch (c) {
        case '"': esc = "\\\""; break;
        case '\\': esc = "\\\\"; break;
        case '\b': esc = "\\b"; break;
        case '\f': esc = "\\f"; break;
        case '\n': esc = "\\n"; break;
        case '\r': esc = "\\r"; break;
        case '\t': esc = "\\t"; break;
        case '<': esc = "\\u003c"; break;
        case '>': esc = "\\u003e"; break;
        case '&': esc = "\\u0026"; break;
        default: break;
        }
        // Bytes from 0x20 up without an escape just lengthen the run. Control bytes lacking a
        // short form fall through to the hex form below.
        if (esc == nullptr && c >= 0x20) {
            ++i;
            continue;
        }
        out.append(s.substr(start, i - start));
        if (esc != nullptr) {
            out += esc;
        } else {
            out += "\\u00";
            // c is below 0x20 here, so two hex digits suffice: 0x1f ends as 001f.
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        // Both move past the escaped byte, or it would be copied again with the next run.
        start = ++i;
    }
    out.append(s.substr(start));
    out.push_back('"');
}

// Shortest text that reads back as the same double; plain decimals between
// 1e-6 and 1e21, exponent form outside, exponents without a leading zero.
void writeDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        // JSON has no NaN or infinity; null keeps the document readable.
        out += "null";
        return;
    }
    const double a = std::fabs(v);
    // Zero is tested apart because it is below 1e-6 yet should print as a plain 0.
    const bool exp = a != 0 && (a < 1e-6 || a >= 1e21);
    // Ample for either form: within the fixed range a double needs at most 21 digits before the
    // point, or some 25 characters in all.
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v,
                                   exp ? std::chars_format::scientific : std::chars_format::fixed);
    std::string text(buf, ec == std::errc() ? end : buf);
    // to_chars writes at least two exponent digits, so 1e-07 becomes 1e-7 while 1e-10 stays.
    // Positive exponents start at 21 and need no trimming; they keep their plus sign, as in 1e+21.
    if (exp) {
        const size_t n = text.size();
        if (n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') text.erase(n - 2, 1);
    }
    out += text;
}

// Appends j to out, recursing into containers. depth serves only the indentation, two spaces a
// level; in compact form newline() does nothing.
void writeValue(std::string& out, const Json& j, bool indent, int depth) {
    const auto newline = [&](int level) {
        if (!indent) return;
        out.push_back('\n');
        out.append(size_t(level) * 2, ' ');
    };
    switch (j.type()) {
    // Kinds with no JSON text of their own are written as null, so the output still parses.
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary: out += "null"; return;
    case Json::value_t::boolean: out += j.get<bool>() ? "true" : "false"; return;
    case Json::value_t::number_integer: out += std::to_string(j.get<int64_t>()); return;
    // Kept apart from the signed case because values above the int64 maximum would turn negative
    // there.
    case Json::value_t::number_unsigned: out += std::to_string(j.get<uint64_t>()); return;
    case Json::value_t::number_float: writeDouble(out, j.get<double>()); return;
    case Json::value_t::string: writeString(out, j.get_ref<const std::string&>()); return;
    case Json::value_t::array: {
        // Returning early keeps an empty array on one line in the indented form too; objects do
        // the same.
        if (j.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : j) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            writeValue(out, item, indent, depth + 1);
        }
        newline(depth);
        out.push_back(']');
        return;
    }
    case Json::value_t::object: {
        if (j.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        // ordered_json iterates in insertion order, so keys come out in the order they were added.
        for (const auto& [key, item] : j.items()) {
            if (!first) out.push_back(',');
            first = false;
            newline(depth + 1);
            writeString(out, key);
            out += indent ? ": " : ":";
            writeValue(out, item, indent, depth + 1);
        }
        newline(depth);
        out.push_back('}');
        return;
    }
    }
    // Each listed kind returns above, so only a type value outside the enum gets here.
    out += "null";
}

}  // namespace

std::string jsonCompact(const Json& j) {
    std::string out;
    writeValue(out, j, false, 0);
    return out;
}

// Ends at the last bracket or scalar, with no closing line break.
std::string jsonIndent(const Json& j) {
    std::string out;
    writeValue(out, j, true, 0);
    return out;
}

}  // namespace korvane
