// How the browser is sent to the page without showing its secret: every user
// of the machine can read a process's command line (/proc on Linux), so the
// browser is opened on a file of the user's own that forwards it to the page
// address, and the token rides in that address's fragment, which a browser
// never sends to any server.
#pragma once

#include <string>

#include "base/result.hpp"

namespace korvane {

// The page address of this start: "http://127.0.0.1:17877/#token=…".
std::string pageAddress(const std::string& addr, const std::string& token);

// A small HTML document that sends the browser on to `url` at once.
std::string forwardPage(const std::string& url);

// Writes the forwarding file for the page at `addr` into the user's private
// folder (owner-only) and opens the browser on it. Returns the file's path.
Result<std::string> openPageInBrowser(const std::string& addr, const std::string& token);

}  // namespace korvane
