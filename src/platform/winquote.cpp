#include "platform/winquote.hpp"

namespace korvane::platform {

namespace {

bool needsQuotes(std::string_view arg) {
    return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

std::string quoteWindowsArg(std::string_view arg) {
    if (!needsQuotes(arg)) return std::string(arg);
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // 2n+1 backslashes before a quote give n backslashes and a literal quote.
            out.append(backslashes * 2 + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote would otherwise escape it.
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

std::string buildWindowsCommandLine(std::string_view program, const std::vector<std::string>& args) {
    // Argument zero is split at the first space or tab, or at the closing quote
    // when it starts with one; backslashes mean nothing there.
    std::string line;
    if (program.empty() || program.find_first_of(" \t") != std::string_view::npos) {
        line = "\"" + std::string(program) + "\"";
    } else {
        line = std::string(program);
    }
    for (const auto& a : args) {
        line += ' ';
        line += quoteWindowsArg(a);
    }
    return line;
}

// How a batch script's arguments survive cmd.exe.
//
// cmd.exe reads `cmd.exe /e:ON /v:OFF /d /c "<line>"` in stages, and every
// stage can be turned against us by an argument's text:
//
//  1. /c with a line that starts with a quote: cmd strips the first and the
//     last quote and runs what is between, so the outer pair is ours alone.
//  2. Percent expansion runs over the whole line, inside quotes too, and no
//     escape character exists for it in this mode. Each % of an argument is
//     written as %%cd:~,% instead: the first % cannot pair with anything
//     (an empty name between two percent signs is left alone), and the rest,
//     %cd:~,%, is a substring of the CD variable of empty length, which
//     expands to nothing. What reaches the script is the lone %, and no two
//     of our percent signs can ever enclose a variable name.
//     (/e:ON keeps the substring syntax available.)
//  3. & | < > ( ) ^ are operators only outside double quotes. Every argument
//     is quoted, and a " inside an argument is written as "" so the quote
//     state toggles twice and is back inside the quotes with nothing in
//     between; cmd never sees an unquoted character of ours.
//  4. /v:OFF turns delayed expansion off, so !name! stays as written; /d
//     skips the AutoRun commands of the registry.
//  5. The script passes %* on with the same text, which the C runtime of the
//     tool splits again: inside quotes "" is a literal quote, and backslashes
//     are doubled where they precede a quote (ours, or the closing one) so
//     they stay backslashes.
//
// A carriage return or line feed ends the command in cmd.exe whatever the
// quoting, so such an argument cannot be carried and is refused.
Result<std::string> buildBatchCommandLine(std::string_view script, const std::vector<std::string>& args) {
    if (script.find('"') != std::string_view::npos || script.empty() || script.back() == '\\' ||
        script.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return fail("cannot run the script " + std::string(script) +
                    " through cmd.exe: its path holds a quote or a line break, or ends in a backslash");
    }
    auto escapePercent = [](std::string& out, char c) {
        if (c == '%') {
            out += "%%cd:~,%";
        } else {
            out += c;
        }
    };

    std::string line = "cmd.exe /e:ON /v:OFF /d /c \"\"";
    for (char c : script) escapePercent(line, c);
    line += '"';

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.find_first_of("\r\n") != std::string::npos) {
            return fail("argument " + std::to_string(i + 1) +
                        " holds a line break, which cannot be passed to a script through cmd.exe");
        }
        if (arg.find('\0') != std::string::npos) {
            return fail("argument " + std::to_string(i + 1) + " holds a NUL character");
        }
        line += " \"";
        size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            line.append(c == '"' ? backslashes * 2 : backslashes, '\\');
            backslashes = 0;
            if (c == '"') {
                line += "\"\"";
            } else {
                escapePercent(line, c);
            }
        }
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    line += '"';
    return line;
}

}  // namespace korvane::platform
