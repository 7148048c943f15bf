/*
 * Asks Windows for the running executable's path, doubling the buffer until it fits.
 */
#include <windows.h>

#include "platform/self_path.hpp"
#include "platform/utf16_windows.hpp"

namespace korvane::platform {

Result<std::string> selfPath() {
    // Paths may exceed MAX_PATH; grow until the name fits.
    std::wstring buf(MAX_PATH, L'\0');
    // Six tries take the buffer from 260 characters to 8320.
    for (int i = 0; i < 6; ++i) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return fail("cannot read the program's path (error " + std::to_string(GetLastError()) + ")");
        // A cut name returns the full buffer size, so only a smaller n is a whole path.
        if (n < buf.size()) {
            buf.resize(n);
            return narrow(buf);
        }
        buf.resize(buf.size() * 2);
    }
    return fail("the program's path is too long");
}

}  // namespace korvane::platform
