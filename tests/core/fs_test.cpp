#include "platform/fs.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::TempDir;
using testing_support::write_text;

unsigned permissions(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Names in the folder that are not `keep`: leftover temporary files.
std::vector<std::string> others(const fs::path& dir, const std::vector<std::string>& keep) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const auto name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) found.push_back(name);
    }
    return found;
}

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

// Settings kept as a link into a dotfiles folder: a save goes to the link's final target, the
// link stays a link, and the temporary file lives (and goes) beside the target.
TEST(AtomicWrite, WritesThroughSymbolicLinksToTheirFinalTarget) {
    struct Case {
        const char* name;
        // Makes `data/config.toml` (or leaves it plain) and returns the file that must hold the
        // text, relative to the test's folder.
        std::function<fs::path(const fs::path& root)> arrange;
        bool old_text = true;  // whether the target held "old" before the write
    };
    const std::vector<Case> cases = {
        {"plain file",
         [](const fs::path& root) {
             write_text(root / "data/config.toml", "old");
             return fs::path("data/config.toml");
         }},
        {"link into another folder",
         [](const fs::path& root) {
             write_text(root / "dotfiles/config.toml", "old");
             fs::create_symlink(root / "dotfiles/config.toml", root / "data/config.toml");
             return fs::path("dotfiles/config.toml");
         }},
        {"relative link",
         [](const fs::path& root) {
             write_text(root / "dotfiles/config.toml", "old");
             fs::create_symlink("../dotfiles/config.toml", root / "data/config.toml");
             return fs::path("dotfiles/config.toml");
         }},
        {"dangling link",
         [](const fs::path& root) {
             fs::create_symlink("../dotfiles/config.toml", root / "data/config.toml");
             return fs::path("dotfiles/config.toml");
         },
         false},
        {"link chain",
         [](const fs::path& root) {
             write_text(root / "dotfiles/real/config.toml", "old");
             fs::create_symlink("real/config.toml", root / "dotfiles/middle.toml");
             fs::create_symlink(root / "dotfiles/middle.toml", root / "data/config.toml");
             return fs::path("dotfiles/real/config.toml");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool create : {false, true}) {
            SCOPED_TRACE(create ? "create_file_atomic" : "write_file_atomic");
            TempDir dir;
            fs::create_directories(dir / "data");
            fs::create_directories(dir / "dotfiles/real");
            const auto link = dir / "data/config.toml";
            const auto linked = c.arrange(dir.path());
            const bool is_link = fs::is_symlink(link);

            auto written = create ? platform::create_file_atomic(link, "new", 0600)
                                  : platform::write_file_atomic(link, "new", 0600);
            if (create && c.old_text) {
                // Something is there already: it stays.
                ASSERT_FALSE(written);
                EXPECT_EQ(written.error(), std::errc::file_exists);
                EXPECT_EQ(read_text(dir / linked), "old");
            } else {
                ASSERT_TRUE(written) << written.error().message();
                EXPECT_EQ(read_text(dir / linked), "new");
                EXPECT_EQ(*platform::read_file(link), "new");
            }
            EXPECT_EQ(fs::is_symlink(link), is_link);
            EXPECT_EQ(others(dir / "data", {"config.toml"}), std::vector<std::string>{});
            EXPECT_EQ(others(dir / "dotfiles", {"config.toml", "real", "middle.toml"}),
                      std::vector<std::string>{});
            EXPECT_EQ(others(dir / "dotfiles/real", {"config.toml"}), std::vector<std::string>{});
        }
    }
}

TEST(AtomicWrite, LinkLoopIsAnError) {
    TempDir dir;
    fs::create_symlink("b", dir / "a");
    fs::create_symlink("a", dir / "b");
    auto written = platform::write_file_atomic(dir / "a", "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), std::errc::too_many_symbolic_link_levels);
    EXPECT_TRUE(fs::is_symlink(dir / "a"));
}

// Settings hold calendar addresses with credentials: a private file stays private through every
// step, and one left readable by an older version becomes private with its next save.
TEST(AtomicWrite, PrivateModeCoversNewAndReplacedFiles) {
    struct Case {
        const char* name;
        std::optional<unsigned> before;  // the existing file's permissions, or no file
        unsigned mode;
        unsigned after;
    };
    const std::vector<Case> cases = {
        {"new private file", std::nullopt, 0600, 0600},
        {"world-readable file made private", 0644, 0600, 0600},
        {"group-readable file made private", 0640, 0600, 0600},
        {"owner's own narrower choice kept", 0400, 0600, 0400},
        {"ordinary file keeps its mode", 0644, 0644, 0644},
        {"private file stays private under the default", 0600, 0644, 0600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto file = dir / "config.toml";
        if (c.before) {
            write_text(file, "old");
            fs::permissions(file, static_cast<fs::perms>(*c.before));
        }
        ASSERT_TRUE(platform::write_file_atomic(file, "new", c.mode));
        EXPECT_EQ(permissions(file), c.after);
        EXPECT_EQ(read_text(file), "new");
    }

}

TEST(PrivateDirectories, NewFoldersAreOwnerOnlyAndExistingOnesStayAsTheyAre) {
    TempDir dir;
    fs::create_directories(dir / "home");
    fs::permissions(dir / "home", static_cast<fs::perms>(0755));
    const auto data = dir / "home/.config/wrenbell";
    ASSERT_TRUE(platform::create_private_directories(data));
    EXPECT_EQ(permissions(data), 0700u);
    EXPECT_EQ(permissions(dir / "home/.config"), 0700u);
    EXPECT_EQ(permissions(dir / "home"), 0755u);
    // Again, with everything present: nothing changes, and a folder made wider by its owner
    // stays so.
    fs::permissions(data, static_cast<fs::perms>(0750));
    ASSERT_TRUE(platform::create_private_directories(data));
    EXPECT_EQ(permissions(data), 0750u);

    write_text(dir / "file", "x");
    auto under_file = platform::create_private_directories(dir / "file/sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), std::errc::not_a_directory);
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

// What was appended to a log since it was `offset` long, capped to its last bytes; a FIFO in its
// place is refused without waiting.
TEST(ReadRegularFile, ReadsWhatCameAfterAnOffsetUpToTheLimit) {
    TempDir dir;
    const auto log = dir / "wrenbell.log";
    testing_support::write_text(log, "before\nafter one\nafter two\n");
    const struct {
        std::int64_t offset;
        std::size_t limit;
        std::string read;
    } cases[] = {
        {7, 100, "after one\nafter two\n"},  // everything after
        {7, 10, "after two\n"},              // only the last bytes
        {0, 100, "before\nafter one\nafter two\n"},
        {27, 100, ""},  // the whole file: nothing new
        {99, 100, ""},  // past its end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::read_regular_file_after(log, c.offset, c.limit).value_or("?"), c.read)
            << c.offset << " " << c.limit;
    }
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    auto fifo = platform::read_regular_file_after(dir / "fifo", 0, 100);
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), platform::not_a_regular_file());
}

// A writer that read one version replaces only that version: one that came after it (or a file
// that appeared where there was none) is never written over.
TEST(ReplaceIfUnchanged, WritesOnlyOverTheVersionItRead) {
    TempDir dir;
    const auto file = dir / "config.toml";
    auto created = platform::replace_file_if_unchanged(file, "one", std::nullopt, 0600);
    ASSERT_TRUE(created) << created.error().message();
    EXPECT_EQ(read_text(file), "one");
    EXPECT_EQ(*created, platform::file_stamp(file));
    EXPECT_EQ(permissions(file), 0600u);

    auto appeared = platform::replace_file_if_unchanged(file, "two", std::nullopt);
    ASSERT_FALSE(appeared);
    EXPECT_EQ(appeared.error(), platform::file_changed());

    const auto one = platform::file_stamp(file);
    ASSERT_TRUE(platform::write_file_atomic(file, "three"));
    auto stale = platform::replace_file_if_unchanged(file, "four", one);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), platform::file_changed());
    EXPECT_EQ(read_text(file), "three");

    auto current = platform::replace_file_if_unchanged(file, "five", platform::file_stamp(file));
    ASSERT_TRUE(current) << current.error().message();
    EXPECT_EQ(read_text(file), "five");
    EXPECT_EQ(*current, platform::file_stamp(file));
    EXPECT_TRUE(others(dir.path(), {"config.toml"}).empty());
}

// Runs `open` with a time limit. When it hangs in the open of the FIFO at `fifo`, a reader that
// opens it lets the writer go, so the test ends either way.
bool finishes_promptly(const std::function<void()>& open, const fs::path& fifo) {
    auto done = std::async(std::launch::async, open);
    if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    done.wait();
    if (fd >= 0) ::close(fd);
    return false;
}

// The log is appended to only when it is a file: a FIFO or a folder in its place fails at once.
TEST(AppendFile, OpensOnlyRegularFilesWithoutWaitingForAReader) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    fs::create_directory(dir / "folder");
    for (const auto& name : {"fifo", "folder"}) {
        for (const bool create : {false, true}) {
            SCOPED_TRACE(std::string(name) + (create ? " create" : " open"));
            std::optional<core::Result<platform::AppendFile, std::error_code>> opened;
            ASSERT_TRUE(finishes_promptly(
                [&] {
                    opened = create ? platform::AppendFile::create(dir / name)
                                    : platform::AppendFile::open(dir / name);
                },
                dir / "fifo"));
            EXPECT_FALSE(*opened);
        }
    }
    write_text(dir / "log", "kept\n");
    auto appended = platform::AppendFile::open(dir / "log");
    ASSERT_TRUE(appended);
    ASSERT_TRUE(appended->write_all("more\n"));
    EXPECT_EQ(read_text(dir / "log"), "kept\nmore\n");
}

}  // namespace
