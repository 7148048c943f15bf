// Where every control of the details window goes for a given client size and
// DPI. Along the top run the status lines, the enrolment form and the
// provider's row; below them the request history, the trust section and the
// log take the left column, the conversations and the ask form the right one.
// What the window gains in height goes to the thread and the log, in width to
// the right column. Portable, so that the arithmetic is tested natively.
#pragma once

#include <utility>
#include <vector>

#include "desktop/control_ids.hpp"
#include "desktop/dpi_scale.hpp"

namespace korvane {

// What the right column shows below its buttons: the conversations with the
// shown one's thread, or, while requests of the agent wait, the approval card
// in their place.
enum class detailsPane { conversations, approval };

// While an invite's link is shown, its QR code and the link stand in the left
// column where the request history was, under the invite.
enum class inviteCode { hidden, shown };

// The QR code's side, in units: room for a 113-module symbol with its quiet
// zone (a whole link) at one pixel a module at 96 DPI and two from 144 DPI.
inline constexpr int inviteCodeUnits = 160;

struct detailsLayout {
    std::vector<std::pair<controlId, place>> byControl;  // every control, hidden ones too
    std::vector<controlId> hidden;                       // the controls of the other pane

    // The place of a control the layout has; a programming error otherwise.
    place of(controlId id) const;
    bool shows(controlId id) const;
};

// The client size, in units, the window opens with, and below which it is laid
// out as if it had that much (what does not fit is cut off at the edges). With
// its frame it fits a 1366x768 screen at 96 DPI above the task bar.
inline constexpr extent detailsClientUnits{1240, 650};

// A drop-down list's height with its list open, in units.
inline constexpr int droppedListUnits = 120;

// Where a square code of `modules` a side (quiet zone included) is drawn in a
// box of width × height pixels: whole pixels a module, so that every module
// is as crisp as the next, the largest that fits (one at the least), centred.
struct codeFit {
    int module = 1;  // pixels a module
    int x = 0, y = 0;
    int side = 0;  // pixels
};
codeFit fitCode(int width, int height, int modules);

// Places in the pixels of a client area of that many pixels at dpi.
detailsLayout layoutDetails(int clientWidth, int clientHeight, int dpi, detailsPane pane = detailsPane::conversations,
                            inviteCode code = inviteCode::hidden);

}  // namespace korvane
