// A window's commands by control id: a command runs for its control and, when
// it names one, only on its notification; two commands for one id end the
// program, as a switch with two equal cases would not have compiled.
#include <gtest/gtest.h>

#include <string>

#include "desktop/command_table.hpp"

namespace korvane {
namespace {

struct window {
    std::string ran;
};

// Notification codes as Win32 gives them: 0 a click or a menu item, 1 a list's new selection.
constexpr unsigned clicked = 0;
constexpr unsigned selectionChanged = 1;
constexpr unsigned focusLost = 4;

TEST(CommandTable, RunsTheCommandOfTheIdOnItsNotificationAlone) {
    const commandTable<window> table{
        {controlId::ask, [](window& w) { w.ran += "ask "; }},
        {controlId::trayExit, [](window& w) { w.ran += "exit "; }},
        {controlId::history, [](window& w) { w.ran += "history "; }, selectionChanged},
    };
    struct row {
        controlId id;
        unsigned notification;
        bool handled;
        const char* ran;
    } rows[] = {
        {controlId::ask, clicked, true, "ask "},
        // A command that names no notification takes every one, as the button's case did.
        {controlId::ask, focusLost, true, "ask "},
        {controlId::trayExit, clicked, true, "exit "},
        {controlId::history, selectionChanged, true, "history "},
        {controlId::history, focusLost, false, ""},
        {controlId::history, clicked, false, ""},
        {controlId::cancel, clicked, false, ""},
        {controlId::none, clicked, false, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.id));
        window w;
        EXPECT_EQ(table.dispatch(w, r.id, r.notification), r.handled);
        EXPECT_EQ(w.ran, r.ran);
    }
}

TEST(CommandTableDeathTest, TwoCommandsForOneIdEndTheProgramNamingIt) {
    auto make = [] {
        const commandTable<window> table{
            {controlId::ask, [](window& w) { w.ran += "ask "; }},
            {controlId::ask, [](window& w) { w.ran += "again "; }},
        };
    };
    EXPECT_EXIT(make(), ::testing::ExitedWithCode(1), "fatal: two commands for id 1024");
}

}  // namespace
}  // namespace korvane
