// Reading the report of the argv-dumping fixture program (Windows tests).
#pragma once

#include <string>
#include <vector>

#include "testlib/testlib.hpp"

namespace korvane::test {

struct ArgvReport {
    std::string line;               // the raw command line it got
    std::vector<std::string> crt;   // its arguments as the C runtime split them
    std::vector<std::string> shell; // as CommandLineToArgvW split them
    std::string other;              // any line that is not part of the report
};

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
