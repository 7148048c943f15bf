/*
 * Pins the JSON form of the relay's records in both directions: toJson output is compared as exact
 * compact text, so key order, omitted fields and escaping count, while fromJson gets hand-written
 * JSON to show what it tolerates and what it refuses. Reading fills a record the caller already
 * holds, which is why some tests set a field first and look at whether it survives. Each test
 * builds its own records, so they share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "protocol/records.hpp"

namespace korvane {
namespace {

TEST(RelayRecords, JobIsWrittenInFieldOrderWithItsOmissions) {
    // A nearly empty job comes first, to show that id, from_device_id, prompt, status and the two
    // times are written even when empty, while the optional keys set further down stay out until
    // they have a value.
    Job j;
    j.ID = "j1";
    // Set on purpose: neither expected text has a key for it, so a job's mesh does not show in
    // what is written.
    j.MeshID = "never written";
    j.Status = jobStatus::queued;
    EXPECT_EQ(jsonCompact(toJson(j)), R"({"id":"j1","from_device_id":"","prompt":"","status":"queued",)"
                                      R"("created_at":"0001-01-01T00:00:00Z","finished_at":"0001-01-01T00:00:00Z"})");
    j.Backend = "codex";
    j.Cwd = "C:\\w";
    j.Encrypted = true;
    j.FromPublicKey = "pk";
    j.Output = "<b>";
    j.Error = "e";
    j.Used.InputTokens = 1;
    j.Used.OutputTokens = 2;
    j.Used.TokensEstimated = true;
    j.Used.CostUSD = 0.5;
    j.CreatedAt = *Time::parseRFC3339("2026-12-15T05:30:00.25Z");
    EXPECT_EQ(jsonCompact(toJson(j)),
              R"({"id":"j1","from_device_id":"","prompt":"","backend":"codex","cwd":"C:\\w","encrypted":true,)"
              R"("from_public_key":"pk","status":"queued","output":"\u003cb\u003e","error":"e","input_tokens":1,)"
              R"("output_tokens":2,"tokens_estimated":true,"cost_usd":0.5,"created_at":"2026-12-15T05:30:00.25Z",)"
              R"("finished_at":"0001-01-01T00:00:00Z"})");
}

TEST(RelayRecords, ReadingIsLenientAboutKeysAndStrictAboutTypes) {
    Job j;
    // ID and Status are matched in spite of their capitals, the unknown object is skipped whole,
    // and null for output and finished_at leaves both at their defaults.
    auto text = R"({"ID":"j2","Status":"done","output":null,"unknown":{"x":[1]},"cost_usd":1.5,
                    "created_at":"2026-01-02T03:04:05.123456789+02:00","finished_at":null,"input_tokens":7})";
    ASSERT_TRUE(fromJson(*parseJSONStrict(text), j));
    EXPECT_EQ(j.ID, "j2");
    EXPECT_EQ(j.Status, jobStatus::done);
    EXPECT_EQ(j.Output, "");
    EXPECT_EQ(j.Used.CostUSD, 1.5);
    EXPECT_EQ(j.Used.InputTokens, 7);
    // All nine fractional digits and the +02:00 offset must survive; turning the time into UTC on
    // reading would give 01:04:05 and fail here.
    EXPECT_EQ(j.CreatedAt.rfc3339(), "2026-01-02T03:04:05.123456789+02:00");
    EXPECT_TRUE(j.FinishedAt.isZero());

    // Each text is valid JSON, so the refusal comes from fromJson: a wrong type for a field, a
    // fraction for an integer, a time that cannot be parsed, or a top level that is no object.
    for (const char* bad : {R"({"id":5})", R"({"encrypted":"yes"})", R"({"input_tokens":1.5})",
                            R"({"created_at":"yesterday"})", R"("text")", R"([1])"}) {
        Job k;
        EXPECT_FALSE(fromJson(*parseJSONStrict(bad), k)) << bad;
    }
    std::vector<DeviceInfo> list;
    // null counts as an empty list, while one bad element below fails the list as a whole.
    EXPECT_TRUE(fromJson(*parseJSONStrict("null"), list));
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(fromJson(*parseJSONStrict(R"([{"device_id":1}])"), list));
    EXPECT_TRUE(
        fromJson(*parseJSONStrict(R"([{"device_id":"d","role":"agent","last_seen":"2026-12-15T05:30:00Z"}])"), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Role, "agent");
}

// The status words of the wire, and what a word this program does not know
// becomes: a job not ended, read with the rest of its record.
TEST(RelayRecords, JobStatusTravelsAsItsWord) {
    const struct {
        const char* word;
        jobStatus status;
        bool ended;
    } cases[] = {
        {"queued", jobStatus::queued, false}, {"running", jobStatus::running, false},
        {"done", jobStatus::done, true},      {"failed", jobStatus::failed, true},
        {"", jobStatus::unknown, false},      {"paused", jobStatus::unknown, false},
        {"DONE", jobStatus::unknown, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        ProgressPage page;
        // The page starts as running so that an unknown word is seen to overwrite the old status,
        // unlike null further down, which keeps it.
        page.Status = jobStatus::running;
        ASSERT_TRUE(fromJson(Json{{"status", c.word}, {"cancel_requested", true}}, page));
        EXPECT_EQ(page.Status, c.status);
        EXPECT_TRUE(page.CancelRequested);
        EXPECT_EQ(hasEnded(page.Status), c.ended);
        // The value unknown does not remember which word was read, so "paused" could not be
        // written back and only known words are compared.
        if (c.status != jobStatus::unknown) {
            EXPECT_EQ(toJson(page)["status"], c.word);
        }
    }
    EXPECT_EQ(toJson(Job{})["status"], "");

    ProgressPage page;
    page.Status = jobStatus::done;
    EXPECT_TRUE(fromJson(Json{{"status", nullptr}}, page));
    EXPECT_EQ(page.Status, jobStatus::done);  // null leaves it alone
    EXPECT_FALSE(fromJson(Json{{"status", 2}}, page));
}

TEST(RelayRecords, RequestsLeaveOutEmptyFields) {
    EXPECT_EQ(jsonCompact(toJson(SubmitJobRequest{"p", "", "", false, ""})), R"({"prompt":"p"})");
    EXPECT_EQ(jsonCompact(toJson(SubmitResultRequest{})), R"({"output":""})");
    EXPECT_EQ(jsonCompact(toJson(JoinRequest{"m", "c", "n", "remote", "windows", false, ""})),
              R"({"mesh_id":"m","pairing_code":"c","device_name":"n","role":"remote","platform":"windows"})");
    DeviceInfo d;
    d.DeviceID = "d";
    EXPECT_EQ(jsonCompact(toJson(d)),
              R"({"device_id":"d","name":"","role":"","platform":"","last_seen":"0001-01-01T00:00:00Z"})");
}

// The client-messages records as docs/approvals.md writes them.
TEST(RelayRecords, ClientMessagesSpeakTheDocumentedKeys) {
    EXPECT_EQ(jsonCompact(toJson(JobMessagePost{"sealed"})), R"({"message":"sealed"})");
    EXPECT_EQ(jsonCompact(toJson(JobMessagePostAnswer{3})), R"({"seq":3})");
    EXPECT_EQ(jsonCompact(toJson(MessagePage{{{1, "a"}}, jobStatus::running})),
              R"({"messages":[{"seq":1,"message":"a"}],"status":"running"})");
    MessagePage page;
    ASSERT_TRUE(fromJson(parseJSONStrict(R"({"messages":[],"status":"done"})").value(), page));
    EXPECT_EQ(page.Status, jobStatus::done);
    EXPECT_FALSE(
        fromJson(parseJSONStrict(R"({"messages":[{"seq":"1","message":"a"}],"status":"running"})").value(), page));
}

}  // namespace
}  // namespace korvane
