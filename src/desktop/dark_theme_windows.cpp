// The dark look: palette, cached brushes, fonts and icons, the system's dark
// styles, the answers to the controls' colour requests, and the owner-drawn buttons.
#include "desktop/dark_theme_windows.hpp"

#include "desktop/win32_procs_windows.hpp"

namespace korvane {

using namespace win32;

namespace {

// A COLORREF holds blue, green and red from the high byte down: 0x17110D is red 13, green 17, blue
// 23.
constexpr COLORREF colorBg = 0x17110D;
constexpr COLORREF colorInput = 0x160F0A;
constexpr COLORREF colorText = 0xF3EDE6;
constexpr COLORREF colorButton = 0x3A2B21;
constexpr COLORREF colorAccent = 0xEED322;
constexpr COLORREF colorOnAccent = 0x2B2206;
constexpr COLORREF colorBorder = 0x48362B;
constexpr COLORREF colorDisabledText = 0xB8A493;

// Cell heights at 96 DPI.
constexpr int appFontUnits = 15;
constexpr int titleFontUnits = 21;

// The buttons that move the user on are drawn in the accent colour.
bool isPrimary(controlId id) {
    using enum controlId;
    return id == enrol || id == start || id == ask || id == connect || id == openDetails;
}

// The program's icon in korvane.rc.
constexpr WORD appIconResource = 1;

const wchar_t* const darkThemeName = L"DarkMode_Explorer";
// DWMWA_USE_IMMERSIVE_DARK_MODE, which the toolchain's dwmapi.h predates.
constexpr DWORD dwmwaUseImmersiveDarkMode = 20;

// The slot is a member passed by reference, so the brush made here stays in the theme. The colour
// counts only while the slot is empty, so a slot must be given the same colour at each call. The
// theme keeps ownership: whoever receives the brush must not delete it.
HBRUSH brushOf(HBRUSH& b, COLORREF c) {
    if (!b) b = pCreateSolidBrush(c);
    return b;
}

HFONT fontOf(std::map<int, HFONT>& fonts, int dpi, int heightUnits, int weight) {
    // A DPI not seen before gets a null entry, which is then filled. DPI alone is enough of a key
    // because each map serves one height and weight. The height passed on is positive, which
    // CreateFontW takes as a cell height; a negative one would mean character height.
    HFONT& f = fonts[dpi];
    if (!f) {
        f = pCreateFontW(scaledPx(heightUnits, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                         L"Segoe UI");
    }
    return f;
}

}  // namespace

HBRUSH theme::background() { return brushOf(bg_, colorBg); }
HBRUSH theme::codeLight() { return brushOf(codeLight_, RGB(255, 255, 255)); }
HBRUSH theme::codeDark() { return brushOf(codeDark_, RGB(0, 0, 0)); }
HFONT theme::appFont(int dpi) { return fontOf(appFonts_, dpi, appFontUnits, FW_NORMAL); }
HFONT theme::titleFont(int dpi) { return fontOf(titleFonts_, dpi, titleFontUnits, FW_BOLD); }

void theme::applyFonts(const windowControls& controls, const std::vector<std::pair<controlId, place>>& placed, int dpi) {
    for (const auto& [id, p] : placed) {
        HFONT font = id == controlId::title ? titleFont(dpi) : appFont(dpi);
        // The control uses the font without owning it, so the font must outlive the control. The
        // last 0 asks for no immediate redraw.
        sendMsg(controls[id], WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
}

void applyDarkWindow(HWND w) {
    BOOL dark = TRUE;
    pDwmSetWindowAttribute(w, dwmwaUseImmersiveDarkMode, &dark, sizeof dark);
    pSetWindowTheme(w, darkThemeName, nullptr);
}

void applyDarkControl(HWND w) { pSetWindowTheme(w, darkThemeName, nullptr); }

HBRUSH theme::controlColor(UINT msg, HDC dc) {
    if (msg == WM_CTLCOLOREDIT || msg == WM_CTLCOLORLISTBOX) {
        pSetTextColor(dc, colorText);
        // The edit control paints this colour behind its characters, so it must match the brush or
        // the text would stand in boxes of another shade.
        pSetBkColor(dc, colorInput);
        return brushOf(edit_, colorInput);
    }
    // Disabled and read-only edit controls ask with WM_CTLCOLORSTATIC too, so they take the
    // window's background here rather than the input colour.
    pSetTextColor(dc, colorText);
    pSetBkMode(dc, TRANSPARENT);
    return brushOf(bg_, colorBg);
}

LRESULT theme::drawButton(LPARAM item) {
    const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(item);
    if (di->CtlType != ODT_BUTTON) return 0;
    HBRUSH fill;
    COLORREF text;
    // Disabled is tested first, so a disabled primary button such as `start` loses its accent and
    // looks like the other disabled ones.
    if (di->itemState & ODS_DISABLED) {
        fill = brushOf(button_, colorButton);
        text = colorDisabledText;
    } else if (isPrimary(static_cast<controlId>(di->CtlID))) {
        fill = brushOf(accent_, colorAccent);
        text = colorOnAccent;
    } else {
        fill = brushOf(button_, colorButton);
        text = colorText;
    }
    RECT r = di->rcItem;
    pFillRect(di->hDC, &r, fill);
    pFrameRect(di->hDC, &r, brushOf(border_, colorBorder));
    pSetBkMode(di->hDC, TRANSPARENT);
    pSetTextColor(di->hDC, text);
    auto label = utf16(getText(di->hwndItem));
    // DT_VCENTER works only together with DT_SINGLELINE; -1 means the label is read up to its NUL.
    pDrawTextW(di->hDC, cstr(label), -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    return 1;
}

HICON theme::icon() {
    if (icon_) return icon_;
    // Whichever icon loads is kept, the stock one included, so later calls don't look for the
    // resource again.
    if (HICON h = pLoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(appIconResource))) return icon_ = h;
    return icon_ = pLoadIconW(nullptr, IDI_APPLICATION);
}

HICON theme::iconSized(int px) {
    HICON& sized = sizedIcons_[px];
    if (!sized)
        sized = static_cast<HICON>(pLoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(appIconResource), IMAGE_ICON,
                                               px, px, LR_DEFAULTCOLOR));
    // The fallback is not stored under `px`, so the next call for that size tries the resource
    // again.
    return sized ? sized : icon();
}

}  // namespace korvane
