// korvane: use the coding agents of your home PC from anywhere.
//
// The composition root: the one place that sees both the application and the
// desktop face, and hands the one to the other.
//
// The process's `state` is made once by runMain and never destroyed: it lives
// until the process ends. Destroying it would wait for a provider loop that
// may be in the middle of a ten-minute job; ending the process instead ends
// that job's tool with it (process group, job object), and nothing is saved
// on the way out. The joining destructor is for the tests and any embedder
// that ends a state while the process goes on.
#include <string>
#include <vector>

#include "program/entry.hpp"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <cstdio>

#include "desktop/gui_windows.hpp"
#include "platform/utf16_windows.hpp"

int main() {
    // What the program prints is UTF-8 text with line feeds, as on every
    // other system: no CR LF translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The narrow argv is in the ANSI code page; take the UTF-16 command line.
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(korvane::platform::narrow(wargv[i]));
    LocalFree(wargv);
    return korvane::runMain(args, korvane::runGUI);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return korvane::runMain(args);
}
#endif
