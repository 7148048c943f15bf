#include "platform/winquote.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane::platform {
namespace {

// How the C runtime of a Windows program (2008 and later, and the UCRT)
// splits its command line after argument zero: 2n backslashes before a quote
// give n backslashes and a quote that toggles quoting, 2n+1 give n and a
// literal quote, "" inside quotes is a literal quote.
std::vector<std::string> crtSplit(std::string_view line) {
    size_t i = 0;
    // argument zero
    if (i < line.size() && line[i] == '"') {
        i = line.find('"', 1);
        i = i == std::string_view::npos ? line.size() : i + 1;
    }
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;

    std::vector<std::string> args;
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size()) {
            size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                arg.append(n / 2, '\\');
                if (n % 2 == 1) {
                    arg += '"';
                    ++i;
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg.append(n, '\\');
            if (i >= line.size()) break;
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            arg += line[i++];
        }
        args.push_back(arg);
    }
    return args;
}

// What cmd.exe makes of `cmd.exe ... /c "<line>"` before the script sees
// %*: the outer quotes stripped, then percent expansion in which every
// variable is taken to be defined (so any variable reference an argument
// manages to form shows up as "<expanded>"), except the empty substring
// %cd:~,% which yields nothing. Fails the test when an operator character
// ends up outside double quotes, i.e. could act as a command separator,
// redirection or escape.
std::string cmdDelivers(const std::string& full) {
    const std::string prefix = "cmd.exe /e:ON /v:OFF /d /c \"";
    EXPECT_EQ(full.rfind(prefix, 0), 0u) << full;
    EXPECT_EQ(full.back(), '"');
    std::string line = full.substr(prefix.size(), full.size() - prefix.size() - 1);

    std::string expanded;
    for (size_t i = 0; i < line.size();) {
        if (line[i] != '%') {
            expanded += line[i++];
            continue;
        }
        size_t close = line.find('%', i + 1);
        if (close == std::string::npos || close == i + 1) {
            expanded += '%';
            ++i;
            continue;
        }
        std::string name = line.substr(i + 1, close - i - 1);
        if (name != "cd:~,") expanded += "<expanded>";
        i = close + 1;
    }

    bool quoted = false;
    for (char c : expanded) {
        if (c == '"') quoted = !quoted;
        if (!quoted && std::string_view("&|<>()^").find(c) != std::string_view::npos) {
            ADD_FAILURE() << "operator " << c << " outside quotes in " << expanded;
        }
    }
    EXPECT_FALSE(quoted) << "unbalanced quotes in " << expanded;
    return expanded;
}

TEST(WindowsQuoting, QuotesArgumentsExactly) {
    struct Case {
        std::string arg, want;
    } cases[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a\b)", R"(a\b)"},
        {R"(C:\work\)", R"(C:\work\)"},
        {R"(C:\my work\)", R"("C:\my work\\")"},
        {R"(a\"b)", R"("a\\\"b")"},
        {R"(a\\"b)", R"("a\\\\\"b")"},
        {"& | < > ^ %PATH%", R"("& | < > ^ %PATH%")"},
    };
    for (const auto& c : cases) EXPECT_EQ(quoteWindowsArg(c.arg), c.want) << c.arg;
}

TEST(WindowsQuoting, CommandLineSplitsBackIntoTheArguments) {
    std::vector<std::string> args = {
        "",   "x",  "two words", "say \"hi\" & echo x", "a\\\"b", "end\\", "C:\\dir with space\\", "\\\\server\\share",
        "\t", "\"", "\\\"\\",    "naïve ✓ 中文"};
    EXPECT_EQ(buildWindowsCommandLine(R"(C:\Program Files\tool.exe)", {"-p", "a b"}),
              R"("C:\Program Files\tool.exe" -p "a b")");
    EXPECT_EQ(buildWindowsCommandLine(R"(C:\tools\tool.exe)", {"--version"}), R"(C:\tools\tool.exe --version)");
    EXPECT_EQ(crtSplit(buildWindowsCommandLine(R"(C:\Program Files\tool.exe)", args)), args);
}

TEST(WindowsQuoting, BatchLinesExactly) {
    const std::string script = R"(C:\tools\claude.cmd)";
    struct Case {
        std::vector<std::string> args;
        std::string want;
    } cases[] = {
        {{}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd"")"},
        {{"-p", "hi", "--output-format", "json"},
         R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" "-p" "hi" "--output-format" "json"")"},
        {{R"("quoted" & echo pwned > pwned.txt)"},
         R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" """quoted"" & echo pwned > pwned.txt"")"},
        {{"%PATH%"}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" "%%cd:~,%PATH%%cd:~,%"")"},
        {{"100%"}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" "100%%cd:~,%"")"},
        {{""}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" """)"},
        {{R"(C:\work\)"}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" "C:\work\\"")"},
        {{R"(a\"b)"}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" "a\\""b"")"},
        {{"^!x!(|)<>"}, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\tools\claude.cmd" "^!x!(|)<>"")"},
    };
    for (const auto& c : cases) {
        auto line = buildBatchCommandLine(script, c.args);
        ASSERT_TRUE(line) << line.error().message();
        EXPECT_EQ(*line, c.want);
    }
    auto withPercent = buildBatchCommandLine(R"(C:\100%\x.bat)", {});
    ASSERT_TRUE(withPercent);
    EXPECT_EQ(*withPercent, R"(cmd.exe /e:ON /v:OFF /d /c ""C:\100%%cd:~,%\x.bat"")");
}

TEST(WindowsQuoting, HostileArgumentsReachTheScriptUnchanged) {
    // Each must come out of cmd.exe's reading and the tool's C runtime as the
    // same single argument, with no operator exposed and no variable formed.
    std::vector<std::string> corpus = {
        R"("quoted" & echo pwned > pwned.txt)",
        R"(a" & calc & ")",
        "| more",
        "< in > out 2>&1",
        "^^^",
        "(x) )",
        "%PATH%",
        "%1 %* %~dp0",
        "%%",
        "%cd:~,%",
        "50% off, 100%",
        "!x! !PATH!",
        R"(trailing\)",
        R"(trailing\\)",
        R"(C:\work dir\)",
        R"(\"\\"\)",
        "\t tabs \t",
        "",
        R"("")",
        R"(""")",
        std::string(3000, 'x') + " ünïcødé ✓ 中文 🙂",
    };
    const std::string script = R"(C:\Users\me\AppData\Roaming\npm\claude.cmd)";
    for (const auto& arg : corpus) {
        std::vector<std::string> args = {"-p", arg, "--add-dir", R"(C:\work\)"};
        auto line = buildBatchCommandLine(script, args);
        ASSERT_TRUE(line) << arg;
        std::string delivered = cmdDelivers(*line);
        EXPECT_EQ(delivered.find("<expanded>"), std::string::npos) << arg;
        EXPECT_EQ(crtSplit(delivered), args) << "for " << arg << "\nline " << *line;
    }
}

TEST(WindowsQuoting, BatchRefusesWhatCmdCannotCarry) {
    const std::string script = R"(C:\tools\claude.cmd)";
    for (const std::string& bad :
         {std::string("line\nbreak"), std::string("carriage\rreturn"), std::string("nul\0char", 8)}) {
        auto line = buildBatchCommandLine(script, {"-p", bad});
        ASSERT_FALSE(line) << bad;
        EXPECT_NE(line.error().message().find("argument 2"), std::string::npos) << line.error().message();
    }
    EXPECT_FALSE(buildBatchCommandLine(R"(C:\tools\odd".cmd)", {}));
    EXPECT_FALSE(buildBatchCommandLine(R"(C:\tools\)", {}));
    EXPECT_FALSE(buildBatchCommandLine("", {}));
}

}  // namespace
}  // namespace korvane::platform
