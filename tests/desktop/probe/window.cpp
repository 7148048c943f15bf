/*
 * Finds windows by class or control id and exchanges messages with them under a time limit.
 * Enumeration callbacks gather their results through the LPARAM pointer. Functions that need a
 * window, and send itself, end the process through fail, whereas find_top returns null and leaves
 * the decision to its caller.
 */
#include "window.h"

#include "util.h"

namespace probe {

namespace {

struct TopSearch {
    std::wstring cls;
    DWORD pid = 0;  // 0: any process's
    HWND visible = nullptr;
    HWND any = nullptr;
};

BOOL CALLBACK match_top(HWND hwnd, LPARAM lp) {
    auto* s = reinterpret_cast<TopSearch*>(lp);
    if (class_of(hwnd) != s->cls) return TRUE;
    if (s->pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(hwnd, &pid);
        if (pid != s->pid) return TRUE;
    }
    // The first match is kept as a fallback while the search goes on for a visible one.
    if (!s->any) s->any = hwnd;
    if (IsWindowVisible(hwnd)) {
        s->visible = hwnd;
        // Stops EnumWindows, which then returns FALSE too, so that result does not tell success
        // from failure.
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK collect(HWND hwnd, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(hwnd);
    return TRUE;
}

}  // namespace

HWND find_top(const std::wstring& cls) {
    TopSearch s{cls};
    // Two instances of one program have windows of the same classes.
    if (auto at = cls.rfind(L'@'); at != std::wstring::npos) {
        // "Foo@12" searches for class "Foo" in process 12. The last @ splits the text, so a class
        // name that itself contains @ still works if a PID follows.
        s.cls = cls.substr(0, at);
        s.pid = static_cast<DWORD>(number(std::wstring_view(cls).substr(at + 1), "PID"));
    }
    EnumWindows(match_top, reinterpret_cast<LPARAM>(&s));
    return s.visible ? s.visible : s.any;
}

HWND top_or_fail(const std::wstring& cls) {
    HWND hwnd = find_top(cls);
    if (!hwnd) fail("no top-level window of class '" + narrow(cls) + "'");
    return hwnd;
}

std::vector<HWND> descendants(HWND parent) {
    std::vector<HWND> all;
    EnumChildWindows(parent, collect, reinterpret_cast<LPARAM>(&all));
    return all;
}

HWND control_or_fail(HWND top, int id, const std::wstring& cls) {
    // GetDlgItem sees direct children only; controls nested deeper are found by the walk below.
    if (HWND direct = GetDlgItem(top, id)) return direct;
    for (HWND hwnd : descendants(top))
        if (GetDlgCtrlID(hwnd) == id) return hwnd;
    fail("window '" + narrow(cls) + "' has no control with id " + std::to_string(id));
}

LRESULT send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, UINT timeout_ms) {
    DWORD_PTR result = 0;
    // Cleared so that an error of 0 after a failed call means no reason was given, which is
    // reported like a timeout.
    SetLastError(0);
    if (!SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_ABORTIFHUNG, timeout_ms, &result)) {
        DWORD err = GetLastError();
        if (err == ERROR_TIMEOUT || err == 0)
            fail("message " + hex(msg) + " got no answer within " + std::to_string(timeout_ms) +
                 " ms (busy or in a modal loop?)");
        fail("message could not be sent (error " + std::to_string(err) + "): the window is gone?");
    }
    return static_cast<LRESULT>(result);
}

// The text may change between asking its length and reading it: a read that
// fills the buffer may have been cut, so it is read again with more room.
std::wstring text_of(HWND hwnd) {
    std::wstring text;
    for (int attempt = 0; attempt < 20; ++attempt) {
        auto length = send(hwnd, WM_GETTEXTLENGTH, 0, 0);
        // One extra character is for the terminator and one shows that nothing was cut: for length
        // 5 the buffer is 7, so an answer of 5 is whole, while 6 fills it and causes another read.
        text.assign(static_cast<size_t>(length) + 2, L'\0');
        auto got = send(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
        const bool whole = static_cast<size_t>(got) + 1 < text.size();
        text.resize(static_cast<size_t>(got));
        if (whole) break;
    }
    return text;
}

bool poll(unsigned timeout_ms, const std::function<bool()>& done) {
    ULONGLONG deadline = GetTickCount64() + timeout_ms;
    for (;;) {
        // Tested before the deadline, so done runs at least once even with a timeout of 0.
        if (done()) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(50);
    }
}

}  // namespace probe
