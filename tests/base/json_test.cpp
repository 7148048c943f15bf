/*
 * Pins down the JSON layer from both ends: the exact text that jsonCompact and jsonIndent write,
 * what the three parsers accept, and how readField moves a member of an object into a typed
 * variable. The write tests build a Json in memory and compare text, while the read tests parse
 * literals and check the value or the error. The two halves meet where a value is written, read
 * again and compared. Tests for null and wrong types preset variables first, so a read that should
 * change nothing can be told from one that did.
 */
#include "base/json.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(JsonWrite, StringEscapes) {
    struct Case {
        const char* name;
        // A std::string because one case contains a NUL byte, which would end a plain C string;
        // that case passes its length of 4.
        std::string in;
        std::string want;
    } cases[] = {
        {"html characters", "<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
        {"quote and backslash", R"(a"b\c/)", R"("a\"b\\c/")"},
        {"named controls", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls", std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"line and paragraph separators",
         "a\xE2\x80\xA8"
         "b\xE2\x80\xA9",
         R"("a\u2028b\u2029")"},
        {"each bad byte becomes U+FFFD",
         "a\xFF"
         "b\xE2\x82",
         R"("a\ufffdb\ufffd\ufffd")"},
        {"valid non-ascii kept", "\xC3\xA9\xF0\x9F\x98\x80\xC2\xA0", "\"\xC3\xA9\xF0\x9F\x98\x80\xC2\xA0\""},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonCompact(Json(c.in)), c.want) << c.name;

    // Keys follow the same rules.
    Json o = Json::object();
    o["<k\xFF>"] = 1;
    EXPECT_EQ(jsonCompact(o), R"({"\u003ck\ufffd\u003e":1})");
}

TEST(JsonWrite, NullEmptyAndKeyOrder) {
    Json o = Json::object();
    // Keys come out in the order they were inserted, zeta before alpha, so a container that sorts
    // its keys would fail here. Null and an empty array must also stay distinct in the output.
    o["zeta"] = nullptr;         // a list that was never made
    o["alpha"] = Json::array();  // an empty list
    o["mid"] = Json::object();
    o["n"] = 7;
    o["ok"] = false;
    EXPECT_EQ(jsonCompact(o), R"({"zeta":null,"alpha":[],"mid":{},"n":7,"ok":false})");
    EXPECT_EQ(jsonCompact(Json()), "null");
    EXPECT_EQ(jsonIndent(Json::array()), "[]");
}

TEST(JsonWrite, IndentLayout) {
    Json o = Json::object();
    o["name"] = "a&b";
    o["list"] = Json::array({1, "x", Json::array(), Json::object({{"k", true}})});
    o["empty"] = Json::object();
    o["none"] = nullptr;
    // Each level adds two spaces, but empty arrays and objects stay closed on one line, even
    // inside an indented parent.
    const char* want =
        "{\n"
        "  \"name\": \"a\\u0026b\",\n"
        "  \"list\": [\n"
        "    1,\n"
        "    \"x\",\n"
        "    [],\n"
        "    {\n"
        "      \"k\": true\n"
        "    }\n"
        "  ],\n"
        "  \"empty\": {},\n"
        "  \"none\": null\n"
        "}";
    EXPECT_EQ(jsonIndent(o), want);
    EXPECT_EQ(jsonCompact(o), R"({"name":"a\u0026b","list":[1,"x",[],{"k":true}],"empty":{},"none":null})");
}

// Plain digits are used up to 1e20 and down to 0.000001; 1e21 and 1e-7 switch to an exponent,
// without zero padding. JSON has no notation for NaN or infinity, so they become null. The integer
// limits must keep all their digits, which a double could not do for 18446744073709551615.
TEST(JsonWrite, NumbersInShortestForm) {
    struct Case {
        Json v;
        const char* want;
    } cases[] = {
        {3.0, "3"},
        {0.0123, "0.0123"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456789.0, "123456789"},
        {-0.0, "-0"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-10, "1.5e-10"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
    };
    for (const auto& c : cases) EXPECT_EQ(jsonCompact(c.v), c.want);
}

// The strict parser allows nothing but white space after the value, while parseJSONFirst ignores
// what follows: "1 2" fails the one and passes the other. Neither accepts blank input or junk
// before the value.
TEST(JsonRead, StrictFirstAndPrefix) {
    struct Case {
        const char* in;
        bool strictOK;
        bool firstOK;
    } cases[] = {
        {"  {\"a\":1} \r\n\t", true, true},
        {"{} x", false, true},
        {"[1]]", false, true},
        {"1 2", false, true},
        {"", false, false},
        {"   ", false, false},
        {"x {}", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseJSONStrict(c.in).has_value(), c.strictOK) << c.in;
        EXPECT_EQ(parseJSONFirst(c.in).has_value(), c.firstOK) << c.in;
    }

    // Reading values one after another: each offset is just past its value.
    const std::string stream = R"({"a":1}{"b":[2]}  "s" 12 true)";
    std::vector<std::string> got;
    size_t at = 0;
    while (at < stream.size()) {
        auto r = parseJSONPrefix(std::string_view(stream).substr(at));
        ASSERT_TRUE(r) << r.error().message();
        got.push_back(jsonCompact(r->first));
        // The offset counts from the start of the substring, so it is added to the position. The
        // first object ends at 7, the second is 9 long and ends at 16, and the loop below then
        // steps over two spaces to 18.
        at += r->second;
        while (at < stream.size() && stream[at] == ' ') ++at;
    }
    EXPECT_EQ(got, (std::vector<std::string>{R"({"a":1})", R"({"b":[2]})", R"("s")", "12", "true"}));
    // Leading white space is part of the offset: two spaces and two digits make 4. The x behind
    // them is no error for this parser.
    EXPECT_EQ(parseJSONPrefix("  12x")->second, 4u);
}

// Besides broken syntax, the list holds a raw tab inside a string, a leading byte order mark and
// 1e400, which is well formed but beyond the range of a double.
TEST(JsonRead, RejectsMalformedInput) {
    const char* bad[] = {
        "{",     "[1,]", "[1 2]", "{\"a\" 1}", "{\"a\":1,}",  "{a:1}",    "{'a':1}",
        "01",    "1.",   "-",     ".5",        "1e",          "+1",       "tru",
        "nul",   "NaN",  "\"abc", "\"\\x\"",   "\"\\u12g4\"", "\"a\tb\"", "\xEF\xBB\xBF{}",
        "1e400",
    };
    for (const char* in : bad) {
        auto r = parseJSONStrict(in);
        EXPECT_FALSE(r) << in;
        if (!r) {
            // Searching backwards from position 0 can match only at the start, so a result of 0
            // means the message begins with this prefix.
            EXPECT_EQ(r.error().message().rfind("json: ", 0), 0u) << r.error().message();
        }
    }
    // Hostile nesting fails cleanly instead of exhausting the stack.
    EXPECT_FALSE(parseJSONStrict(std::string(100000, '[')));
    // The brackets balance here, so depth alone makes the parse fail. The limit lies somewhere
    // from 500, which must pass, to 5000.
    EXPECT_FALSE(parseJSONStrict(std::string(5000, '[') + std::string(5000, ']')));
    EXPECT_TRUE(parseJSONStrict(std::string(500, '[') + std::string(500, ']')));
}

TEST(JsonRead, StringsAndNumbers) {
    auto v = parseJSONStrict(R"(["\ud83d\ude00", "\ud800x", "\udc00", "\u00e9\/\"", "a)"
                             "\xFF"
                             R"(b", 9223372036854775807, -9223372036854775808, 18446744073709551615, 1.5, 1e2, -0])");
    ASSERT_TRUE(v) << v.error().message();
    const Json& a = *v;
    // The two surrogate escapes join into one code point, U+1F600, stored as four bytes.
    EXPECT_EQ(a[0], "\xF0\x9F\x98\x80");
    EXPECT_EQ(a[1], "\xEF\xBF\xBDx");  // a lone surrogate becomes U+FFFD
    EXPECT_EQ(a[2], "\xEF\xBF\xBD");
    EXPECT_EQ(a[3], "\xC3\xA9/\"");
    EXPECT_EQ(a[4],
              "a\xEF\xBF\xBD"
              "b");  // raw bad bytes too
    EXPECT_TRUE(a[5].is_number_integer());
    EXPECT_EQ(a[5].get<int64_t>(), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(a[6].get<int64_t>(), std::numeric_limits<int64_t>::min());
    // This value is above the int64 maximum, so it has to be held as unsigned to stay exact.
    EXPECT_TRUE(a[7].is_number_unsigned());
    EXPECT_TRUE(a[8].is_number_float());
    // The exponent makes 1e2 a float although its value is whole; -0 has neither fraction nor
    // exponent and stays an integer.
    EXPECT_TRUE(a[9].is_number_float());
    EXPECT_TRUE(a[10].is_number_integer());

    // A repeated key keeps the last value.
    EXPECT_EQ(jsonCompact(*parseJSONStrict(R"({"a":1,"b":2,"a":3})")), R"({"a":3,"b":2})");

    // Writing and reading back gives the same value.
    Json o = Json::object();
    o["t"] = "<\xE2\x80\xA8>&\"\\\n\x01";
    o["d"] = 0.1 + 0.2;
    o["l"] = Json::array({nullptr, -1, 1e-7});
    EXPECT_EQ(*parseJSONStrict(jsonIndent(o)), o);
}

TEST(JsonFields, MatchKeysExactlyThenIgnoringCase) {
    // SERVER comes before server in the text, yet the exact spelling must win, so position in the
    // object does not decide. The other keys differ in case from the names asked for and are found
    // by the fallback.
    auto obj = *parseJSONStrict(
        R"({"Name":"folded","SERVER":"upper","server":"exact","Port":443,"TLS":true,"Cost":0.5,"extra":{"x":1}})");
    std::string name, server;
    int64_t port = 0;
    bool tls = false;
    double cost = 0;
    ASSERT_TRUE(readField(obj, "name", name));
    ASSERT_TRUE(readField(obj, "server", server));
    ASSERT_TRUE(readField(obj, "port", port));
    ASSERT_TRUE(readField(obj, "tls", tls));
    ASSERT_TRUE(readField(obj, "cost", cost));
    EXPECT_EQ(name, "folded");
    EXPECT_EQ(server, "exact");
    EXPECT_EQ(port, 443);
    EXPECT_TRUE(tls);
    EXPECT_EQ(cost, 0.5);
}

TEST(JsonFields, MissingOrNullLeavesValueAlone) {
    auto obj = *parseJSONStrict(R"({"s":null,"i":null,"b":null,"d":null,"t":null})");
    std::string s = "keep";
    int64_t i = 7;
    bool b = true;
    double d = 1.25;
    Time t = Time::fromUnix(100);
    // Both a null member and an absent key are tried against every target type; null succeeds
    // whatever type is asked for.
    for (const char* key : {"s", "missing"}) {
        EXPECT_TRUE(readField(obj, key, s));
        EXPECT_TRUE(readField(obj, key, i));
        EXPECT_TRUE(readField(obj, key, b));
        EXPECT_TRUE(readField(obj, key, d));
        EXPECT_TRUE(readField(obj, key, t));
    }
    EXPECT_TRUE(readField(obj, "t", t));
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(b);
    EXPECT_EQ(d, 1.25);
    EXPECT_EQ(t, Time::fromUnix(100));
    // Not an object: nothing to read, nothing changed.
    EXPECT_TRUE(readField(Json::array({1}), "s", s));
    EXPECT_EQ(s, "keep");
}

TEST(JsonFields, WrongTypeFailsNamingTheKey) {
    auto obj = *parseJSONStrict(
        R"({"str":5,"int":"5","flag":1,"num":"1.5","when":17,"badtime":"yesterday","frac":1.5,"whole":1.0,"exp":1e3,)"
        R"("big":9223372036854775808,"huge":1e30,"max":9223372036854775807,"neg":-3})");
    std::string s = "keep";
    int64_t i = 42;
    bool b = false;
    double d = 0;
    Time t;
    // The reads run while this array is being filled, before any check. Several share s or i, so
    // the checks after the loop cover all of those failures together.
    struct Case {
        const char* key;
        Status st;
    } cases[] = {
        {"str", readField(obj, "str", s)},   {"int", readField(obj, "int", i)},
        {"flag", readField(obj, "flag", b)}, {"num", readField(obj, "num", d)},
        {"when", readField(obj, "when", t)}, {"badtime", readField(obj, "badtime", t)},
        {"frac", readField(obj, "frac", i)}, {"whole", readField(obj, "whole", i)},
        {"exp", readField(obj, "exp", i)},   {"big", readField(obj, "big", i)},
        {"huge", readField(obj, "huge", i)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.st) << c.key;
        EXPECT_NE(c.st.error().message().find(std::string("\"") + c.key + "\""), std::string::npos)
            << c.st.error().message();
    }
    // None of the failed reads may have written to its target. That includes 1.0 and 1e3, refused
    // for an integer although whole, and 9223372036854775808, one past the int64 maximum.
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(i, 42);

    ASSERT_TRUE(readField(obj, "max", i));
    EXPECT_EQ(i, std::numeric_limits<int64_t>::max());
    ASSERT_TRUE(readField(obj, "neg", i));
    EXPECT_EQ(i, -3);
    ASSERT_TRUE(readField(obj, "max", d));  // integers read as doubles
    // A double cannot hold this integer exactly. Both sides round to 2^63, so the comparison still
    // holds.
    EXPECT_EQ(d, 9223372036854775807.0);

    // Stricter than readField, which treats a value that is not an object as having nothing to
    // read; here an array and null are errors.
    EXPECT_TRUE(requireObject(obj));
    EXPECT_FALSE(requireObject(Json::array()));
    EXPECT_FALSE(requireObject(Json()));
}

TEST(JsonFields, TimeIsRFC3339Text) {
    auto obj = *parseJSONStrict(R"({"At":"2024-05-01T12:30:00.25+02:00"})");
    Time t;
    ASSERT_TRUE(readField(obj, "at", t));
    // The fraction and the +02:00 offset must survive as written, not be converted to UTC.
    EXPECT_EQ(t.rfc3339(), "2024-05-01T12:30:00.25+02:00");
    Json out = Json::object();
    out["at"] = toJson(t);
    // A default Time is still written as text, in year 1, not as null.
    out["zero"] = toJson(Time());
    EXPECT_EQ(jsonCompact(out), R"({"at":"2024-05-01T12:30:00.25+02:00","zero":"0001-01-01T00:00:00Z"})");
}

}  // namespace
}  // namespace korvane
