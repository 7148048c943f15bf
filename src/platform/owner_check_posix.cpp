/*
 * Passes a file when it and its folder belong to the effective user and carry no group or other
 * write bit. The folder is checked first, then the file, then, if the path is a link, the folder
 * of its target; the first failure is returned. Because stat follows links, checkOne judges what a
 * link leads to and not the link itself.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/fspath.hpp"
#include "platform/os_error.hpp"
#include "platform/owner_check.hpp"

namespace korvane::platform {
namespace {

std::string modeText(mode_t m) {
    char buf[8];
    // The mask leaves at most four octal digits, so the text fits the buffer: 0100664 prints as
    // "0664".
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
    return buf;
}

// Nothing to check when `path` does not exist.
Status checkOne(const std::string& path, const char* what) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return {};
        return fail("stat " + path + ": " + osErrorText(errno));
    }
    if (st.st_uid != ::geteuid())
        return fail(std::string(what) + " " + path + " belongs to another user (uid " + std::to_string(st.st_uid) +
                    ", not " + std::to_string(::geteuid()) + ")");
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return fail(std::string(what) + " " + path + " can be written by other users (mode " + modeText(st.st_mode) +
                    ")");
    return {};
}

}  // namespace

Status checkOwnedByUser(const std::string& file) {
    auto p = toPath(file);
    // A bare file name has an empty parent path, which stands for the current folder.
    auto folder = p.parent_path().empty() ? std::filesystem::path(".") : p.parent_path();
    if (auto ok = checkOne(fromPath(folder), "the folder"); !ok) return ok;
    if (auto ok = checkOne(file, "the file"); !ok) return ok;
    // A link leads elsewhere: the folder the file really is in counts too.
    std::error_code ec;
    if (std::filesystem::is_symlink(p, ec)) {
        auto real = std::filesystem::canonical(p, ec);
        if (!ec) return checkOne(fromPath(real.parent_path()), "the folder");
    }
    return {};
}

}  // namespace korvane::platform
