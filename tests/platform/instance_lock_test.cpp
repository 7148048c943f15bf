#include "platform/instance_lock.hpp"

#include <gtest/gtest.h>

#include "base/fspath.hpp"
#include "testlib/testlib.hpp"

namespace korvane::platform {
namespace {

// The lock is taken at once or refused at once, and free again when its holder goes.
TEST(InstanceLock, OneHolderAtATime) {
    test::TempDir dir;
    const std::string path = fromPath(dir / "config.json.lock");
    auto first = lockInstance(path);
    ASSERT_TRUE(first) << first.error().message();
    auto second = lockInstance(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(), "held by another process");
    first->reset();
    EXPECT_TRUE(lockInstance(path));
}

}  // namespace
}  // namespace korvane::platform
