#include "platform/lock.hpp"

#include <gtest/gtest.h>

#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::TempDir;

// Asks another process (util-linux flock, which uses the same kind of lock) whether it could
// take the lock right now.
bool other_process_can_lock(const std::filesystem::path& file) {
    auto probe = platform::spawn({"/usr/bin/flock", {"-n", file.string(), "/bin/true"}, {}, true});
    if (!probe) return false;
    (void)probe->read_stderr(1024);
    auto status = probe->wait();
    return status && status->success();
}

TEST(FileLock, HeldAgainstOtherProcessesUntilReleased) {
    TempDir dir;
    const auto file = dir / "wrenbell.lock";
    auto lock = platform::try_lock_file(file);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(other_process_can_lock(file));

    auto second = platform::try_lock_file(file);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, platform::LockError::Kind::held_elsewhere);

    lock->release();
    EXPECT_TRUE(other_process_can_lock(file));
    EXPECT_TRUE(platform::try_lock_file(file));
}

TEST(FileLock, ChildProcessesDoNotInheritIt) {
    TempDir dir;
    const auto file = dir / "wrenbell.lock";
    auto lock = platform::try_lock_file(file);
    ASSERT_TRUE(lock);
    // A long-lived child started while the lock is held, like the settings program.
    auto child = platform::spawn({"/bin/sleep", {"0.3"}, {}, false});
    ASSERT_TRUE(child);
    lock->release();
    EXPECT_TRUE(other_process_can_lock(file));
    ASSERT_TRUE(child->wait());
}

TEST(FileLock, OtherFailuresAreNotMistakenForAnotherHolder) {
    TempDir dir;
    auto lock = platform::try_lock_file(dir / "missing-folder" / "wrenbell.lock");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, platform::LockError::Kind::failed);
}

}  // namespace
