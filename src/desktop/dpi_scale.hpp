// The windows' layouts are written in units that are pixels at 96 DPI; these
// turn them into pixels at a monitor's DPI. Portable, so that the arithmetic
// is tested natively.
#pragma once

namespace korvane {

// A rectangle in a window's client area, or a top-level window's on the screen.
struct place {
    int x = 0, y = 0, width = 0, height = 0;
};

struct extent {
    int width = 0, height = 0;
};

inline constexpr int baseDpi = 96;

// Units to pixels at dpi, rounded to the nearest pixel.
int scaledPx(int units, int dpi);
// Pixels at dpi to whole units, rounded down: a layout for that many units fits the pixels.
int unitsOf(int px, int dpi);
// The edges are scaled, not the sizes: places that touch in units touch in
// pixels, and places apart in units never overlap.
place scaledPlace(const place& units, int dpi);

// The DPI to draw a window at whose client area is `natural` units: the
// monitor's, or less where the window would not fit the `room` (in pixels)
// that the monitor's work area leaves its client area; never below 96, where
// the window is as large as it ever was.
int fittingDpi(int monitorDpi, extent natural, extent room);

}  // namespace korvane
