/*
 * Holds the compact window's fixed table of places in unscaled units and scales each one to the
 * given DPI.
 */
#include "desktop/compact_layout.hpp"

namespace korvane {

std::vector<std::pair<controlId, place>> layoutCompact(int dpi) {
    constexpr int margin = 16;
    constexpr int width = compactClientUnits.width - 2 * margin;
    // The title and tagline start right of the icon: 16 + 36 + 8 = 60, which leaves them 340 - 16
    // - 60 = 264 units of width.
    constexpr int textX = margin + compactIconUnits + 8;
    using enum controlId;
    // Lines whose text is as long as the user's data wrap onto a second line before they are cut.
    const std::pair<controlId, place> units[] = {
        {icon, {margin, 14, compactIconUnits, compactIconUnits}},
        {title, {textX, 14, compactClientUnits.width - margin - textX, 30}},
        {tagline, {textX, 44, compactClientUnits.width - margin - textX, 20}},
        {compactStatus, {margin, 72, width, 36}},
        {meshAgents, {margin, 110, width, 36}},
        {homePresence, {margin, 148, width, 20}},
        {approvalsWaiting, {margin, 170, width, 20}},
        {counters, {margin, 196, width, 104}},
        {lastRequest, {margin, 304, width, 40}},
        {connect, {margin, 348, width, 34}},
        {openDetails, {margin, 388, width, 30}},
    };
    std::vector<std::pair<controlId, place>> placed;
    // The rows end at 388 + 30 = 418 of 428 units, so a taller row needs a taller client area.
    for (const auto& [id, p] : units) placed.emplace_back(id, scaledPlace(p, dpi));
    return placed;
}

}  // namespace korvane
