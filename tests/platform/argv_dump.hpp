// Reading the report of the argv-dumping fixture program (Windows tests).
#pragma once

#include <string>
#include <vector>

#include "testlib/testlib.hpp"

namespace korvane::test {

struct ArgvReport {
    std::string line;                // the raw command line it got
    std::vector<std::string> crt;    // its arguments as the C runtime split them
    std::vector<std::string> shell;  // as CommandLineToArgvW split them
    size_t inputSize = 0;            // what it read on standard input: its size,
    std::string inputHash;           // FNV-1a 64 in hex,
    std::string input;               // and the text when under 64 KiB
    std::string other;               // any line that is not part of the report
};

// The fixture's hash of a text, to compare inputs too long to echo.
inline std::string fnv1a64(const std::string& s) {
    unsigned long long h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    static const char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<size_t>(i)] = digits[h & 15];
    return out;
}

inline std::string unhex(const std::string& h) {
    std::string out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    return out;
}

inline ArgvReport parseArgvReport(const std::string& text) {
    ArgvReport r;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string l = text.substr(pos, end - pos);
        pos = end + 1;
        if (!l.empty() && l.back() == '\r') l.pop_back();
        auto sp = l.find(' ');
        std::string kind = l.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : unhex(l.substr(sp + 1));
        if (kind == "line") {
            r.line = value;
        } else if (kind == "crt") {
            r.crt.push_back(value);
        } else if (kind == "shell") {
            r.shell.push_back(value);
        } else if (kind == "stdin") {
            size_t a = l.find(' ', 6), b = a == std::string::npos ? a : l.find(' ', a + 1);
            r.inputSize = std::stoul(l.substr(6, a - 6));
            r.inputHash = l.substr(a + 1, b - a - 1);
            r.input = b == std::string::npos ? "" : unhex(l.substr(b + 1));
        } else {
            r.other += l + "\n";
        }
    }
    return r;
}

#ifdef KORVANE_ARGV_DUMP
// The fixture's path as this test program sees it.
inline std::string argvDumpPath() { return hostPath(KORVANE_ARGV_DUMP); }
#endif

}  // namespace korvane::test
