// The dark look both windows and the tray share: brushes, fonts by DPI, the
// program's icon by size, the answers to the controls' colour requests, and
// the owner-drawn buttons. Window thread only. Brushes, fonts and icons are
// made on first use and kept for the run; a failed creation is retried next time.
#pragma once

#include <windows.h>

#include <map>
#include <utility>
#include <vector>

#include "desktop/controls_windows.hpp"
#include "desktop/dpi_scale.hpp"

namespace korvane {

class theme {
public:
    HBRUSH background();
    HFONT appFont(int dpi);
    HFONT titleFont(int dpi);
    // Sets each control's font for the DPI it is drawn at.
    void applyFonts(const windowControls& controls, const std::vector<std::pair<controlId, place>>& placed, int dpi);
    // WM_CTLCOLOREDIT, WM_CTLCOLORLISTBOX, WM_CTLCOLORSTATIC.
    HBRUSH controlColor(UINT msg, HDC dc);
    // WM_DRAWITEM of an owner-drawn button.
    LRESULT drawButton(LPARAM item);
    // A QR code's colours, whatever the theme: a reader wants dark on light.
    HBRUSH codeLight();
    HBRUSH codeDark();

    HICON icon();
    // The program's icon drawn for a side of `px` pixels.
    HICON iconSized(int px);

private:
    HBRUSH bg_ = nullptr, edit_ = nullptr, button_ = nullptr, accent_ = nullptr, border_ = nullptr;
    HBRUSH codeLight_ = nullptr, codeDark_ = nullptr;
    // As many as DPIs the windows were drawn at.
    std::map<int, HFONT> appFonts_, titleFonts_;
    HICON icon_ = nullptr;
    std::map<int, HICON> sizedIcons_;
};

// The system's dark styles for a top-level window and for a control.
void applyDarkWindow(HWND w);
void applyDarkControl(HWND w);

}  // namespace korvane
