// Windows command lines as pure text, so the quoting is tested on every
// platform. A Windows program receives one command line and splits it itself;
// these functions build lines that split back into exactly the given
// arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane::platform {

// One argument quoted by the rules the C runtime and CommandLineToArgvW use
// to split a command line: left bare when it has no space, tab, line break or
// double quote and is not empty; otherwise in double quotes, with \" for a
// quote and backslashes doubled where they precede a quote.
std::string quoteWindowsArg(std::string_view arg);

// The command line for a program started directly: the program (quoted only
// when it holds a space or tab, as argument zero follows simpler rules) and
// each argument quoted as above, separated by single spaces.
std::string buildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args);

// The command line that runs a .cmd or .bat script through cmd.exe so that
// each argument reaches the script as one argument with its text unchanged
// (see the rule next to the implementation). Fails for an argument holding a
// carriage return or a line feed (cmd.exe ends the command there), for a NUL
// character, and for a script path holding a double quote or ending in a
// backslash.
Result<std::string> buildBatchCommandLine(std::string_view script, const std::vector<std::string>& args);

}  // namespace korvane::platform
