// Output, failure and argument helpers shared by the probe's commands.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "platform/utf16_windows.hpp"

namespace probe {

using korvane::platform::narrow;  // UTF-16 to UTF-8

// Prints one line of UTF-8 on stdout.
void print(std::string_view line);
void print(std::wstring_view line);

// Reports on stderr and ends the probe with exit code 1.
[[noreturn]] void fail(std::string_view message);

// Decimal, or hexadecimal after 0x; a leading minus sign is allowed.
long long number(std::wstring_view text, std::string_view what);

std::string rect_text(const RECT& r);

std::string hex(unsigned long long value);

std::wstring class_of(HWND hwnd);

}  // namespace probe
