// Small helpers shared by the test programs: throw-away folders and files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvane::test {

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const {
        return path_ / std::filesystem::path(std::u8string(name.begin(), name.end()));
    }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, std::string_view content);

// A path inside the repository's source tree (works under Wine too).
std::filesystem::path sourcePath(std::string_view relative);

}  // namespace korvane::test

namespace korvane::test {

// Sets (or with nullptr removes) an environment variable for the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const char* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

void setEnv(const std::string& name, const char* value);

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();

}  // namespace korvane::test

namespace korvane::test {

// A path of the build machine as this test program sees it (drive Z: under Wine).
std::string hostPath(std::string_view unixPath);

}  // namespace korvane::test

#ifndef _WIN32
namespace korvane::test {

// True once `pid` is gone or only waits to be reaped (a zombie); waits up to 5 s.
bool processGone(int pid);

// A real filesystem of 64 KiB (tmpfs) mounted at `at` for the scope, for
// tests of a full disk. Mounting needs root: mounted() says whether it worked.
class smallFilesystem {
public:
    explicit smallFilesystem(const std::filesystem::path& at);
    ~smallFilesystem();
    smallFilesystem(const smallFilesystem&) = delete;
    smallFilesystem& operator=(const smallFilesystem&) = delete;
    bool mounted() const { return mounted_; }
    // Writes a file "filler" until the filesystem refuses another byte.
    void fill();
    void makeRoom();

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};

}  // namespace korvane::test
#endif
