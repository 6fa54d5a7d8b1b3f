// An exclusive, non-waiting lock on a whole file, held for as long as its handle lives.
#pragma once

#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/result.hpp"

namespace platform {

// Why a lock could not be had. `held_elsewhere` is the one case that means "another process (or
// another handle of this one) holds it"; every other failure is `failed`.
struct LockError {
    enum class Kind { held_elsewhere, failed };
    Kind kind = Kind::failed;
    std::error_code code;
};

// The open lock file. Closing it (destruction, release, or the end of the process in any way)
// releases the lock, so a crashed holder leaves no stale lock behind. The handle is not passed on
// to child processes, so a program started while it is held cannot keep it alive.
class FileLock {
  public:
    FileLock() = default;
    explicit FileLock(int fd) : fd_(fd) {}
    ~FileLock() { release(); }
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return fd_ >= 0; }
    void release();

  private:
    int fd_ = -1;
};

// Opens (creating when missing, never truncating) the file and takes an exclusive lock over all
// of it without waiting. The file's content is neither read nor written. Only a regular file is
// opened, and without waiting for a FIFO's reader: anything else is a `failed` lock.
core::Result<FileLock, LockError> try_lock_file(const std::filesystem::path& path);

// As try_lock_file, but while another holder has it, tries again until `patience` has passed;
// then the failure is `held_elsewhere`.
core::Result<FileLock, LockError> lock_file_waiting(const std::filesystem::path& path,
                                                    std::chrono::milliseconds patience);

}  // namespace platform
