// Connection bundles: one pasted line that carries server, mesh id, pairing
// code and certificate pin.
#include <gtest/gtest.h>

#include <string>

#include "base/base64.hpp"
#include "protocol/bundle.hpp"

namespace korvane {
namespace {

// The fingerprint is 2 + 62 = 64 hexadecimal digits, the length of a SHA-256 digest.
const ConnectionBundle kFull{"https://relay.example:8443", "mesh-42", "pair-7", "3f" + std::string(62, 'a')};

// Builds the text form around arbitrary JSON, so that tests can reach the decoder with content
// Encode would not write.
std::string wrap(std::string_view json) { return "korvane1." + base64URLEncode(json); }

TEST(Bundle, EncodeWritesTheFourKeysInOrderWithHTMLCharactersEscaped) {
    const ConnectionBundle b{"https://r.example/?a=<b>&c", "m", "p", ""};
    const std::string text = b.Encode();
    ASSERT_TRUE(text.starts_with("korvane1."));
    // The payload carries no base64 padding.
    EXPECT_EQ(text.find('='), std::string::npos);
    // The prefix "korvane1." is nine characters long, so the payload starts at index 9. The
    // decoded text is compared as a string, which fixes key order, the escapes and the presence of
    // an empty fingerprint.
    EXPECT_EQ(base64URLDecode(text.substr(9)).value(),
              R"({"server":"https://r.example/?a=\u003cb\u003e\u0026c","mesh_id":"m","pairing_code":"p",)"
              R"("cert_fingerprint":""})");
}

TEST(Bundle, DecodeIsTheInverseOfEncode) {
    // Quotes, a backslash, characters beyond ASCII and a two-letter fingerprint must all survive;
    // decoding does not judge whether the fingerprint has a digest's form.
    const ConnectionBundle records[] = {
        kFull,
        {"https://relay.example", "m", "p", ""},
        {"https://r.example/?q=<x>&y", "mesh \"quoted\" \\ 日本", "🚀 code", "AB"},
        {" ", " ", " ", " "},  // blanks are values too
    };
    for (const auto& r : records) {
        auto [got, ok] = DecodeBundle(r.Encode());
        EXPECT_TRUE(ok) << r.Encode();
        EXPECT_EQ(got, r);
    }
}

TEST(Bundle, AcceptsSurroundingWhiteSpaceAndLineBreaksInside) {
    const std::string text = kFull.Encode();
    // The pieces are characters 0 to 19, 20 to 49 and the rest from 50, so only the two line
    // breaks are added and removing them restores the text.
    std::string broken = text.substr(0, 20) + "\n" + text.substr(20, 30) + "\r\n" + text.substr(50);
    const std::string variants[] = {
        "  \t" + text + "\r\n",
        "\n\n" + text + " ",
        "\u3000" + text + "\u00a0\u2029",  // white space beyond ASCII
        broken,
    };
    for (const auto& v : variants) {
        auto [got, ok] = DecodeBundle(v);
        EXPECT_TRUE(ok) << v;
        EXPECT_EQ(got, kFull);
    }
}

// Server, mesh id and pairing code must be non-empty strings, while the fingerprint may be absent
// or null. Unknown keys are ignored, letter case in keys does not matter, and nothing but white
// space may follow the object.
TEST(Bundle, JSONContentRules) {
    struct Case {
        const char* name;
        std::string json;
        bool ok;
    };
    const Case cases[] = {
        {"no fingerprint key", R"({"server":"s","mesh_id":"m","pairing_code":"p"})", true},
        {"null fingerprint", R"({"server":"s","mesh_id":"m","pairing_code":"p","cert_fingerprint":null})", true},
        {"extra keys", R"({"server":"s","extra":[1,{"a":2}],"mesh_id":"m","pairing_code":"p","v":3})", true},
        {"keys in other case", R"({"Server":"s","MESH_ID":"m","Pairing_Code":"p"})", true},
        {"white space after", "{\"server\":\"s\",\"mesh_id\":\"m\",\"pairing_code\":\"p\"} \n", true},
        {"pairing code a number", R"({"server":"s","mesh_id":"m","pairing_code":123})", false},
        {"fingerprint a number", R"({"server":"s","mesh_id":"m","pairing_code":"p","cert_fingerprint":1})", false},
        {"server missing", R"({"mesh_id":"m","pairing_code":"p"})", false},
        {"mesh id empty", R"({"server":"s","mesh_id":"","pairing_code":"p"})", false},
        {"pairing code null", R"({"server":"s","mesh_id":"m","pairing_code":null})", false},
        {"empty object", "{}", false},
        {"array", R"([{"server":"s","mesh_id":"m","pairing_code":"p"}])", false},
        {"string", R"("korvane")", false},
        {"data after object", R"({"server":"s","mesh_id":"m","pairing_code":"p"}x)", false},
        {"two objects", R"({"server":"s","mesh_id":"m","pairing_code":"p"}{})", false},
        {"malformed", R"({"server":"s","mesh_id":"m","pairing_code":"p")", false},
        {"empty", "", false},
    };
    for (const auto& c : cases) {
        auto [got, ok] = DecodeBundle(wrap(c.json));
        EXPECT_EQ(ok, c.ok) << c.name;
        if (ok) {
            // The accepted cases all carry the same values, and a missing or null fingerprint
            // reads as empty.
            EXPECT_EQ(got, (ConnectionBundle{"s", "m", "p", ""})) << c.name;
        } else {
            // A refusal hands back an empty record, never the fields read before the error.
            EXPECT_EQ(got, ConnectionBundle{}) << c.name;
        }
    }
}

TEST(Bundle, TextFormRules) {
    // This payload's URL-safe encoding holds both '-' and '_' and leaves a
    // partial last quantum, so padding and the standard alphabet both show.
    const std::string json = R"({"server":"https://r.example/~~~?>","mesh_id":"m","pairing_code":"pp"})";
    // The JSON is 70 bytes: 23 groups of three give 92 characters and the last byte two more, 94
    // in all. 94 % 4 is 2, so the padded variant below gains two equals signs.
    const std::string good = wrap(json);
    ASSERT_NE(good.find('-'), std::string::npos);
    ASSERT_NE(good.find('_'), std::string::npos);
    ASSERT_NE((good.size() - 9) % 4, 0u);
    // The unchanged text must decode, so that each refusal below is due to its one alteration.
    ASSERT_TRUE(DecodeBundle(good).second);

    std::string standard = good;
    // Turns the URL-safe alphabet into the standard one; only the characters for 62 and 63 differ.
    for (auto& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
    std::string padded = good;
    while ((padded.size() - 9) % 4) padded += '=';

    const std::string notBundles[] = {
        padded,
        standard,
        "KORVANE1." + good.substr(9),
        "korvane2." + good.substr(9),
        "korvane1.",
        "korvane1.  ",
        good.substr(9),                              // no prefix
        good + "A",                                  // a dangling character
        good.substr(0, 20) + " " + good.substr(20),  // a blank inside
        "pair-1234-ABCD",                            // an ordinary pairing code
        "",
    };
    for (const auto& s : notBundles) {
        auto [got, ok] = DecodeBundle(s);
        EXPECT_FALSE(ok) << s;
        EXPECT_EQ(got, ConnectionBundle{}) << s;
    }
}

// The home PC puts into its invites only what precedes the agent code's separator.
TEST(Bundle, TheClientsPairingCodeOfAnAgentCode) {
    // The part before the plus sign is kept; a code without one comes back whole, and one that
    // starts with it gives an empty string.
    EXPECT_EQ(clientsPairingCode("ABCD-EFGH+JKMN-PQRS"), "ABCD-EFGH");
    EXPECT_EQ(clientsPairingCode("ABCD-EFGH"), "ABCD-EFGH");
    EXPECT_EQ(clientsPairingCode("+JKMN"), "");
    EXPECT_EQ(clientsPairingCode(""), "");
}

}  // namespace
}  // namespace korvane
