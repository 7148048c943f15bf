/*
 * Creates folders, narrows permissions and writes files through POSIX calls, turning errno into an
 * error that names the caller's path. A replacement depends on its order: fill a new temporary
 * file, sync it, close it, rename it, then sync the folder. An append writes straight into the
 * target.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "base/fspath.hpp"
#include "platform/atomic_file.hpp"
#include "platform/handle.hpp"

namespace korvane::platform {
namespace {

Error osError(const std::string& op, const std::string& path, int err) {
    return Error(op + " " + path + ": " + std::strerror(err));
}

}  // namespace

Status createFolderChain(const std::string& dir) {
    if (dir.empty()) return {};
    std::string partial;
    size_t pos = 0;
    while (pos <= dir.size()) {
        // Takes each prefix that ends before a slash, so parents come before children: "/a/b"
        // gives "" (skipped), "/a" and "/a/b".
        size_t next = dir.find('/', pos);
        if (next == std::string::npos) next = dir.size();
        partial = dir.substr(0, next);
        pos = next + 1;
        if (partial.empty()) continue;
        if (::mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) return fail(osError("mkdir", partial, errno));
    }
    // mkdir also answers EEXIST for a plain file, so this check is what proves the last part is a
    // folder.
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return fail(osError("stat", dir, errno));
    if (!S_ISDIR(st.st_mode)) return fail(osError("mkdir", dir, ENOTDIR));
    return {};
}

Status restrictToOwner(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail(osError("stat", path, errno));
    if (::chmod(path.c_str(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0) return fail(osError("chmod", path, errno));
    return {};
}

Status writeFileAtomic(const std::string& path, std::string_view data) {
    auto parent = fromPath(toPath(path).parent_path());
    std::string dir = parent.empty() ? "." : parent;
    std::random_device rd;
    std::string tmp;
    uniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd.valid(); ++attempt) {
        tmp = path + ".tmp-" + std::to_string(rd());
        // O_EXCL refuses a name that already exists, so no other file is overwritten; only that
        // refusal leads to another random name, 16 tries at most.
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd.valid() && errno != EEXIST) return fail(osError("open", path, errno));
    }
    if (!fd.valid()) return fail(osError("open", path, EEXIST));

    auto abandon = [&](const std::string& op, int err) {
        // `err` was passed by value, so the close and unlink here cannot change the error
        // reported.
        fd.reset();
        ::unlink(tmp.c_str());
        return fail(osError(op, path, err));
    };
    size_t off = 0;
    // write may take less than it is offered: if it takes 6 of 10 bytes, `off` becomes 6 and the
    // next call offers the last 4.
    while (off < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon("write", errno);
        }
        off += static_cast<size_t>(n);
    }
    // Must precede the rename, or a crash could leave `path` naming content that never reached the
    // disk.
    if (::fsync(fd.get()) != 0) return abandon("sync", errno);
    // Closed by hand: a failing close can mean the data never reached the disk.
    if (::close(fd.release()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(osError("close", path, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return fail(osError("rename", path, err));
    }
    // Make the rename itself durable.
    if (uniqueFd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.valid()) ::fsync(d.get());
    return {};
}

Status appendFileDurably(const std::string& path, std::string_view data) {
    // O_APPEND sends each write to the file's current end; bytes written before a failure stay
    // there.
    uniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(osError("open", path, errno));
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd.get(), data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(osError("write", path, errno));
        }
        off += static_cast<size_t>(n);
    }
    if (::fsync(fd.get()) != 0) return fail(osError("sync", path, errno));
    if (::close(fd.release()) != 0) return fail(osError("close", path, errno));
    return {};
}

}  // namespace korvane::platform
