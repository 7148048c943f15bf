// The process entry: picks the face (detect, browser, desktop), builds the one
// state record and hands it over. Returns the exit status.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvane {

class state;

// Runs a desktop face on the calling thread until the user ends it; with
// `hidden` its window starts hidden, the tray icon alone showing.
using desktopFace = int (*)(std::shared_ptr<state>, bool hidden);

// `args` are the arguments after the program name, in UTF-8. Without -web the
// desktop face runs when the build has one; otherwise the browser face serves.
int runMain(const std::vector<std::string>& args, desktopFace desktop = nullptr);

}  // namespace korvane
