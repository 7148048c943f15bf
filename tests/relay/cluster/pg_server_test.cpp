// The test's PostgreSQL server starts from a process that has many
// descriptors open already, as a bench with hundreds of devices' connections
// has: the server must not inherit them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

}  // namespace
}  // namespace korvane::test
