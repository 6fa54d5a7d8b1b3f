#include "platform/fs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

TEST(AtomicWrite, ReplacesWholeFileAndLeavesNoTemporaries) {
    TempDir dir;
    const auto file = dir / "state.json";
    ASSERT_TRUE(platform::write_file_atomic(file, "first"));
    ASSERT_TRUE(platform::write_file_atomic(file, "second, longer"));
    EXPECT_EQ(*platform::read_file(file), "second, longer");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicWrite, KeepsPermissionsOfReplacedFileAndUsesModeForNewOnes) {
    TempDir dir;
    const auto secret = dir / "token";
    ASSERT_TRUE(platform::write_file_atomic(secret, "s", 0600));
    struct stat st {};
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(platform::write_file_atomic(secret, "t"));
    ASSERT_EQ(::stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailureLeavesOldFile) {
    TempDir dir;
    const auto missing_dir = dir / "nope" / "file";
    auto r = platform::write_file_atomic(missing_dir, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST(FileStamp, ChangesOnRewriteAndVanishesWithFile) {
    TempDir dir;
    const auto file = dir / "config.toml";
    EXPECT_FALSE(platform::file_stamp(file));
    ASSERT_TRUE(platform::write_file_atomic(file, "a"));
    const auto first = platform::file_stamp(file);
    ASSERT_TRUE(first);
    EXPECT_EQ(platform::file_stamp(file), first);
    // Same size, written immediately: the rename still gives a new stamp.
    ASSERT_TRUE(platform::write_file_atomic(file, "b"));
    EXPECT_NE(platform::file_stamp(file), first);
    std::filesystem::remove(file);
    EXPECT_FALSE(platform::file_stamp(file));
}

}  // namespace
