/*
 * Gives a test a tiny disk of its own that it can fill up and free again.
 */
#include <sys/mount.h>

#include <fstream>

#include "testlib/testlib.hpp"

namespace korvane::test {

smallFilesystem::smallFilesystem(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at);
#ifdef __linux__
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
#endif
}

smallFilesystem::~smallFilesystem() {
#ifdef __linux__
    // A lazy unmount succeeds even while files on it are still open.
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
#endif
}

void smallFilesystem::fill() {
    std::ofstream out(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // At most 64 blocks of 4 KiB, 256 KiB, are tried, so the loop also ends where the mount
    // failed. Flushing each block makes a full disk show at once.
    for (int i = 0; i < 64 && out; ++i) {
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
        out.flush();
    }
}

void smallFilesystem::makeRoom() {
    std::error_code ec;
    std::filesystem::remove(at_ / "filler", ec);
}

}  // namespace korvane::test
