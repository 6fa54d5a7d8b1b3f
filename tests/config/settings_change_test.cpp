// Changes our programs make to config.toml: one entry or some keys, made to the file as it is on
// disk, under the writers' lock; never over a file that does not load, and never dropping what
// another writer put there meanwhile.
#include "config/settings_change.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "config/paths.hpp"
#include "platform/fs.hpp"
#include "platform/spawn.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using config::ConfiguredCalendarSource;
using config::SourceEdit;
using config::SourceRef;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::write_text;

ConfiguredCalendarSource ics(std::string path, bool enabled = true) {
    return {config::IcsSource{std::move(path), enabled}};
}
ConfiguredCalendarSource google(std::string email) {
    return {config::OAuthSource{"google", std::move(email), true}};
}

// "a" for an enabled .ics entry, "a-" for a disabled one, "google:x" for an account.
std::string listing(const std::vector<ConfiguredCalendarSource>& sources) {
    std::string out;
    for (const auto& s : sources) {
        if (!out.empty()) out += " ";
        if (const auto* i = s.ics()) {
            out += i->path_or_url + (i->enabled ? "" : "-");
        } else {
            out += s.source_key();
        }
    }
    return out;
}

template <class E>
config::Change edit(E e) {
    config::Change change;
    change.source = SourceEdit{std::move(e)};
    return change;
}

config::Change display_mode(config::DisplayMode mode) {
    config::Change change;
    change.keys = {"display_mode"};
    change.values.display_mode = mode;
    return change;
}

// Entries are found by what they are and by their place among their twins, never by index: the
// list on disk may have changed since the writer looked.
TEST(SourceEdits, FindTheirEntryByKeyAndPlaceAmongTwins) {
    const std::vector<ConfiguredCalendarSource> list{ics("a"), google("x@y"), ics("a", false),
                                                     ics("b"), google("x@y")};
    const struct {
        const char* what;
        config::Change change;
        std::string after;
        bool selection_kept;
    } cases[] = {
        {"add", edit(SourceEdit::Add{ics("c"), false}), "a google:x@y a- b google:x@y c", true},
        {"add again", edit(SourceEdit::Add{ics("a"), false}), "a google:x@y a- b google:x@y a",
         true},
        {"add a listed account", edit(SourceEdit::Add{google("x@y"), true}),
         "a google:x@y a- b google:x@y", true},
        {"remove the second twin", edit(SourceEdit::Remove{{"ics:a", 1}}),
         "a google:x@y b google:x@y", true},
        {"remove one of two account entries", edit(SourceEdit::Remove{{"google:x@y", 0}}),
         "a a- b google:x@y", true},
        {"remove one that is gone", edit(SourceEdit::Remove{{"ics:a", 2}}),
         "a google:x@y a- b google:x@y", true},
        {"enable the second twin", edit(SourceEdit::SetEnabled{{"ics:a", 1}, true}),
         "a google:x@y a b google:x@y", true},
        {"replace a path", edit(SourceEdit::ReplacePath{{"ics:b", 0}, "c"}),
         "a google:x@y a- c google:x@y", true},
        {"move up before its target", edit(SourceEdit::Move{{"ics:b", 0}, {"google:x@y", 0}}),
         "a b google:x@y a- google:x@y", true},
        {"move down after its target", edit(SourceEdit::Move{{"ics:a", 0}, {"ics:a", 1}}),
         "google:x@y a- a b google:x@y", true},
        {"move to an entry that is gone", edit(SourceEdit::Move{{"ics:a", 0}, {"ics:z", 0}}),
         "a google:x@y a- b google:x@y", true},
    };
    for (const auto& c : cases) {
        config::ConfigFile file;
        file.config.calendar_sources = list;
        file.config.calendar_selection["google:x@y"] = {"work"};
        config::apply_change(c.change, file);
        EXPECT_EQ(listing(file.config.calendar_sources), c.after) << c.what;
        EXPECT_EQ(file.config.calendar_selection.contains("google:x@y"), c.selection_kept)
            << c.what;
    }
    // The account's last entry takes its calendar choice with it.
    config::ConfigFile file;
    file.config.calendar_sources = {ics("a"), google("x@y")};
    file.config.calendar_selection["google:x@y"] = {"work"};
    config::apply_change(edit(SourceEdit::Remove{{"google:x@y", 0}}), file);
    EXPECT_TRUE(file.config.calendar_selection.empty());
    EXPECT_EQ(SourceRef::at(list, 2), (SourceRef{"ics:a", 1}));
}

class SaveChange : public testing::Test {
  protected:
    std::filesystem::path file() const { return home.data_dir() / "config.toml"; }
    // Every name in the data folder but the lock file.
    std::set<std::string> folder_names() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(home.data_dir())) {
            names.insert(entry.path().filename().string());
        }
        names.erase(std::string(config::settings_lock_name));
        return names;
    }
    ScopedConfigHome home;
};

// Runs `work` with a time limit. When it hangs in the open of the FIFO at `fifo`, a writer that
// opens and closes it lets the reader go, so the test ends either way.
bool finishes_promptly(const std::function<void()>& work, const std::filesystem::path& fifo) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(5s) == std::future_status::ready) return true;
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    done.wait();
    return false;
}

// Whatever makes a load fail, a save writes nothing: the person's file stays as it was, and the
// failure is the text a load gives.
TEST_F(SaveChange, NeverWritesOverAFileThatDoesNotLoad) {
    const std::string deep(3000, '[');
    const struct {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a missing quote", [](auto& p) { write_text(p, "calendar_path = \"/a.ics\n"); }},
        {"a count out of range", [](auto& p) { write_text(p, "bubble_count = 0\n"); }},
        {"bytes that are not text", [](auto& p) { write_text(p, "\xff\xfe\x01garbage"); }},
        {"deep nesting", [&](auto& p) { write_text(p, "a = " + deep + "\n"); }},
        {"a line of 11 MiB",
         [](auto& p) {
             write_text(p, "calendar_path = \"" + std::string(11 << 20, 'x') + "\"\n");
         }},
        {"a folder", [](auto& p) { std::filesystem::create_directory(p); }},
        {"a FIFO", [](auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(home.data_dir());
        std::filesystem::create_directories(home.data_dir());
        c.make(file());
        const bool regular = std::filesystem::is_regular_file(file());
        const std::string before = regular ? read_text(file()) : "";
        const auto names = folder_names();

        std::optional<core::Result<config::Saved, config::SaveFailure>> saved;
        ASSERT_TRUE(finishes_promptly(
            [&] { saved = config::save_change(display_mode(config::DisplayMode::Verbose)); },
            file()));
        ASSERT_FALSE(*saved);
        EXPECT_TRUE((*saved).error().unreadable);
        const auto loaded = config::load();
        ASSERT_FALSE(loaded);
        EXPECT_EQ((*saved).error().text(), loaded.error().text());
        if (regular) {
            EXPECT_EQ(read_text(file()), before);
        }
        EXPECT_EQ(folder_names(), names);
    }
}

// A file its owner may not read (mode 000) is one that does not load: it keeps its content and
// its mode. Run as an ordinary user, since root reads it anyway.
TEST_F(SaveChange, NeverWritesOverAFileItMayNotRead) {
    write_text(file(), "bubble_count = 7\n");
    std::filesystem::permissions(file(), std::filesystem::perms::none);
    const bool as_root = ::geteuid() == 0;
    constexpr uid_t nobody = 65534;
    if (as_root) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.home())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
        }
        ASSERT_EQ(::chown(home.home().c_str(), nobody, nobody), 0);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (as_root &&
            (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0)) {
            ::_exit(2);
        }
        auto saved = config::save_change(display_mode(config::DisplayMode::Verbose));
        ::_exit(!saved && saved.error().unreadable ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(std::filesystem::status(file()).permissions(), std::filesystem::perms::none);
    std::filesystem::permissions(file(), std::filesystem::perms::owner_read);
    EXPECT_EQ(read_text(file()), "bubble_count = 7\n");
}

// A change that changes nothing leaves the file alone, layout and comments included; one that
// does rewrites it in our layout, with the numbers of untouched floats as the file wrote them.
// A missing file is the defaults, and is written.
TEST_F(SaveChange, WritesOnlyWhatChanged) {
    auto first = config::save_change(display_mode(config::DisplayMode::Concise));
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_TRUE(first->written);
    EXPECT_EQ(read_text(file()), *config::serialize_config(config::Config{}));
    EXPECT_EQ(first->stamp, config::file_stamp());

    const std::string by_hand =
        "# my settings\ndisplay_mode = \"concise\"\nbubble_opacity = 0.7\nsound_volume = 0.35\n";
    write_text(file(), by_hand);
    auto same = config::save_change(display_mode(config::DisplayMode::Concise));
    ASSERT_TRUE(same) << same.error().text();
    EXPECT_FALSE(same->written);
    EXPECT_EQ(read_text(file()), by_hand);

    auto changed = config::save_change(display_mode(config::DisplayMode::Verbose));
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_TRUE(changed->written);
    const auto text = read_text(file());
    EXPECT_NE(text.find("display_mode = \"verbose\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("bubble_opacity = 0.7\n"), std::string::npos) << text;
    EXPECT_NE(text.find("sound_volume = 0.35\n"), std::string::npos) << text;
    EXPECT_EQ(changed->file.config, config::load().value());

    // A float the change sets is written with the number it brings.
    config::Change volume;
    volume.keys = {"sound_volume"};
    volume.values.sound_volume = 0.8f;
    volume.decimals["sound_volume"] = 0.8;
    ASSERT_TRUE(config::save_change(volume));
    EXPECT_NE(read_text(file()).find("sound_volume = 0.8\n"), std::string::npos);
}

// Another writer's change that lands while a save is under way (after its read, before its
// rename) is kept: the save sees the file moved and makes its change again on that version. All
// that time the lock beside config.toml is held against other writers of ours.
TEST_F(SaveChange, AChangeMadeDuringTheSaveIsKeptAndTheLockIsHeldThroughout) {
    ASSERT_TRUE(config::save(config::Config{}));
    int outside_writes = 0;
    bool locked_out = false;
    config::SaveOptions options;
    options.before_write = [&] {
        if (outside_writes++ > 0) return;
        auto other = config::load().value();
        other.calendar_sources.push_back(ics("/outside.ics"));
        ASSERT_TRUE(platform::write_file_atomic(file(), *config::serialize_config(other)));
        auto probe = platform::spawn(
            {"/usr/bin/flock",
             {"-n", (home.data_dir() / config::settings_lock_name).string(), "/bin/true"},
             {},
             true});
        ASSERT_TRUE(probe);
        (void)probe->read_stderr(1024);
        auto status = probe->wait();
        locked_out = status && !status->success();
    };
    auto saved = config::save_change(edit(SourceEdit::Add{ics("/ours.ics"), false}), options);
    ASSERT_TRUE(saved) << saved.error().text();
    EXPECT_EQ(outside_writes, 2);
    EXPECT_TRUE(locked_out);
    EXPECT_EQ(listing(config::load().value().calendar_sources), "/outside.ics /ours.ics");
}

// Two writer processes of ours and an outside writer (no lock: it only makes sure its own write
// lands on the version it read) add and remove calendar entries at once. Every change of every
// one of them is there at the end.
TEST_F(SaveChange, ConcurrentWritersLoseNoChange) {
    ASSERT_TRUE(config::save(config::Config{}));
    constexpr int steps = 40;
    auto writer = [&](const std::string& name) {
        return platform::spawn({WRENBELL_SETTINGS_WRITER, {name, std::to_string(steps)}, {}, true});
    };
    auto a = writer("a");
    auto b = writer("b");
    ASSERT_TRUE(a && b);

    // The outside writer: read, change, and write only over the version it read.
    std::mt19937 random(7);
    int retries = 0;
    for (int i = 0; i < steps; ++i) {
        for (;;) {
            const auto stamp = platform::file_stamp(file());
            auto text = platform::read_file(file());
            ASSERT_TRUE(text);
            if (platform::file_stamp(file()) != stamp) continue;
            auto record = config::parse_config(*text);
            ASSERT_TRUE(record) << record.error();
            auto& sources = record->calendar_sources;
            sources.push_back(ics("/outside/" + std::to_string(i)));
            if (i % 3 == 2) {
                std::erase(sources, ics("/outside/" + std::to_string(i - 1)));
            }
            auto written = platform::replace_file_if_unchanged(
                file(), *config::serialize_config(*record), stamp);
            if (written) break;
            ASSERT_EQ(written.error(), platform::file_changed());
            ++retries;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 12));
    }
    for (auto* w : {&a, &b}) {
        const auto said = (*w)->read_stderr(4096);
        auto status = (*w)->wait();
        ASSERT_TRUE(status && status->success()) << said.bytes;
    }

    std::set<std::string> expected;
    for (const std::string name : {"a", "b", "outside"}) {
        for (int i = 0; i < steps; ++i) {
            if (i % 3 != 1) expected.insert("/" + name + "/" + std::to_string(i));
        }
    }
    std::set<std::string> found;
    const auto settings = config::load().value();
    for (const auto& s : settings.calendar_sources) found.insert(s.ics()->path_or_url);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(settings.calendar_sources.size(), expected.size());
    // Each writer of ours also set a key of its own at every step; its last value stands.
    EXPECT_EQ(settings.bubble_count, 1 + (steps - 1) % 30);
    EXPECT_EQ(settings.bubble_lifetime_secs, 100u + steps);
    std::cout << "outside writer: " << steps << " writes, " << retries << " retries\n";
}

}  // namespace
