// The pure parts of the backends: the token estimate, the result parsers,
// backend names and the mock.
#include <gtest/gtest.h>

#include <string>

#include "agents/backends.hpp"

namespace korvane {
namespace {

// The estimate is the number of code points divided by four, rounded up: 4 characters give 1, 5
// give 2, 9 give 3. Counting bytes instead would fail the euro row, where 12 bytes are 4
// characters and must give 1.
TEST(EstimateTokens, QuarterOfCodePointsRoundedUp) {
    struct Case {
        std::string text;
        int64_t want;
    } cases[] = {
        {"", 0},
        {"a", 1},
        {"abcd", 1},
        {"abcde", 2},
        {"abcdefgh", 2},
        {"abcdefghi", 3},
        {"\u20ac\u20ac\u20ac\u20ac", 1},                            // four 3-byte characters
        {"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", 2},  // astral count one each
        {"\xff\xfe\xfd\xfc\xfb", 2},                                // each bad byte counts one
    };
    for (const auto& c : cases) EXPECT_EQ(estimateTokens(c.text), c.want) << c.text;
}

// 12 characters divided by 4 give the 3 output tokens. No prompt is passed in, so the input count
// stays 0, and the flag marks the numbers as estimates.
TEST(EstimatedResult, TextWithOutputEstimateOnly) {
    RunResult r = estimatedResult("plain answer");  // 12 characters
    EXPECT_EQ(r.Text, "plain answer");
    EXPECT_EQ(r.Used.OutputTokens, 3);
    EXPECT_EQ(r.Used.InputTokens, 0);
    EXPECT_TRUE(r.Used.TokensEstimated);
    EXPECT_EQ(r.Used.CostUSD, 0);
}

// The rows fill these fields by position, so their order matters and a new field belongs at the
// end, with a default. A row that expects no result stops after found.
struct ClaudeCase {
    const char* name;
    std::string raw;
    bool found;
    std::string text = "";
    int64_t in = 0, out = 0;
    bool estimated = false;
    double cost = 0;
    bool isError = false;
};

// The rows pin down how raw output is read. Reading starts at the first brace, even one inside a
// banner, and goes on value by value. A value with neither text nor output tokens is skipped; the
// first other one is the result, and what follows it is ignored. A wrong type, broken JSON or
// stray text met before that ends the search with nothing found. An input count of 0 or none is
// replaced by the prompt's estimate, 2 for "hello", and flagged, while an output count of 0 is
// kept.
TEST(ParseClaudeResult, Table) {
    const std::string prompt = "hello";  // estimate 2
    const ClaudeCase cases[] = {
        {"plain object",
         R"({"type":"result","result":"hi","is_error":false,"usage":{"input_tokens":10,"output_tokens":3},"total_cost_usd":0.0123})",
         true, "hi", 10, 3, false, 0.0123},
        {"a brace in the banner starts an unreadable value",
         "Warning: config {not json here\nmore\n"
         R"({"result":"hi","usage":{"input_tokens":10,"output_tokens":3}})",
         false},
        {"banner line before the JSON",
         "Warning: update available\n"
         R"({"result":"hi","usage":{"input_tokens":10,"output_tokens":3}})",
         true, "hi", 10, 3},
        {"is_error with text",
         R"({"result":"rate limited","is_error":true,"usage":{"input_tokens":4,"output_tokens":2}})", true,
         "rate limited", 4, 2, false, 0, true},
        {"input 0 becomes the prompt's estimate", R"({"result":"x","usage":{"input_tokens":0,"output_tokens":7}})",
         true, "x", 2, 7, true},
        {"usage missing: input estimated, output 0 kept", R"({"result":"answer"})", true, "answer", 2, 0, true},
        {"output 0 with text kept as 0", R"({"result":"answer","usage":{"input_tokens":9,"output_tokens":0}})", true,
         "answer", 9, 0},
        {"empty envelope skipped for the next",
         "{\"type\":\"system\",\"result\":\"\",\"usage\":{\"output_tokens\":0}}\n"
         R"({"result":"second","usage":{"input_tokens":1,"output_tokens":2}})",
         true, "second", 1, 2},
        {"null value skipped like an empty envelope",
         R"({"result":""} null {"result":"third","usage":{"input_tokens":1,"output_tokens":1}})", true, "third", 1, 1},
        {"empty text but output tokens is a result", R"({"result":"","usage":{"input_tokens":5,"output_tokens":4}})",
         true, "", 5, 4},
        {"only empty envelopes", R"({"result":""}{"usage":{"input_tokens":3}})", false},
        {"plain text", "Error: not logged in\n", false},
        {"empty output", "", false},
        {"only white space after the brace", "{  ", false},
        {"broken JSON mid-stream", R"({"result":""}{"result": "cut)", false},
        {"garbage after a good value ignored",
         R"({"result":"ok","usage":{"input_tokens":1,"output_tokens":1}} trailing junk)", true, "ok", 1, 1},
        {"text between values stops reading", R"({"result":""} junk {"result":"late"})", false},
        {"wrong type: result", R"({"result":5})", false},
        {"wrong type: is_error", R"({"result":"x","is_error":"yes"})", false},
        {"wrong type: usage", R"({"result":"x","usage":"many"})", false},
        {"wrong type: input_tokens", R"({"result":"x","usage":{"input_tokens":"3"}})", false},
        {"fractional count", R"({"result":"x","usage":{"output_tokens":1.5}})", false},
        {"wrong type: cost", R"({"result":"x","total_cost_usd":"0.1"})", false},
        {"wrong type after a skipped value stops", R"({"result":""}{"result":1}{"result":"never"})", false},
        {"top-level array stops", R"(x {"result":""} [1] {"result":"never"})", false},
        {"keys match without regard to case",
         R"({"Result":"cased","Usage":{"Input_Tokens":2,"OUTPUT_TOKENS":3},"Total_Cost_USD":1})", true, "cased", 2, 3,
         false, 1},
        {"unknown keys ignored",
         R"({"session_id":"s","extra":[1,{"a":null}],"result":"ok","usage":{"input_tokens":1,"output_tokens":1,"cache":{}}})",
         true, "ok", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ClaudeParse p = parseClaudeResult(c.raw, prompt);
        // An ASSERT leaves the whole test, so the rows after a mismatch here are not run. The
        // checks below it only record a failure and go on.
        ASSERT_EQ(p.found, c.found);
        // With nothing found the table makes no promise about the result's fields, so they are not
        // compared.
        if (!c.found) continue;
        EXPECT_EQ(p.result.Text, c.text);
        EXPECT_EQ(p.result.Used.InputTokens, c.in);
        EXPECT_EQ(p.result.Used.OutputTokens, c.out);
        EXPECT_EQ(p.result.Used.TokensEstimated, c.estimated);
        // Compared with a tolerance of a few units in the last place, as the cost is a decimal
        // fraction such as 0.0123 that a double cannot hold exactly.
        EXPECT_DOUBLE_EQ(p.result.Used.CostUSD, c.cost);
        EXPECT_EQ(p.isError, c.isError);
    }
}

TEST(ParseClaudeResult, TextKeptUnchangedAndBadBytesReplaced) {
    ClaudeParse p = parseClaudeResult("{\"result\":\"  two\\nlines\\n\\n\"}", "p");
    ASSERT_TRUE(p.found);
    // Leading spaces and the trailing line feeds both survive. The agy parser differs here: its
    // table expects trailing line feeds to be removed.
    EXPECT_EQ(p.result.Text, "  two\nlines\n\n");

    // A stray byte that is not UTF-8 must not spoil an otherwise good answer.
    p = parseClaudeResult("{\"result\":\"caf\xe9!\"}", "p");
    ASSERT_TRUE(p.found);
    // In UTF-8 the byte e9 announces a three-byte character, but "!" cannot continue one. Only the
    // bad byte may be replaced; the "!" after it has to remain.
    EXPECT_EQ(p.result.Text, "caf\uFFFD!");
}

// Has no cost and no error field, unlike the Claude rows: the loop expects a cost of 0 for each
// result, and the error state is not compared.
struct AgyCase {
    const char* name;
    std::string raw;
    bool found;
    std::string text = "";
    int64_t in = 0, out = 0;
    bool estimated = false;
};

// Only line feeds at the very end are cut: "answer \t\n\n" keeps its space and tab, and "a\r\n"
// keeps the carriage return. Whether a value is empty is decided before that cut: a response of
// two line feeds with 0 output tokens is still a result, with empty text, and is not skipped. A
// status of the wrong type makes the value unusable although its text is fine. The prompt's 11
// characters give the estimate of 3 for a missing input count.
TEST(ParseAgyResult, Table) {
    const std::string prompt = "hello world";  // 11 characters, estimate 3
    const AgyCase cases[] = {
        {"plain object", R"({"response":"done","status":"ok","usage":{"input_tokens":12,"output_tokens":4}})", true,
         "done", 12, 4},
        {"trailing line feeds all removed",
         R"({"response":"answer\n\n\n","usage":{"input_tokens":1,"output_tokens":1}})", true, "answer", 1, 1},
        {"other trailing white space stays",
         R"({"response":"answer \t\n\n","usage":{"input_tokens":1,"output_tokens":1}})", true, "answer \t", 1, 1},
        {"carriage return before the line feed stays",
         R"({"response":"a\r\n","usage":{"input_tokens":1,"output_tokens":1}})", true, "a\r", 1, 1},
        {"inner and leading line feeds stay", R"({"response":"\na\nb\n","usage":{"input_tokens":1,"output_tokens":1}})",
         true, "\na\nb", 1, 1},
        {"input 0 estimated from the prompt", R"({"response":"r","usage":{"output_tokens":2}})", true, "r", 3, 2, true},
        {"cost of the tool is never read",
         R"({"response":"r","total_cost_usd":3.5,"usage":{"input_tokens":1,"output_tokens":1}})", true, "r", 1, 1},
        {"empty envelope skipped after a banner",
         "Loading…\n{\"status\":\"started\"}\n{\"response\":\"fine\",\"usage\":{\"input_tokens\":1,\"output_tokens\":1}}",
         true, "fine", 1, 1},
        {"response only line feeds is kept as empty",
         R"({"response":"\n\n","usage":{"input_tokens":1,"output_tokens":0}})", true, "", 1, 0},
        {"wrong type: status spoils the value", R"({"response":"r","status":1})", false},
        {"wrong type: response", R"({"response":{"text":"r"}})", false},
        {"plain text", "agy: command failed\n", false},
        {"broken JSON", R"({"response":"r")", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgyParse p = parseAgyResult(c.raw, prompt);
        ASSERT_EQ(p.found, c.found);
        if (!c.found) continue;
        EXPECT_EQ(p.result.Text, c.text);
        EXPECT_EQ(p.result.Used.InputTokens, c.in);
        EXPECT_EQ(p.result.Used.OutputTokens, c.out);
        EXPECT_EQ(p.result.Used.TokensEstimated, c.estimated);
        // Holds for the row whose JSON carries total_cost_usd 3.5 too, which shows that the field
        // is not taken over.
        EXPECT_EQ(p.result.Used.CostUSD, 0);
    }
}

// Case, surrounding spaces and shortened names all count as a mismatch; nothing is trimmed or
// folded. "Mock" is refused while "mock" is accepted in the next test, though the list in the
// error text does not mention it.
TEST(BackendByName, UnknownNamesMatchExactly) {
    for (std::string name : {"Claude", " claude", "claude ", "antigrav", "CODEX", "Mock", "x\"y"}) {
        auto b = backendByName(name);
        ASSERT_FALSE(b.has_value()) << name;
        // The message shows the name in quotes with inner quotes escaped, so x"y must appear as
        // "x\"y". That is the only name here that needs escaping; the others are just wrapped in
        // quotes.
        EXPECT_EQ(b.error().message(), "unknown backend " +
                                           (name == "x\"y" ? std::string("\"x\\\"y\"") : "\"" + name + "\"") +
                                           " (this agent supports: claude, codex, agy)");
    }
}

TEST(MockBackend, EchoesPromptQuotedWithEstimates) {
    auto b = backendByName("mock");
    ASSERT_TRUE(b.has_value());
    EXPECT_EQ((*b)->Name(), "mock");
    Detection d = (*b)->Detect();
    EXPECT_TRUE(d.Found);
    EXPECT_EQ(d.Version, "mock");
    EXPECT_TRUE(d.Path.empty());

    Context cancelled = Context::background();
    cancelled.cancel();  // the mock ignores the context
    // The run must succeed although its context is already cancelled.
    RunOutput out = (*b)->Run(cancelled, {.prompt = "hi", .cwd = "C:\\work"}, {}, nullptr);
    EXPECT_FALSE(out.err);
    // The prompt is quoted but the folder is not: the path given as C:\work comes back with its
    // single backslash.
    const std::string want = "[korvane mock] home agent received: \"hi\" (cwd=C:\\work)";
    EXPECT_EQ(out.result.Text, want);
    // "hi" has 2 characters, which round up to 1 token.
    EXPECT_EQ(out.result.Used.InputTokens, 1);
    // The output estimate covers the whole reply, prefix and folder included, not just the echoed
    // prompt. It is computed from the expected text, so a change of wording needs no new number.
    EXPECT_EQ(out.result.Used.OutputTokens, estimateTokens(want));
    EXPECT_TRUE(out.result.Used.TokensEstimated);
    EXPECT_EQ(out.result.Used.CostUSD, 0);

    mockBackend m;  // usable as a plain value too
    out = m.Run(Context::background(), {.prompt = "line one\nsay \"x\"\t\\ caf\u00e9\u00a0\xff", .cwd = "/w d"}, {},
                nullptr);
    EXPECT_EQ(out.result.Text,
              "[korvane mock] home agent received: \"line one\\nsay \\\"x\\\"\\t\\\\ caf\u00e9\\u00a0\\xff\" "
              "(cwd=/w d)");
}

}  // namespace
}  // namespace korvane
