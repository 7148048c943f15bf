// The test's own PostgreSQL server: it starts from a process that has many
// descriptors open already, as a bench with hundreds of devices' connections
// has (the server must not inherit them), and it does not outlive a test
// program that is killed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "relay/cluster/skip_without_postgres.hpp"
#include "relay/socket_crowd.hpp"

namespace korvane::test {
namespace {

TEST(TestPostgres, StartsBesideManyOpenDescriptors) {
    SKIP_WITHOUT_POSTGRES();
    raiseFileLimit();
    // More than PostgreSQL's max_files_per_process (1000), none of them
    // marked close-on-exec, as a library's sockets may not be.
    std::vector<int> open;
    for (int i = 0; i < 1100; ++i) {
        int fd = ::open("/dev/null", O_RDONLY);
        ASSERT_GE(fd, 0);
        open.push_back(fd);
    }
    std::unique_ptr<pgServer> server;
    EXPECT_NO_THROW(server = std::make_unique<pgServer>());
    if (server) EXPECT_EQ(server->psql("postgres", "SELECT 1"), "1\n");
    for (int fd : open) ::close(fd);
}

// A test program ended by SIGKILL (ctest at its time limit) runs no
// destructor; its server and folder go all the same.
TEST(TestPostgres, GoesWithAProgramThatIsKilled) {
    SKIP_WITHOUT_POSTGRES();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        close(fds[0]);
        try {
            auto* server = new pgServer();  // never deleted: the program is killed
            std::string folder = server->url();
            (void)!write(fds[1], folder.data(), folder.size());
        } catch (...) {
        }
        close(fds[1]);
        pause();
        _exit(0);
    }
    close(fds[1]);
    std::string url;
    char buf[256];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) url.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    // Where that server keeps its data: the folder of the process that
    // listens on its port, found through its postmaster.pid.
    std::string root;
    pid_t postmaster = 0;
    for (auto& e : std::filesystem::directory_iterator("/tmp")) {
        std::ifstream pidFile(e.path() / "data" / "postmaster.pid");
        std::string pid, dir, start, port;
        if (std::getline(pidFile, pid) && std::getline(pidFile, dir) && std::getline(pidFile, start) &&
            std::getline(pidFile, port) && url.find(":" + port + "/") != std::string::npos) {
            root = e.path().string();
            postmaster = static_cast<pid_t>(std::stol(pid));
        }
    }
    kill(program, SIGKILL);
    waitpid(program, nullptr, 0);
    ASSERT_FALSE(url.empty()) << "the program's server did not start";
    ASSERT_FALSE(root.empty()) << "no folder holds the server at " << url;
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        gone = !std::filesystem::exists(root);
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(gone) << root << " is still there after its program was killed";
    EXPECT_NE(kill(postmaster, 0), 0) << "the server " << postmaster << " outlived its program";
}

}  // namespace
}  // namespace korvane::test
