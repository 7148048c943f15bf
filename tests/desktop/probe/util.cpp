/*
 * Gives the probe's commands their output, their single way to fail, and text conversions. Bad
 * input to number ends the process through fail, so callers get back only parsed values.
 */
#include "util.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace probe {

void print(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // A reader on a pipe gets the line at once, not when the buffer fills.
    std::fflush(stdout);
}

void print(std::wstring_view line) { print(narrow(line)); }

void fail(std::string_view message) {
    std::fflush(stdout);
    std::fprintf(stderr, "korvane-probe: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::exit(1);
}

long long number(std::wstring_view text, std::string_view what) {
    std::wstring s(text);
    bool negative = !s.empty() && s[0] == L'-';
    // The sign goes first so that the prefix test sees the digits: "-0x10" becomes base 16 with
    // "10" and gives -16.
    std::wstring digits = negative ? s.substr(1) : s;
    int base = 10;
    // Base 0 would read a leading zero as octal, which nobody writing "010" means.
    if (digits.size() > 2 && digits[0] == L'0' && (digits[1] == L'x' || digits[1] == L'X')) {
        base = 16;
        digits = digits.substr(2);
    }
    if (digits.empty()) fail(std::string(what) + ": not a number: '" + narrow(text) + "'");
    wchar_t* end = nullptr;
    // wcstoull sets errno on overflow but never clears it.
    errno = 0;
    unsigned long long value = std::wcstoull(digits.c_str(), &end, base);
    // wcstoull accepts a sign of its own, so "--5" would otherwise pass with "-5" left as its
    // digits.
    if (*end != L'\0' || errno == ERANGE || digits[0] == L'-' || digits[0] == L'+')
        fail(std::string(what) + ": not a number: '" + narrow(text) + "'");
    return negative ? -static_cast<long long>(value) : static_cast<long long>(value);
}

std::string rect_text(const RECT& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right) + " " +
           std::to_string(r.bottom);
}

std::string hex(unsigned long long value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", value);
    return buf;
}

std::wstring class_of(HWND hwnd) {
    wchar_t name[256] = {};
    GetClassNameW(hwnd, name, 256);
    return name;
}

}  // namespace probe
