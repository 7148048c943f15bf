/*
 * Fetches a text answer from inside another process: it creates a shared mapping, sets a hook on
 * the window's thread, sends the message the hook waits for, then reads what was written. The
 * mapping has to exist before the message goes out, since the hook opens it by a name that ends in
 * the message's wParam, this process's id.
 */
#include "hook_call.h"

#include "hook_shared.h"
#include "util.h"
#include "window.h"

namespace probe {

namespace {

std::wstring beside_probe(const wchar_t* file) {
    wchar_t path[MAX_PATH] = {};
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L"\\/") + 1) + file;
}

}  // namespace

std::wstring hook_call(HWND window, const wchar_t* message, const char* what) {
    std::wstring dll_path = beside_probe(kHookDll);
    HMODULE dll = LoadLibraryW(dll_path.c_str());
    if (!dll) fail("cannot load " + narrow(dll_path) + ": " + what + " can only be read inside its process");
    auto proc = reinterpret_cast<HOOKPROC>(reinterpret_cast<void*>(GetProcAddress(dll, kHookProc)));
    if (!proc) fail(narrow(dll_path) + " lacks " + kHookProc);

    std::wstring name = kMappingPrefix + std::to_wstring(GetCurrentProcessId());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kMappingBytes, name.c_str());
    if (!mapping) fail("cannot create the file mapping for the hook");
    auto* view = static_cast<const wchar_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kMappingBytes));
    if (!view) fail("cannot map the file mapping for the hook");

    DWORD thread = GetWindowThreadProcessId(window, nullptr);
    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, proc, dll, thread);
    if (!hook) fail("SetWindowsHookEx on the window's thread failed (error " + std::to_string(GetLastError()) + ")");
    // This has to be a sent message, as a WH_CALLWNDPROC hook does not see posted ones.
    send(window, RegisterWindowMessageW(message), GetCurrentProcessId(), 0);
    UnhookWindowsHookEx(hook);

    // A new mapping starts as zeros, so a flag that is still 0 means nothing was written; the
    // answer is copied out before the view is unmapped.
    const wchar_t flag = view[0];
    std::wstring answer(view + 1);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
    if (flag == L'\0') fail(std::string("the hook did not run in the process of ") + what);
    if (flag == L'!') fail(std::string("the hook could not read ") + what + ": " + narrow(answer));
    return answer;
}

}  // namespace probe
