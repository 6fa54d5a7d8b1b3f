// Whole-file reads and atomic whole-file writes. Readers never see half a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.hpp"

namespace platform {

// What tells one version of a file from another: its modification time to the nanosecond, plus
// the inode and size, since a rename-over within one timestamp tick keeps the time but not those.
struct FileStamp {
    std::int64_t mtime_ns = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the file (following links), or nothing when its attributes cannot be read.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// Reads the whole file as bytes.
core::Result<std::string, std::error_code> read_file(const std::filesystem::path& path);

// The mode of files that may hold credentials (settings with calendar addresses, status texts,
// tokens).
inline constexpr unsigned private_file_mode = 0600;

// Reads a file that outside text names, at most `limit` bytes of it. Only a regular file (links
// followed) is read; anything else fails with not_a_regular_file before it is read, since a
// device can be endless and a FIFO can hold the reader for ever. A larger file fails with
// std::errc::file_too_large.
core::Result<std::string, std::error_code> read_regular_file(const std::filesystem::path& path,
                                                             std::size_t limit);

// What a regular file holds after its first `offset` bytes (nothing when it is not as long), or
// only the last `limit` bytes of that when there is more: what was appended to a log since it
// was that long. Only a regular file is read, as by read_regular_file.
core::Result<std::string, std::error_code> read_regular_file_after(
    const std::filesystem::path& path, std::int64_t offset, std::size_t limit);

// The failure of read_regular_file for a path that is not a regular file.
std::error_code not_a_regular_file();

// Writes the bytes to a unique temporary file in the same folder, flushes it to disk and renames
// it over `path`. On failure the old file is left as it was and the temporary file is removed.
// A symbolic link at `path` is followed to its final target, which is the file replaced (or
// created, for a dangling link); the link itself stays. A new file is created with `mode` (less
// umask), so files that hold secrets pass 0600. A file that is replaced keeps its permissions,
// except that group and others keep no more than `mode` grants them; the temporary file is never
// readable by anyone but its owner when `mode` does not allow it.
core::Result<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                      std::string_view bytes,
                                                      unsigned mode = 0644);

// As write_file_atomic, but only while the file is still the version `expected` names (nothing:
// no file yet), so that a change another writer made after the caller read the file is never
// replaced unseen. The stamp is checked right before the rename, and the rename swaps the two
// files, so a version that arrived in between is seen too and put back. When the file moved on,
// nothing is changed and the write fails with file_changed(). Returns the stamp of the file
// written.
core::Result<FileStamp, std::error_code> replace_file_if_unchanged(
    const std::filesystem::path& path, std::string_view bytes,
    const std::optional<FileStamp>& expected, unsigned mode = 0644);

// The failure of replace_file_if_unchanged when the file is no longer the expected version.
std::error_code file_changed();

// As write_file_atomic, but only when no file is at `path` (or at the target of its link) yet:
// the whole file appears at once, and a file that another writer put there meanwhile is left
// alone (std::errc::file_exists).
core::Result<void, std::error_code> create_file_atomic(const std::filesystem::path& path,
                                                       std::string_view bytes,
                                                       unsigned mode = 0644);

// The writer's process id when `file_name` is the name of a temporary file of write_file_atomic
// or create_file_atomic (".{name}.tmp-{pid}-{n}"); nothing for any other name. Such a file may
// be half written.
std::optional<std::int64_t> atomic_write_owner(std::string_view file_name);

// Creates the folder and any missing folders above it, each new one readable only by its owner
// (0700). Folders that exist already are left as they are. Fails when a component is not a
// folder or cannot be created.
core::Result<void, std::error_code> create_private_directories(const std::filesystem::path& path);

// A file opened for appending (created when missing, never truncated) that other processes may
// open, append to, rename and delete while it is open. Only a regular file is opened (anything
// else fails with not_a_regular_file, without waiting for a FIFO's reader). Moves only; closes
// itself.
class AppendFile {
public:
    static core::Result<AppendFile, std::error_code> open(const std::filesystem::path& path);
    // The same, but the file starts empty: one that is there already is truncated.
    static core::Result<AppendFile, std::error_code> create(const std::filesystem::path& path);

    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;
    ~AppendFile();

    // Writes all bytes, retrying interrupted writes and continuing after partial ones.
    core::Result<void, std::error_code> write_all(std::string_view bytes);
    // Waits until what was written is on the disk.
    core::Result<void, std::error_code> sync();

    // The operating system's handle, for the crash reporter's last lines.
    std::intptr_t native_handle() const { return fd_; }

private:
    explicit AppendFile(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Writes all bytes to the process's standard error. Fails with the system's error; a process
// that has no standard error fails with std::errc::bad_file_descriptor.
core::Result<void, std::error_code> write_standard_error(std::string_view bytes);

}  // namespace platform
