// The home PC's nonce store on real files: read back after a restart, bounded,
// moved out of an older configuration, set aside when damaged, and refusing a
// job whose nonce a full disk would not take.
#include "app/home/nonce_store.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "app/trust/rules.hpp"
#include "base/base64.hpp"
#include "base/fspath.hpp"
#include "testlib/testlib.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'700'000'000;

std::string nonce(int i) { return base64Encode("nonce-" + std::to_string(i)); }

size_t lines(const fs::path& p) {
    std::ifstream in(p);
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

TEST(NonceStore, StaysBoundedAndRefusesWhatItDropped) {
    nonceStore s("");
    for (size_t i = 0; i < maxSeenNonces; i++)
        ASSERT_TRUE(s.record(nonce(int(i)), kNow - 100 + static_cast<int64_t>(i % 50), kNow));
    ASSERT_TRUE(s.record(nonce(-1), kNow, kNow));
    EXPECT_LE(s.size(), maxSeenNonces);
    EXPECT_EQ(s.floor(), kNow - 100);
    auto old = s.record(nonce(-2), kNow - 100, kNow);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error().kind(), errorKind::conflict);
    // Nonces older than the window go by themselves.
    const int64_t later = kNow + trustWindowSeconds + trustClockSkew + 200;
    ASSERT_TRUE(s.record(nonce(-3), later, later));
    EXPECT_EQ(s.size(), 1u);
}

TEST(NonceStore, ARestartReadsTheNoncesBackAndTheFileStaysBounded) {
    test::TempDir dir;
    const std::string path = fromPath(dir / "nonces.txt");
    {
        nonceStore s(path);
        s.open({}, 0, kNow);
        for (int i = 0; i < 3000; ++i) ASSERT_TRUE(s.record(nonce(i), kNow + i * 60, kNow + i * 60));
        // Compacted as it grows: the nonces out of the window leave the file.
        EXPECT_LT(lines(dir / "nonces.txt"), s.size() + 1100);
    }
    // A line cut short by a crash: that job never ran.
    { std::ofstream(dir / "nonces.txt", std::ios::app) << kNow << " half"; }
    nonceStore again(path);
    EXPECT_TRUE(again.open({}, 0, kNow + 2999 * 60).notes.empty());
    auto replay = again.record(nonce(2999), kNow + 2999 * 60, kNow + 2999 * 60);
    ASSERT_FALSE(replay);
    EXPECT_EQ(replay.error().kind(), errorKind::conflict);
    EXPECT_TRUE(again.record(nonce(5000), kNow + 2999 * 60, kNow + 2999 * 60));
    EXPECT_EQ(test::readFile(dir / "nonces.txt").find("half"), std::string::npos);
}

TEST(NonceStore, AnOlderConfigurationsNoncesMoveIntoTheFile) {
    test::TempDir dir;
    const std::string path = fromPath(dir / "nonces.txt");
    {
        nonceStore s(path);
        EXPECT_TRUE(s.open({{nonce(1), kNow - 10}}, kNow - 500, kNow).migrated);
    }
    nonceStore again(path);
    EXPECT_FALSE(again.open({}, 0, kNow).migrated);
    EXPECT_FALSE(again.record(nonce(1), kNow - 10, kNow));
    EXPECT_FALSE(again.record(nonce(2), kNow - 500, kNow));  // at the floor it kept
    EXPECT_TRUE(again.record(nonce(3), kNow - 499, kNow));
}

TEST(NonceStore, ADamagedFileIsSetAsideAndEveryEarlierJobRefused) {
    test::TempDir dir;
    test::writeFile(dir / "nonces.txt", std::to_string(kNow) + " " + nonce(1) + "\nnot a line\n");
    nonceStore s(fromPath(dir / "nonces.txt"));
    auto opened = s.open({}, 0, kNow);
    ASSERT_EQ(opened.notes.size(), 1u);
    EXPECT_NE(opened.notes[0].find("could not be read (a bad line); set aside as"), std::string::npos)
        << opened.notes[0];
    EXPECT_FALSE(s.record(nonce(2), kNow - 1, kNow));
    EXPECT_TRUE(s.record(nonce(3), kNow + 1, kNow + 1));
    bool aside = false;
    for (const auto& e : fs::directory_iterator(dir.path()))
        aside = aside || e.path().filename().string().starts_with("nonces.txt.broken-");
    EXPECT_TRUE(aside);
}

TEST(NonceStore, ANonceAFullDiskWillNotTakeIsNotKept) {
    test::TempDir dir;
    test::smallFilesystem disk(dir / "disk");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root; this run may not mount";
    const std::string path = fromPath(dir / "disk" / "nonces.txt");
    nonceStore s(path);
    s.open({}, 0, kNow);
    ASSERT_TRUE(s.record(nonce(0), kNow, kNow));
    disk.fill();
    // The file's last block still takes a few lines; then the disk refuses.
    int failed = -1;
    for (int i = 1; i < 1000 && failed < 0; ++i)
        if (auto r = s.record(nonce(i), kNow, kNow); !r) {
            failed = i;
            EXPECT_NE(r.error().kind(), errorKind::conflict);
            EXPECT_NE(r.error().message().find("the job's nonce could not be saved"), std::string::npos);
            EXPECT_NE(r.error().message().find("No space left on device"), std::string::npos) << r.error().message();
        }
    ASSERT_GT(failed, 0) << "the full filesystem took every line";
    EXPECT_FALSE(s.record(nonce(failed), kNow, kNow));  // still full
    // Not kept as run, so the same job may run once the disk has room again;
    // every nonce that was kept is there after a restart.
    disk.makeRoom();
    ASSERT_TRUE(s.record(nonce(failed), kNow, kNow));
    nonceStore after(path);
    EXPECT_TRUE(after.open({}, 0, kNow).notes.empty());
    for (int i = 0; i <= failed; ++i) EXPECT_FALSE(after.record(nonce(i), kNow, kNow)) << i;
}

}  // namespace
}  // namespace korvane
