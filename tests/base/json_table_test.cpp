/*
 * Runs one constexpr table of fields in both directions: writeFields turns a struct into JSON and
 * the readers fill a struct from it. The sample type mixes plain fields, a part whose fields sit
 * directly in the parent object, and a shared_ptr child that becomes a nested object. The first
 * test writes a sample empty, then filled, and reads the filled text back. The second feeds in
 * wrong types to compare strict and lenient reading.
 */
#include "base/json_table.hpp"

#include <gtest/gtest.h>

namespace korvane {
namespace {

struct counts {
    int64_t In = 0;
    double Cost = 0;
};

struct inner {
    std::string Name;
    std::string Token;
};

struct sample {
    std::string ID;
    std::vector<std::string> Tags;
    counts Used;
    std::chrono::nanoseconds Took{0};
    std::shared_ptr<const inner> Who;
    bool Flag = false;
};

constexpr jsonField<counts> countFields[] = {
    field<&counts::In>("in", whenEmpty::omit),
    field<&counts::Cost>("cost", whenEmpty::omit),
};
constexpr jsonField<inner> innerFields[] = {
    field<&inner::Name>("name"),
    field<&inner::Token>("token", whenEmpty::omit),
};
// Entries come out in this order, and the tests compare whole strings, so moving one changes the
// expected text.
constexpr jsonField<sample> sampleFields[] = {
    field<&sample::ID>("id"),
    field<&sample::Tags>("tags", whenEmpty::omit),
    part<&sample::Used, countFields>(),
    field<&sample::Took>("took"),
    child<&sample::Who, innerFields>("who"),
    field<&sample::Flag>("flag", whenEmpty::omit),
};

TEST(JsonTable, WritesInTableOrderLeavingOutWhatIsEmpty) {
    sample s;
    // Without whenEmpty::omit, id and took are written even as "" and 0. An unset who is left out
    // although its entry carries no such flag.
    EXPECT_EQ(jsonCompact(writeFields(sampleFields, s)), R"({"id":"","took":0})");

    s.ID = "j1";
    s.Tags = {"progress", "cancel"};
    s.Used = {12, 0.5};
    // Durations are written as nanoseconds: 3 ms becomes 3000000.
    s.Took = std::chrono::milliseconds(3);
    s.Who = std::make_shared<inner>(inner{"pc", ""});
    s.Flag = true;
    const std::string text = jsonCompact(writeFields(sampleFields, s));
    EXPECT_EQ(
        text,
        R"({"id":"j1","tags":["progress","cancel"],"in":12,"cost":0.5,"took":3000000,"who":{"name":"pc"},"flag":true})");

    sample back;
    ASSERT_TRUE(readRecord(*parseJSONStrict(text), sampleFields, back, "sample"));
    EXPECT_EQ(back.ID, "j1");
    EXPECT_EQ(back.Tags, s.Tags);
    EXPECT_EQ(back.Used.In, 12);
    EXPECT_EQ(back.Used.Cost, 0.5);
    EXPECT_EQ(back.Took, s.Took);
    ASSERT_TRUE(back.Who);
    EXPECT_EQ(back.Who->Name, "pc");
    EXPECT_TRUE(back.Flag);
}

TEST(JsonTable, StrictStopsAtTheFirstBadFieldLenientReadsTheRest) {
    // The bad fields are tags (second item is a number), in and who. Both modes must name tags in
    // the error; lenient still reaches took and flag.
    const Json obj = *parseJSONStrict(R"({"ID":"x","tags":["a",1],"in":"many","took":5,"who":[],"flag":true})");
    struct {
        readMode mode;
        const char* firstBadKey;
        bool laterFieldsRead;
    } cases[] = {{readMode::strict, "tags", false}, {readMode::lenient, "tags", true}};
    for (const auto& c : cases) {
        sample s;
        s.Tags = {"kept"};
        Status st = readFieldsFrom(obj, sampleFields, s, c.mode);
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().message().find(std::string("\"") + c.firstBadKey + "\""), std::string::npos)
            << st.error().message();
        EXPECT_EQ(s.ID, "x");                                 // keys match without regard to case
        EXPECT_EQ(s.Tags, std::vector<std::string>{"kept"});  // a bad item spoils the whole list
        EXPECT_EQ(s.Used.In, 0);
        EXPECT_EQ(s.Took.count(), c.laterFieldsRead ? 5 : 0);
        EXPECT_FALSE(s.Who);  // not an object: nothing made
        EXPECT_EQ(s.Flag, c.laterFieldsRead);
    }

    sample s;
    Status st = readRecord(Json::array(), sampleFields, s, "sample");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "json: cannot read array into sample");
    // Null counts as a record with nothing set, whereas the array above is refused.
    EXPECT_TRUE(readRecord(Json(), sampleFields, s, "sample"));
}

}  // namespace
}  // namespace korvane
