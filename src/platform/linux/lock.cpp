#include "platform/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/fs.hpp"

namespace platform {

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void FileLock::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

core::Result<FileLock, LockError> try_lock_file(const std::filesystem::path& path) {
    // O_CLOEXEC matters: flock belongs to the open file description, and a child that inherited
    // the descriptor would keep the lock after this process ended. O_NONBLOCK keeps a FIFO in its
    // place from holding us until someone opens it for reading.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        if (errno == ENXIO)
            return core::fail(LockError{LockError::Kind::failed, not_a_regular_file()});
        return core::fail(LockError{LockError::Kind::failed, {errno, std::generic_category()}});
    }
    FileLock lock(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return core::fail(LockError{LockError::Kind::failed, {errno, std::generic_category()}});
    }
    if (!S_ISREG(st.st_mode)) {
        return core::fail(LockError{LockError::Kind::failed, not_a_regular_file()});
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        const auto kind =
            err == EWOULDBLOCK ? LockError::Kind::held_elsewhere : LockError::Kind::failed;
        return core::fail(LockError{kind, {err, std::generic_category()}});
    }
    return lock;
}

core::Result<FileLock, LockError> lock_file_waiting(const std::filesystem::path& path,
                                                    std::chrono::milliseconds patience) {
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        auto lock = try_lock_file(path);
        if (lock || lock.error().kind != LockError::Kind::held_elsewhere ||
            std::chrono::steady_clock::now() >= give_up) {
            return lock;
        }
        // Holders keep it for one read and one write of a small file.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace platform
