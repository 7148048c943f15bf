/*
 * Checks how command line arguments become options, and what the usage text shows. Each table row
 * is parsed into fresh options, then the outcome, the error text and, unless an error is expected,
 * the resulting values are compared. The usage test searches the text for fragments, so its layout
 * may change freely.
 */
#include <gtest/gtest.h>

#include "app/options.hpp"

namespace korvane {
namespace {

// The arguments come without the program name. The fields from web to config are the values
// expected after parsing; in a row that expects an error they are not compared.
struct optionCase {
    std::vector<std::string> args;
    parseOutcome::Kind kind;
    bool web;
    std::string addr;
    bool noOpen;
    std::string config;
    std::string error;
};

TEST(Options, ParsesLikeSingleDashFlags) {
    const std::string defAddr = "127.0.0.1:17877";
    // A switch takes a value only after "=", so in "-web detect" the word "detect" is the first
    // non-option and the "-addr" behind it is not read. "-addr" takes its value either way, and
    // fails when nothing follows it. One or two dashes are accepted, three are bad syntax, and a
    // lone "-" counts as a non-option. Help keeps what was set before it: "-web --help" leaves web
    // on.
    const std::vector<optionCase> cases = {
        {{}, parseOutcome::ok, false, defAddr, false, "d", ""},
        {{"-web"}, parseOutcome::ok, true, defAddr, false, "d", ""},
        {{"--web"}, parseOutcome::ok, true, defAddr, false, "d", ""},
        {{"-web=true", "-no-open=1"}, parseOutcome::ok, true, defAddr, true, "d", ""},
        {{"-web=false"}, parseOutcome::ok, false, defAddr, false, "d", ""},
        {{"-addr", "localhost:9"}, parseOutcome::ok, false, "localhost:9", false, "d", ""},
        {{"-addr=localhost:9"}, parseOutcome::ok, false, "localhost:9", false, "d", ""},
        {{"--config", "/x/y.json", "-web"}, parseOutcome::ok, true, defAddr, false, "/x/y.json", ""},
        {{"-config="}, parseOutcome::ok, false, defAddr, false, "", ""},
        // parsing stops at the first non-option, and at "--"
        {{"-web", "detect", "-addr", "0.0.0.0:1"}, parseOutcome::ok, true, defAddr, false, "d", ""},
        {{"--", "-web"}, parseOutcome::ok, false, defAddr, false, "d", ""},
        {{"-", "-web"}, parseOutcome::ok, false, defAddr, false, "d", ""},
        {{"-h"}, parseOutcome::help, false, defAddr, false, "d", ""},
        {{"-web", "--help"}, parseOutcome::help, true, defAddr, false, "d", ""},
        {{"-nope"}, parseOutcome::error, false, defAddr, false, "d", "flag provided but not defined: -nope"},
        {{"-addr"}, parseOutcome::error, false, defAddr, false, "d", "flag needs an argument: -addr"},
        {{"-web=yes"},
         parseOutcome::error,
         true,
         defAddr,
         false,
         "d",
         "invalid boolean value \"yes\" for -web: parse error"},
        {{"---web"}, parseOutcome::error, false, defAddr, false, "d", "bad flag syntax: ---web"},
        {{"-=x"}, parseOutcome::error, false, defAddr, false, "d", "bad flag syntax: -=x"},
    };
    for (const auto& c : cases) {
        options o;
        // A default that is not empty lets the "-config=" row show that an explicit empty value
        // replaces it.
        o.config = "d";
        auto r = parseOptions(c.args, o);
        // The row without arguments has no first element to read, so it gets a label of its own.
        std::string where = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.kind, c.kind) << where;
        EXPECT_EQ(r.message, c.error) << where;
        // The values left behind by a failed parse are not part of what is checked: "-web=yes"
        // lists web as true, but nothing compares it.
        if (c.kind == parseOutcome::error) continue;
        EXPECT_EQ(o.web, c.web) << where;
        EXPECT_EQ(o.addr, c.addr) << where;
        EXPECT_EQ(o.noOpen, c.noOpen) << where;
        EXPECT_EQ(o.config, c.config) << where;
    }
}

TEST(Options, UsageNamesEveryOptionWithDefaultAndHelp) {
    options d;
    d.config = "/home/u/.config/korvane/config.json";
    auto u = usageText(d);
    for (const char* s : {"-web", "serve the browser UI instead of the windowed app", "-addr",
                          "(default \"127.0.0.1:17877\")", "-no-open", "do not open the browser (-web mode)", "-config",
                          "(default \"/home/u/.config/korvane/config.json\")"})
        EXPECT_NE(u.find(s), std::string::npos) << s;
}


}  // namespace
}  // namespace korvane
