#include "platform/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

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
    // the descriptor would keep the lock after this process ended.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return core::fail(LockError{LockError::Kind::failed, {errno, std::generic_category()}});
    }
    FileLock lock(fd);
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

}  // namespace platform
