// A small JSON reader of our own: it must report where a value ends (to read
// values one after another), replace bad bytes inside strings with U+FFFD as
// the writer does, and bound its nesting so hostile input cannot exhaust the
// stack.
#include <charconv>
#include <cstdio>

#include "base/json.hpp"
#include "base/utf8.hpp"

namespace korvane {

namespace {

// The outermost array or object is depth 1, so 1000 nested containers are read and the 1001st is
// refused. Scalars add no depth.
constexpr int kMaxDepth = 1000;

// A recursive-descent reader over one text. value() looks at the first byte and hands over to the
// method for that kind; array() and object() call value() again for what they hold. The methods
// share pos_, which moves only forward apart from one step back in string(). A reading method that
// returns false has set err_, and its callers pass the false straight up, so the first error is
// the one reported and the output may be half built.
class Reader {
public:
    // Keeps only a view, so the text must outlive the Reader.
    explicit Reader(std::string_view s) : s_(s) {}

    size_t pos() const { return pos_; }
    bool atEnd() const { return pos_ >= s_.size(); }

    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    // Reads one value and leaves pos_ just past it, without skipping the space that follows. depth
    // counts the containers already open around this value.
    bool value(Json& out, int depth) {
        skipSpace();
        if (atEnd()) return unexpectedEnd();
        const char c = s_[pos_];
        switch (c) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            std::string str;
            if (!string(str)) return false;
            out = std::move(str);
            return true;
        }
        case 't': return literal("true", Json(true), out);
        case 'f': return literal("false", Json(false), out);
        case 'n': return literal("null", Json(nullptr), out);
        default:
            // number() relies on this check: it reads s_[pos_] without testing for the end.
            if (c == '-' || (c >= '0' && c <= '9')) return number(out);
            return invalid("looking for beginning of value");
        }
    }

    // The error for whatever stands at the current position.
    bool invalid(const char* context) {
        if (atEnd()) return unexpectedEnd();
        const unsigned char c = static_cast<unsigned char>(s_[pos_]);
        char buf[160];
        // Printable ASCII is shown as itself and other bytes in hex, so a control byte or a piece
        // of a UTF-8 sequence cannot garble the message.
        if (c >= 0x20 && c < 0x7F) {
            std::snprintf(buf, sizeof buf, "invalid character '%c' %s at offset %zu", c, context, pos_);
        } else {
            std::snprintf(buf, sizeof buf, "invalid byte 0x%02x %s at offset %zu", c, context, pos_);
        }
        err_ = buf;
        return false;
    }

    const std::string& error() const { return err_; }

private:
    bool unexpectedEnd() {
        err_ = "unexpected end of JSON input";
        return false;
    }

    bool literal(std::string_view word, Json v, Json& out) {
        // substr() clips at the end of the text, so a cut-off word compares unequal instead of
        // being read past the end. Bytes after a full word are not looked at: "truex" reads as
        // true and leaves x to the caller.
        if (s_.substr(pos_, word.size()) != word) {
            // Point at the first byte that differs.
            size_t i = 0;
            while (pos_ + i < s_.size() && i < word.size() && s_[pos_ + i] == word[i]) ++i;
            // For "trux" this lands on x; for "tru" it lands on the end, and invalid() then
            // reports an unexpected end.
            pos_ += i;
            return invalid("in literal");
        }
        pos_ += word.size();
        out = std::move(v);
        return true;
    }

    bool digit() const { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; }

    // Walks the JSON grammar first and converts exactly the bytes walked over, since from_chars
    // alone would accept forms that JSON does not, such as "1." or "inf".
    bool number(Json& out) {
        const size_t start = pos_;
        if (s_[pos_] == '-') ++pos_;
        if (!digit()) return invalid("in numeric literal");
        // A leading zero stands alone: "012" reads as 0 and leaves pos_ on the 1, where array(),
        // object() or parseJSONStrict() reports the error.
        if (s_[pos_] == '0') {
            ++pos_;
        } else {
            while (digit()) ++pos_;
        }
        bool integral = true;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            integral = false;
            ++pos_;
            if (!digit()) return invalid("after decimal point in numeric literal");
            while (digit()) ++pos_;
        }
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            integral = false;
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
            if (!digit()) return invalid("in exponent of numeric literal");
            while (digit()) ++pos_;
        }
        const char* first = s_.data() + start;
        const char* last = s_.data() + pos_;
        // Whole numbers try int64, then uint64, then double, so no digits are lost while an
        // integer type can hold them: 9223372036854775808 becomes unsigned, 18446744073709551616 a
        // double. A fraction or exponent makes a double at once, so 1.0 is not stored as an
        // integer.
        if (integral) {
            int64_t i = 0;
            if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) {
                out = i;
                return true;
            }
            uint64_t u = 0;
            if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) {
                out = u;
                return true;
            }
        }
        double d = 0;
        auto r = std::from_chars(first, last, d);
        // A value beyond the range of a double, such as 1e400, is an error rather than infinity.
        if (r.ec != std::errc() || r.ptr != last) {
            err_ = "number " + std::string(first, last) + " out of range";
            return false;
        }
        out = d;
        return true;
    }

    // Shifts four hex digits into v from the low end: "00e9" gives 0xE9. On a bad digit pos_ stays
    // there, so the error names it.
    bool hex4(uint32_t& v) {
        if (s_.size() - pos_ < 4) {
            pos_ = s_.size();
            return unexpectedEnd();
        }
        v = 0;
        for (int i = 0; i < 4; ++i, ++pos_) {
            const char c = s_[pos_];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f') v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') v |= uint32_t(c - 'A' + 10);
            else return invalid("in \\u hexadecimal character escape");
        }
        return true;
    }

    // Must be called with pos_ on the opening quote. Appends the decoded text to out and leaves
    // pos_ past the closing quote.
    bool string(std::string& out) {
        ++pos_;  // opening quote
        while (true) {
            if (atEnd()) return unexpectedEnd();
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            // Raw control bytes, line breaks and tabs included, are accepted only as escapes.
            if (c < 0x20) return invalid("in string literal");
            if (c >= 0x80) {
                const auto d = decodeRune(s_.substr(pos_));
                if (isBadByte(d)) {
                    appendRune(out, kReplacementChar);
                } else {
                    out.append(s_.substr(pos_, d.size));
                }
                pos_ += d.size;
                continue;
            }
            if (c != '\\') {
                out.push_back(char(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (atEnd()) return unexpectedEnd();
            const char e = s_[pos_];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out.push_back(e);
                ++pos_;
                continue;
            case 'b':
                out.push_back('\b');
                ++pos_;
                continue;
            case 'f':
                out.push_back('\f');
                ++pos_;
                continue;
            case 'n':
                out.push_back('\n');
                ++pos_;
                continue;
            case 'r':
                out.push_back('\r');
                ++pos_;
                continue;
            case 't':
                out.push_back('\t');
                ++pos_;
                continue;
            // Only this case leaves the switch by break; the others continue the outer loop or
            // return.
            case 'u': break;
            default: return invalid("in string escape code");
            }
            ++pos_;
            uint32_t r = 0;
            if (!hex4(r)) return false;
            if (r >= 0xD800 && r < 0xDC00) {
                // A high surrogate makes a pair only with a following low one;
                // alone it becomes U+FFFD and the next escape stands on its own.
                if (s_.substr(pos_, 2) == "\\u") {
                    // The second escape is read on trial. If it is no low surrogate, pos_ goes
                    // back and the next turn reads it anew: D800 then 0041 gives U+FFFD and A.
                    const size_t save = pos_;
                    pos_ += 2;
                    uint32_t lo = 0;
                    if (!hex4(lo)) return false;
                    if (lo >= 0xDC00 && lo < 0xE000) {
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                        // 0x200 = 0x1F600.
                        appendRune(out, 0x10000 + ((r - 0xD800) << 10) + (lo - 0xDC00));
                        continue;
                    }
                    pos_ = save;
                }
                r = kReplacementChar;
            } else if (r >= 0xDC00 && r < 0xE000) {
                r = kReplacementChar;
            }
            appendRune(out, r);
        }
    }

    bool array(Json& out, int depth) {
        // Tested before any further recursion, which is what bounds the call stack.
        if (depth > kMaxDepth) return tooDeep();
        ++pos_;
        out = Json::array();
        skipSpace();
        // Only here may ] stand in place of a value. After a comma the loop goes straight to
        // value(), so "[1,]" is refused.
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            Json item;
            if (!value(item, depth)) return false;
            out.push_back(std::move(item));
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return invalid("after array element");
        }
    }

    bool object(Json& out, int depth) {
        if (depth > kMaxDepth) return tooDeep();
        ++pos_;
        out = Json::object();
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            // This also refuses a comma before the closing brace, since } is not a quote.
            if (s_[pos_] != '"') return invalid("looking for beginning of object key string");
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            if (s_[pos_] != ':') return invalid("after object key");
            ++pos_;
            Json item;
            if (!value(item, depth)) return false;
            // A repeated key keeps its first place and takes the last value.
            out[key] = std::move(item);
            skipSpace();
            if (atEnd()) return unexpectedEnd();
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return invalid("after object key:value pair");
        }
    }

    bool tooDeep() {
        err_ = "exceeded max depth";
        return false;
    }

    std::string_view s_;
    size_t pos_ = 0;
    // Meaningful only after a reading method has returned false.
    std::string err_;
};

}  // namespace

// The offset returned is just past the value, before any space: "1 2" gives 1 and offset 1, and a
// second call on the rest skips the space itself.
Result<std::pair<Json, size_t>> parseJSONPrefix(std::string_view text) {
    Reader r(text);
    Json v;
    if (!r.value(v, 0)) return fail("json: " + r.error());
    return std::pair<Json, size_t>(std::move(v), r.pos());
}

Result<Json> parseJSONFirst(std::string_view text) {
    auto r = parseJSONPrefix(text);
    if (!r) return std::unexpected(r.error());
    return std::move(r->first);
}

// Unlike parseJSONFirst, which ignores whatever follows the value, this allows nothing but space
// after it.
Result<Json> parseJSONStrict(std::string_view text) {
    Reader r(text);
    Json v;
    if (!r.value(v, 0)) return fail("json: " + r.error());
    r.skipSpace();
    if (!r.atEnd()) {
        // Called only to set the error text; its false result is not needed.
        r.invalid("after top-level value");
        return fail("json: " + r.error());
    }
    return v;
}

}  // namespace korvane
