// A text as a QR code's modules, for the faces to draw as they like: the
// invite link a phone scans.
#pragma once

#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace korvane {

struct qrMatrix {
    int size = 0;                        // modules a side, without the quiet zone
    std::vector<bool> dark;              // size × size, row by row
    static constexpr int quietZone = 4;  // light modules a reader needs around it

    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
};

// The smallest symbol that holds `text`'s bytes in 8-bit mode at error
// correction level M; fails for an empty text or one too long for any symbol.
Result<qrMatrix> qrEncode(std::string_view text);

}  // namespace korvane
