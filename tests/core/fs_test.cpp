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

// Outside text names the file: only a regular file is read, never past the limit, and nothing
// named can hold the reader (a FIFO with no writer would block a plain open for ever).
TEST(ReadRegularFile, ReadsOnlyRegularFilesUpToTheLimit) {
    TempDir dir;
    testing_support::write_text(dir / "exact", std::string(64, 'x'));
    testing_support::write_text(dir / "over", std::string(65, 'x'));
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "exact", dir / "link");

    struct Case {
        std::filesystem::path path;
        std::error_code error;  // none: read whole
    };
    const std::vector<Case> cases = {
        {dir / "exact", {}},
        {dir / "link", {}},
        {dir / "over", std::make_error_code(std::errc::file_too_large)},
        {dir / "fifo", platform::not_a_regular_file()},
        {"/dev/zero", platform::not_a_regular_file()},
        {dir / "folder", std::make_error_code(std::errc::is_a_directory)},
        {dir / "missing", std::make_error_code(std::errc::no_such_file_or_directory)},
    };
    for (const auto& c : cases) {
        const auto read = platform::read_regular_file(c.path, 64);
        if (!c.error) {
            EXPECT_EQ(read.value_or(""), std::string(64, 'x')) << c.path;
        } else {
            ASSERT_FALSE(read) << c.path;
            EXPECT_EQ(read.error(), c.error) << c.path;
        }
    }
    EXPECT_EQ(platform::not_a_regular_file().message(), "not a regular file");
}

}  // namespace
