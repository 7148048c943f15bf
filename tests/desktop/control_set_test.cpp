// A window's controls by id: what was filed is found, anything else ends the
// program with a message rather than handing back an empty handle.
#include <gtest/gtest.h>

#include <functional>

#include "desktop/control_set.hpp"

namespace korvane {
namespace {

using handles = controlSet<const char*>;

TEST(ControlSet, FindsEachFiledControlAgainAfterClearing) {
    handles set;
    set.file(controlId::answer, "answer");
    set.file(controlId::connect, "connect");
    set.file(controlId::none, "a label");
    set.file(controlId::none, "another label");
    EXPECT_STREQ(set[controlId::answer], "answer");
    EXPECT_STREQ(set[controlId::connect], "connect");

    // A window made again files its controls anew.
    set.clear();
    set.file(controlId::answer, "new answer");
    EXPECT_STREQ(set[controlId::answer], "new answer");
}

TEST(ControlSetDeathTest, MissingOrRepeatedIdEndsTheProgramNamingIt) {
    struct row {
        const char* message;
        std::function<void(handles&)> fault;
    } rows[] = {
        {"fatal: no control with id 1025", [](handles& s) { (void)s[controlId::answer]; }},
        {"fatal: no control with id 0", [](handles& s) { (void)s[controlId::none]; }},
        {"fatal: no control with id 3005",
         [](handles& s) {
             s.clear();
             (void)s[controlId::connect];
         }},
        {"fatal: two controls with id 1010", [](handles& s) { s.file(controlId::enrol, "again"); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.message);
        handles set;
        set.file(controlId::enrol, "enrol");
        set.file(controlId::connect, "connect");
        set.file(controlId::none, "a label");
        EXPECT_EXIT(r.fault(set), ::testing::ExitedWithCode(1), r.message);
    }
}

}  // namespace
}  // namespace korvane
