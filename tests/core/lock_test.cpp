#include "platform/lock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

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

// A FIFO or a folder where the lock file belongs is a failed lock, at once: opening a FIFO to
// write would otherwise wait for a reader for ever.
TEST(FileLock, AFifoOrFolderInItsPlaceFailsAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo.lock").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder.lock");
    for (const auto* name : {"fifo.lock", "folder.lock"}) {
        auto done =
            std::async(std::launch::async, [&] { return platform::try_lock_file(dir / name); });
        if (done.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            const int fd = ::open((dir / name).c_str(), O_RDONLY | O_NONBLOCK);  // let it go
            done.wait();
            ::close(fd);
            FAIL() << name << " held the lock's open";
        }
        auto lock = done.get();
        ASSERT_FALSE(lock) << name;
        EXPECT_EQ(lock.error().kind, platform::LockError::Kind::failed) << name;
    }
}

// Waiting for the lock takes it once the other holder lets go, and gives up after its patience.
TEST(FileLock, WaitingTakesItWhenTheOtherHolderLetsGo) {
    TempDir dir;
    const auto file = dir / "config.toml.lock";
    auto holder =
        platform::spawn({"/usr/bin/flock", {file.string(), "/bin/sleep", "0.4"}, {}, true});
    ASSERT_TRUE(holder);
    for (int i = 0; i < 200 && other_process_can_lock(file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto impatient = platform::lock_file_waiting(file, std::chrono::milliseconds(50));
    ASSERT_FALSE(impatient);
    EXPECT_EQ(impatient.error().kind, platform::LockError::Kind::held_elsewhere);
    auto patient = platform::lock_file_waiting(file, std::chrono::seconds(5));
    EXPECT_TRUE(patient);
    (void)holder->read_stderr(1024);
    EXPECT_TRUE(holder->wait());
}

}  // namespace
