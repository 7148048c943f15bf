// UTF-8 inside the program, UTF-16 only at the Windows calls.
#pragma once

#include <string>
#include <string_view>

namespace korvane::platform {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

}  // namespace korvane::platform

namespace korvane::platform {

// An environment variable as UTF-8; "" when unset.
std::string getEnv(const wchar_t* name);

}  // namespace korvane::platform
