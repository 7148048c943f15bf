// Base64 and hexadecimal texts as keys, sealed messages, bundles and
// certificate pins use them.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/base64.hpp"
#include "base/hex.hpp"

namespace korvane {
namespace {

// The seed alone fixes the bytes, since std::mt19937 yields the same sequence on every platform,
// so a failing length can be reproduced. Each draw gives one character, its low eight bits.
std::string randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

TEST(Base64, KnownEncodings) {
    struct Case {
        std::string_view raw, std, url;
    };
    // The last row is chosen so that the two alphabets differ: fb ff bf splits into the six-bit
    // values 62, 63, 62, 63, which are + / + / in one and - _ - _ in the other.
    const Case cases[] = {
        {"", "", ""},
        {"f", "Zg==", "Zg"},
        {"fo", "Zm8=", "Zm8"},
        {"foo", "Zm9v", "Zm9v"},
        {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
        {"\xfb\xff\xbf", "+/+/", "-_-_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(base64Encode(c.raw), c.std);
        EXPECT_EQ(base64URLEncode(c.raw), c.url);
        EXPECT_EQ(base64Decode(c.std).value(), c.raw);
        EXPECT_EQ(base64URLDecode(c.url).value(), c.raw);
    }
}

TEST(Base64, RoundTripsEveryLengthAcrossTheFastAndSlowPaths) {
    // Consecutive lengths pass through each remainder modulo 3, and so through no, two and one
    // padding characters, at every size up to 69 bytes.
    for (size_t n = 0; n < 70; n++) {
        const std::string raw = randomBytes(n, static_cast<uint32_t>(n));
        EXPECT_EQ(base64Decode(base64Encode(raw)).value(), raw) << n;
        EXPECT_EQ(base64URLDecode(base64URLEncode(raw)).value(), raw) << n;
    }
}

TEST(Base64, SkipsCarriageReturnsAndLineFeedsAnywhere) {
    // 100 bytes leave one byte over after 33 groups of three, so the standard text ends in two
    // padding characters while the URL text has none.
    const std::string raw = randomBytes(100, 7);
    const std::string std = base64Encode(raw);
    const std::string url = base64URLEncode(raw);
    auto wrap = [](const std::string& s, size_t every, std::string_view brk) {
        std::string out = std::string(brk);
        for (size_t i = 0; i < s.size(); i++) {
            out += s[i];
            // With every = 3 a break follows indexes 2, 5, 8 and so on. When the length is a
            // multiple of every, this break and the final one stand together, so runs of breaks
            // are covered too.
            if (i % every == every - 1) out += brk;
        }
        return out + std::string(brk);
    };
    for (size_t every : {1, 3, 4, 76}) {
        EXPECT_EQ(base64Decode(wrap(std, every, "\n")).value(), raw) << every;
        EXPECT_EQ(base64Decode(wrap(std, every, "\r\n")).value(), raw) << every;
        EXPECT_EQ(base64URLDecode(wrap(url, every, "\r\n")).value(), raw) << every;
    }
    // Even between the two padding characters.
    EXPECT_EQ(base64Decode("Zg=\r\n=\n").value(), "f");
}

TEST(Base64, StandardDecodingRefusesForeignCharactersAndWrongPadding) {
    // These are std::string because one entry holds a NUL: the explicit length 5 keeps it, whereas
    // a plain literal would stop there and leave the valid text Zm9v.
    const std::string bad[] = {
        "Zg",        // padding missing
        "Zg=",       // half the padding
        "Zm8",       //
        "Z===",      // a lone character
        "====",      //
        "=Zg=",      //
        "Zg=A",      // data where padding continues
        "Zg==Zg==",  // data after padding
        "Zm9v=",     // padding after a whole quantum
        "Zm9v\t",    // white space other than CR/LF
        "Zm 9v",     //
        "Zm9-",      // URL-safe alphabet
        "Zm9_",      //
        std::string("Zm9v\0", 5),
        "Zm9\xc3\xa9",
    };
    for (const std::string& s : bad) EXPECT_FALSE(base64Decode(s).has_value()) << s;
    auto r = base64Decode("Zm9v Zg==");
    ASSERT_FALSE(r);
    // The offset counts from zero: Zm9v takes bytes 0 to 3, and the space is byte 4.
    EXPECT_EQ(r.error().message(), "illegal base64 data at input byte 4");
}

TEST(Base64, URLDecodingRefusesPaddingStandardAlphabetAndADanglingCharacter) {
    // A text with one character left over, such as Zm9vY, is refused because that character
    // carries six bits, too few for a byte.
    for (std::string_view s : {"Zg==", "Zg=", "Zm9v=", "=", "Zm9vY", "Z", "Zm9+", "Zm9/", "Zm 9v"})
        EXPECT_FALSE(base64URLDecode(s).has_value()) << s;
}

TEST(Hex, EncodesLowerCase) {
    // The length must be given because the first byte is NUL; taken as a C string the input would
    // be empty.
    EXPECT_EQ(hexEncode(std::string("\x00\xab\xCD\xff", 4)), "00abcdff");
    EXPECT_EQ(hexEncode(""), "");
}

TEST(Hex, StrictDecodingAcceptsEitherCaseAndRefusesAnythingElse) {
    EXPECT_EQ(hexDecode("00aBCdfF").value(), std::string("\x00\xab\xcd\xff", 4));
    EXPECT_EQ(hexDecode("abc").error().message(), "odd length hex string");
    EXPECT_FALSE(hexDecode("ab:cd"));
    // Two characters make an even length, so only the digits themselves can be the reason for
    // refusal here.
    EXPECT_FALSE(hexDecode("zz"));
}

TEST(Hex, PrefixDecodingStopsQuietlyAtTheFirstNonDigitOrUnpairedDigit) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"ABcd", "\xab\xcd"},
        {"abcd \n", "\xab\xcd"},
        {"ab:cd", "\xab"},
        {"abc", "\xab"},
        {"a", ""},
        {"xyab", ""},
        {"", ""},
    };
    // The result is a plain string with no error to check, so a caller cannot tell a cut-off text
    // from a complete one: ab:cd and abc both give the single byte ab.
    for (const auto& c : cases) EXPECT_EQ(hexDecodePrefix(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace korvane
