#include "web/page_opener.hpp"

#include "base/hostport.hpp"
#include "platform/atomic_file.hpp"
#include "platform/system.hpp"

namespace korvane {

std::string pageAddress(const std::string& addr, const std::string& token) {
    return "http://" + addr + "/#token=" + token;
}

std::string forwardPage(const std::string& url) {
    // The address holds only characters of a URL-safe token and a loopback
    // host: nothing in it needs escaping in an attribute or a script string.
    return "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>korvane</title>\n"
           "<meta name=\"referrer\" content=\"no-referrer\">\n"
           "<meta http-equiv=\"refresh\" content=\"0;url=" +
           url +
           "\">\n"
           "<script>location.replace(\"" +
           url +
           "\");</script>\n"
           "</head><body><a href=\"" +
           url + "\">open korvane</a></body></html>\n";
}

Result<std::string> openPageInBrowser(const std::string& addr, const std::string& token) {
    auto dir = platform::privateRunFolder();
    if (!dir) return failWrap("no private folder for the page: %w", dir.error());
    auto hp = splitHostPort(addr);
    const std::string port = hp && !hp->port.empty() ? hp->port : "80";
#ifdef _WIN32
    const std::string file = *dir + "\\page-" + port + ".html";
#else
    const std::string file = *dir + "/page-" + port + ".html";
#endif
    // Written owner-only, then renamed into place: no moment where another
    // user could open it.
    if (auto ok = platform::writeFileAtomic(file, forwardPage(pageAddress(addr, token))); !ok)
        return failWrap("writing the page's forwarding file: %w", ok.error());
    platform::openBrowser(file);
    return file;
}

}  // namespace korvane
