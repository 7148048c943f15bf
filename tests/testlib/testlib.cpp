/*
 * Supplies the tests with temporary folders, whole-file reads and writes, and paths that also hold
 * under Wine.
 */
#include "testlib/testlib.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace korvane::test {

TempDir::TempDir() {
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto candidate = fs::temp_directory_path() / ("korvane-test-" + std::to_string(rd()));
        std::error_code ec;
        // False when the name is already taken, so a folder left by another run is never adopted;
        // another random name is tried instead.
        if (fs::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code keeps a failed removal from throwing out of the destructor.
    fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty text, which processes() relies on for /proc.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Creates missing parent folders and replaces any earlier content; binary mode keeps line ends as
// given.
void writeFile(const fs::path& p, std::string_view content) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

fs::path sourcePath(std::string_view relative) {
#ifdef _WIN32
    // Under Wine the Unix root is drive Z:.
    std::string root = std::string("Z:") + KORVANE_SOURCE_DIR;
#else
    std::string root = KORVANE_SOURCE_DIR;
#endif
    return fs::path(root) / fs::path(std::string(relative));
}

}  // namespace korvane::test

namespace korvane::test {

std::string hostPath(std::string_view unixPath) {
#ifdef _WIN32
    // "/tmp/a" becomes "Z:\tmp\a".
    std::string p = "Z:" + std::string(unixPath);
    for (auto& c : p)
        if (c == '/') c = '\\';
    return p;
#else
    return std::string(unixPath);
#endif
}

}  // namespace korvane::test
