// Where every control of the compact window goes at a DPI. The window keeps
// one size: the layout is its client area in units, scaled. Portable, so that
// the arithmetic is tested natively.
#pragma once

#include <utility>
#include <vector>

#include "desktop/control_ids.hpp"
#include "desktop/dpi_scale.hpp"

namespace korvane {

// The compact window's client size in units. Wide enough for the status line
// of a PC that is not enrolled on one line, in Segoe UI and in the font Wine
// stands in for it.
inline constexpr extent compactClientUnits{340, 428};

// The icon's side, in units.
inline constexpr int compactIconUnits = 36;

std::vector<std::pair<controlId, place>> layoutCompact(int dpi);

}  // namespace korvane
