#include "platform/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace platform {
namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Writes all bytes, retrying interrupted writes and continuing after partial ones.
core::Result<void, std::error_code> write_fd(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(last_error());
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

}  // namespace

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                         st.st_mtim.tv_nsec,
                     static_cast<std::uint64_t>(st.st_ino), static_cast<std::int64_t>(st.st_size)};
}

namespace {

// Reads to the end of the file, failing with file_too_large past `limit` bytes.
core::Result<std::string, std::error_code> read_to_end(int fd, std::size_t limit) {
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(last_error());
        }
        if (n == 0) break;
        if (static_cast<size_t>(n) > limit - out.size()) {
            return core::fail(std::make_error_code(std::errc::file_too_large));
        }
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

core::Result<std::string, std::error_code> read_file(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return core::fail(last_error());
    return read_to_end(fd.get(), std::string().max_size());
}

namespace {

// Our own failures of file operations, beside the system's.
const std::error_category& file_category() {
    class Category final : public std::error_category {
      public:
        const char* name() const noexcept override { return "wrenbell.file"; }
        std::string message(int code) const override {
            return code == 2 ? "the file was changed by another program meanwhile"
                             : "not a regular file";
        }
    };
    static const Category* category = new Category;  // never destroyed: used during exit
    return *category;
}

}  // namespace

std::error_code not_a_regular_file() { return {1, file_category()}; }

std::error_code file_changed() { return {2, file_category()}; }

namespace {

// Opens a regular file for reading, and nothing else: its descriptor, with what it holds as
// `st` says. Looked at before it is opened, since opening a device can have effects of its own.
core::Result<int, std::error_code> open_regular_file(const std::filesystem::path& path,
                                                     struct stat& st) {
    if (::stat(path.c_str(), &st) != 0) return core::fail(last_error());
    if (S_ISDIR(st.st_mode)) return core::fail(std::make_error_code(std::errc::is_a_directory));
    if (!S_ISREG(st.st_mode)) return core::fail(not_a_regular_file());
    // Without blocking, in case it was swapped for a FIFO meanwhile; checked again once open.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return core::fail(last_error());
    if (::fstat(fd.get(), &st) != 0) return core::fail(last_error());
    if (!S_ISREG(st.st_mode)) return core::fail(not_a_regular_file());
    return fd.release();
}

}  // namespace

core::Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                             std::size_t limit) {
    struct stat st {};
    auto opened = open_regular_file(path, st);
    if (!opened) return core::fail(opened.error());
    Fd fd(*opened);
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        return core::fail(std::make_error_code(std::errc::file_too_large));
    }
    // Still capped while reading: the file may have grown since it was looked at.
    return read_to_end(fd.get(), limit);
}

core::Result<std::string, std::error_code> read_regular_file_after(
    const std::filesystem::path& path, std::int64_t offset, std::size_t limit) {
    struct stat st {};
    auto opened = open_regular_file(path, st);
    if (!opened) return core::fail(opened.error());
    Fd fd(*opened);
    const std::int64_t size = st.st_size;
    const std::int64_t cap = static_cast<std::int64_t>(
        std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
    const std::int64_t from = std::max({offset, size - cap, std::int64_t{0}});
    std::string out;
    if (from >= size) return out;
    // Up to the size looked at: what is appended meanwhile is left for a later look.
    out.resize(static_cast<std::size_t>(size - from));
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd.get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(from) + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return core::fail(last_error());
        }
        if (n == 0) break;  // cut short meanwhile
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

namespace {

// Where a write to `path` must land: a symbolic link is followed to its final target (relative
// links from the folder that holds them), so that saving through a link into a dotfiles folder
// updates the linked file and the link stays a link. A name that does not exist, such as the
// target of a dangling link, is returned as it is and gets created there.
core::Result<std::filesystem::path, std::error_code> final_target(std::filesystem::path path) {
    // The same bound the kernel puts on a chain of links.
    constexpr int kMaxLinks = 40;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            return core::fail(last_error());
        }
        if (!S_ISLNK(st.st_mode)) return path;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
            if (n < 0) return core::fail(last_error());
            if (static_cast<std::size_t>(n) < target.size()) {
                target.resize(static_cast<std::size_t>(n));
                break;
            }
            // The link changed and grew since it was looked at.
            target.resize(target.size() * 2);
        }
        const std::filesystem::path next(target);
        path = next.is_absolute() ? next : path.parent_path() / next;
    }
    return core::fail(std::error_code(ELOOP, std::generic_category()));
}

// Writes the bytes to a new unique file beside `path` (already the final target) and flushes it
// to disk; returns its name.
core::Result<std::string, std::error_code> write_temporary(const std::filesystem::path& path,
                                                           std::string_view bytes, unsigned mode) {
    static std::atomic<unsigned> counter{0};
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // A new file gets `mode` less the umask. A file we replace keeps its permissions, except
    // that group and others keep only what `mode` grants them: settings written by an older
    // version that were readable by everyone become private with their next save. The
    // temporary file is created with no more than that, so its copy of the bytes is never
    // readable by others either.
    struct stat st {};
    const bool replacing = ::stat(path.c_str(), &st) == 0;
    const mode_t kept = (st.st_mode & 07700) | (st.st_mode & static_cast<mode_t>(mode) & 077);
    const mode_t create_mode = replacing ? (kept & 0700) : static_cast<mode_t>(mode);

    std::string tmp;
    int raw = -1;
    for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
        tmp = (dir / ("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter.fetch_add(1))))
                  .string();
        raw = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, create_mode);
        if (raw < 0 && errno != EEXIST) return core::fail(last_error());
    }
    if (raw < 0) return core::fail(last_error());
    Fd fd(raw);

    auto discard = [&](std::error_code ec) -> core::Result<std::string, std::error_code> {
        if (fd.get() >= 0) ::close(fd.release());
        ::unlink(tmp.c_str());
        return core::fail(ec);
    };

    if (auto written = write_fd(fd.get(), bytes); !written) return discard(written.error());
    if (replacing && ::fchmod(fd.get(), kept) != 0) return discard(last_error());
    if (::fsync(fd.get()) != 0) return discard(last_error());
    if (::close(fd.release()) != 0) return discard(last_error());
    return tmp;
}

// Puts the finished temporary file in place only when nothing is at `path` yet.
int rename_no_replace(const char* from, const char* to) {
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // File systems without the flag: a hard link also refuses an existing name.
    if (::link(from, to) == 0) {
        ::unlink(from);
        return 0;
    }
    if (errno == EEXIST) return -1;
    // Neither is supported here; a plain rename is the best left.
    return ::rename(from, to);
}

}  // namespace

core::Result<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                      std::string_view bytes, unsigned mode) {
    auto target = final_target(path);
    if (!target) return core::fail(target.error());
    auto tmp = write_temporary(*target, bytes, mode);
    if (!tmp) return core::fail(tmp.error());
    if (::rename(tmp->c_str(), target->c_str()) != 0) {
        const auto ec = last_error();
        ::unlink(tmp->c_str());
        return core::fail(ec);
    }
    return {};
}

core::Result<FileStamp, std::error_code> replace_file_if_unchanged(
    const std::filesystem::path& path, std::string_view bytes,
    const std::optional<FileStamp>& expected, unsigned mode) {
    auto target = final_target(path);
    if (!target) return core::fail(target.error());
    auto tmp = write_temporary(*target, bytes, mode);
    if (!tmp) return core::fail(tmp.error());
    const auto ours = file_stamp(*tmp);
    auto give_up = [&](std::error_code ec) -> core::Result<FileStamp, std::error_code> {
        ::unlink(tmp->c_str());
        return core::fail(ec);
    };
    if (!ours) return give_up(last_error());
    if (file_stamp(*target) != expected) return give_up(file_changed());
    if (!expected) {
        if (rename_no_replace(tmp->c_str(), target->c_str()) == 0) return *ours;
        return give_up(errno == EEXIST ? file_changed() : last_error());
    }
    // Swapped rather than renamed over: what we displace is in our hands, so a version another
    // writer put there since the check above is not lost but put back.
    if (::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, target->c_str(), RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return give_up(last_error());
        // A file system that cannot swap: the check above is the best left.
        if (::rename(tmp->c_str(), target->c_str()) != 0) return give_up(last_error());
        return *ours;
    }
    if (file_stamp(*tmp) == expected) {
        ::unlink(tmp->c_str());
        return *ours;
    }
    // Another writer's version came in between: it goes back, ours goes.
    if (::renameat2(AT_FDCWD, tmp->c_str(), AT_FDCWD, target->c_str(), RENAME_EXCHANGE) == 0 &&
        file_stamp(*tmp) == ours) {
        ::unlink(tmp->c_str());
    } else {
        // The swap back failed, or yet another version arrived meanwhile: the version in our
        // hands is the newer one, and it takes the place.
        ::rename(tmp->c_str(), target->c_str());
    }
    return core::fail(file_changed());
}

core::Result<void, std::error_code> create_file_atomic(const std::filesystem::path& path,
                                                       std::string_view bytes, unsigned mode) {
    auto target = final_target(path);
    if (!target) return core::fail(target.error());
    auto tmp = write_temporary(*target, bytes, mode);
    if (!tmp) return core::fail(tmp.error());
    if (rename_no_replace(tmp->c_str(), target->c_str()) != 0) {
        const auto ec = last_error();
        ::unlink(tmp->c_str());
        return core::fail(ec);
    }
    return {};
}

std::optional<std::int64_t> atomic_write_owner(std::string_view file_name) {
    constexpr std::string_view marker = ".tmp-";
    const auto at = file_name.rfind(marker);
    if (!file_name.starts_with('.') || at == std::string_view::npos || at < 2) return std::nullopt;
    const auto rest = file_name.substr(at + marker.size());
    const auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto pid = rest.substr(0, dash);
    const auto counter = rest.substr(dash + 1);
    auto digits = [](std::string_view t) {
        return !t.empty() && t.size() <= 18 &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(pid) || !digits(counter)) return std::nullopt;
    return std::stoll(std::string(pid));
}

core::Result<void, std::error_code> create_private_directories(const std::filesystem::path& path) {
    if (path.empty()) return {};
    std::filesystem::path so_far;
    for (const auto& part : path.lexically_normal()) {
        so_far /= part;
        if (part.empty() || part == "/" || part == "." || part == "..") continue;
        if (::mkdir(so_far.c_str(), 0700) == 0) continue;
        if (errno != EEXIST) return core::fail(last_error());
        // It was there already, or another process made it at the same moment: a folder (or a
        // link to one) is fine.
        struct stat st {};
        if (::stat(so_far.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return core::fail(std::make_error_code(std::errc::not_a_directory));
        }
    }
    return {};
}

namespace {

// Opens for writing without waiting for a FIFO's reader, and keeps the handle only for a regular
// file: writes are blocking again once it is one.
core::Result<int, std::error_code> open_regular_for_writing(const std::filesystem::path& path,
                                                            int flags) {
    Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0644));
    if (fd.get() < 0) {
        // A FIFO without a reader refuses a non-blocking writer with ENXIO.
        if (errno == ENXIO) return core::fail(not_a_regular_file());
        return core::fail(last_error());
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return core::fail(last_error());
    if (!S_ISREG(st.st_mode)) return core::fail(not_a_regular_file());
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
        return core::fail(last_error());
    }
    return fd.release();
}

}  // namespace

core::Result<AppendFile, std::error_code> AppendFile::open(const std::filesystem::path& path) {
    auto fd = open_regular_for_writing(path, O_APPEND | O_CREAT);
    if (!fd) return core::fail(fd.error());
    return AppendFile(*fd);
}

core::Result<AppendFile, std::error_code> AppendFile::create(const std::filesystem::path& path) {
    // Emptied only once it is known to be a regular file.
    auto fd = open_regular_for_writing(path, O_APPEND | O_CREAT);
    if (!fd) return core::fail(fd.error());
    AppendFile file(*fd);
    if (::ftruncate(*fd, 0) != 0) return core::fail(last_error());
    return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

AppendFile::~AppendFile() {
    if (fd_ >= 0) ::close(fd_);
}

core::Result<void, std::error_code> AppendFile::write_all(std::string_view bytes) {
    if (fd_ < 0) return core::fail(std::make_error_code(std::errc::bad_file_descriptor));
    return write_fd(fd_, bytes);
}

core::Result<void, std::error_code> AppendFile::sync() {
    if (fd_ < 0) return core::fail(std::make_error_code(std::errc::bad_file_descriptor));
    if (::fsync(fd_) != 0) return core::fail(last_error());
    return {};
}

core::Result<void, std::error_code> write_standard_error(std::string_view bytes) {
    return write_fd(STDERR_FILENO, bytes);
}

}  // namespace platform
