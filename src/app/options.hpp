// The command line: single-dash options in the style users know from Go
// tools ("-addr 127.0.0.1:9000", "-addr=…", "--web", "-web=false").
#pragma once

#include <string>
#include <vector>

namespace korvane {

struct options {
    bool web = false;
    std::string addr = "127.0.0.1:17877";
    bool noOpen = false;
    bool tray = false;   // the desktop app starts hidden in the tray
    std::string config;  // defaults to defaultConfigPath()
};

struct parseOutcome {
    enum Kind { ok, help, error } kind = ok;
    std::string message;  // the parser's error for `error`
};

// Parses the arguments after the program name. Parsing stops at the first
// argument that is not an option (or after "--"); later arguments are ignored.
parseOutcome parseOptions(const std::vector<std::string>& args, options& out);

// Every option with its default and help text.
std::string usageText(const options& defaults);

}  // namespace korvane
