/*
 * Finds notification icons by looking at the screen, since the task bar gives no window for each
 * one. The bar's client area is copied once into a pixel array, and slots are then tested against
 * that copy from the right end leftwards until one is blank. Because the pixels come from the
 * screen, whatever covers the bar is read as part of it.
 */
#include "tray.h"

#include "util.h"
#include "window.h"

namespace probe {

namespace {

constexpr int kBorder = 2;      // explorer's space around each icon in its slot
constexpr int kMostIcons = 64;  // more than any test shows

// What the screen shows over rect, as 0x00RRGGBB pixels row by row.
std::vector<DWORD> capture(const RECT& rect) {
    int w = rect.right - rect.left, h = rect.bottom - rect.top;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib) fail("cannot capture the task bar");
    HGDIOBJ old = SelectObject(mem, dib);
    BitBlt(mem, 0, 0, w, h, screen, rect.left, rect.top, SRCCOPY);
    // GDI may queue the BitBlt, and reading the section's memory directly does not wait for it.
    GdiFlush();
    std::vector<DWORD> pixels(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + w * h);
    SelectObject(mem, old);
    DeleteObject(dib);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    // The top byte of a 32-bit BI_RGB pixel carries no colour, so it is cleared before pixels are
    // compared.
    for (auto& p : pixels) p &= 0xFFFFFF;
    return pixels;
}

}  // namespace

std::vector<RECT> tray_icons() {
    HWND bar = find_top(L"Shell_TrayWnd");
    if (!bar || !IsWindowVisible(bar))
        fail("no task bar (Shell_TrayWnd): is explorer running with /desktop=shell,WxH?");
    RECT client;
    GetClientRect(bar, &client);
    MapWindowPoints(bar, nullptr, reinterpret_cast<POINT*>(&client), 2);
    int cx = GetSystemMetrics(SM_CXSMICON) + 2 * kBorder;
    int cy = GetSystemMetrics(SM_CYSMICON) + 2 * kBorder;
    int width = client.right - client.left;
    auto pixels = capture(client);
    // Takes screen coordinates, like the slots; the caller keeps them inside client.
    auto at = [&](int x, int y) { return pixels[static_cast<size_t>(y - client.top) * width + (x - client.left)]; };

    // A slot holds an icon when its inside differs from its border, which is bare task bar.
    std::vector<RECT> icons;
    for (int k = 0; k < kMostIcons; ++k) {
        // With 16-pixel small icons cx is 20, so on a bar ending at x = 800 slot 0 spans 780 to
        // 800 and slot 1 spans 760 to 780.
        RECT slot{client.right - cx * (k + 1), client.top + (client.bottom - client.top - cy) / 2, 0, 0};
        slot.right = slot.left + cx;
        slot.bottom = slot.top + cy;
        // Also keeps every at() call below inside the captured pixels.
        if (slot.left < client.left || slot.top < client.top || slot.bottom > client.bottom) break;
        DWORD bare = at(slot.left, slot.top);
        bool drawn = false;
        for (int y = slot.top + kBorder; y < slot.bottom - kBorder && !drawn; ++y)
            for (int x = slot.left + kBorder; x < slot.right - kBorder && !drawn; ++x) drawn = at(x, y) != bare;
        // Slots fill without gaps, so the first blank one ends the list.
        if (!drawn) break;
        icons.push_back(slot);
    }
    return icons;
}

}  // namespace probe
