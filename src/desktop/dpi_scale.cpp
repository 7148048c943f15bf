/*
 * Integer arithmetic between layout units and pixels, widened before multiplying so that large
 * values do not overflow; fittingDpi steps down using scaledPx itself, so its answer agrees with
 * the rounding used for drawing.
 */
#include "desktop/dpi_scale.hpp"

namespace korvane {

int scaledPx(int units, int dpi) {
    const long long scaled = static_cast<long long>(units) * dpi;
    // Half away from zero, so that an edge left of the origin scales as its mirror image.
    return static_cast<int>(scaled >= 0 ? (scaled + baseDpi / 2) / baseDpi : -((-scaled + baseDpi / 2) / baseDpi));
}

int unitsOf(int px, int dpi) {
    if (dpi <= 0) return px;
    const long long units = static_cast<long long>(px) * baseDpi;
    // Rounded down below zero too: at 144 DPI, 100 pixels give 66 units and -100 give -67.
    return static_cast<int>(units >= 0 ? units / dpi : -((-units + dpi - 1) / dpi));
}

place scaledPlace(const place& u, int dpi) {
    const int left = scaledPx(u.x, dpi), top = scaledPx(u.y, dpi);
    return {left, top, scaledPx(u.x + u.width, dpi) - left, scaledPx(u.y + u.height, dpi) - top};
}

int fittingDpi(int monitorDpi, extent natural, extent room) {
    int dpi = monitorDpi;
    while (dpi > baseDpi && (scaledPx(natural.width, dpi) > room.width || scaledPx(natural.height, dpi) > room.height))
        --dpi;
    return dpi < baseDpi ? baseDpi : dpi;
}

}  // namespace korvane
