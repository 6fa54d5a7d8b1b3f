// The data folder, the path of config.toml, and the stamp that tells when it changed.
#include "config/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "config/config.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;

TEST(Paths, FollowTheConfigHomeAndTouchNothing) {
    ScopedConfigHome home;
    EXPECT_EQ(*config::config_path(), home.home() / "wrenbell" / "config.toml");
    EXPECT_EQ(*config::config_dir(), home.home() / "wrenbell");
    EXPECT_EQ(config::product_dir_checked(), home.home() / "wrenbell");
    EXPECT_FALSE(std::filesystem::exists(home.data_dir()));
}

TEST(Paths, WithoutAnAbsoluteConfigHomeUseHomeDotConfig) {
    testing_support::TempDir dir;
    ScopedEnv home("HOME", dir.path().string());
    for (const auto& xdg : {std::optional<std::string>(), {"relative/cfg"}}) {
        ScopedEnv env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(*config::config_path(), dir / ".config" / "wrenbell" / "config.toml");
    }
}

TEST(Paths, NoKnownFolder) {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    EXPECT_EQ(config::config_path().error().text(),
              "configuration error: could not determine system config directory");
    EXPECT_EQ(config::config_dir().error().text(),
              "configuration error: could not determine system config directory");
    EXPECT_FALSE(config::product_dir_checked());
    EXPECT_FALSE(config::file_stamp());
}

TEST(FileStamp, AbsentUntilLoadThenChangesWithEverySaveAndGoesWithTheFile) {
    ScopedConfigHome home;
    testing_support::LogCapture quiet;
    EXPECT_FALSE(config::file_stamp());
    ASSERT_TRUE(config::load());
    const auto first = config::file_stamp();
    ASSERT_TRUE(first);
    EXPECT_EQ(config::file_stamp(), first);  // no write in between

    // The same text saved again is still a new version of the file.
    ASSERT_TRUE(config::save(config::Config{}));
    const auto second = config::file_stamp();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);

    std::filesystem::remove(home.data_dir() / "config.toml");
    EXPECT_FALSE(config::file_stamp());
}

// A file of the data folder is read only when it is a regular file within its limit. Anything
// else reads as absent, is never opened in a way that waits, and is reported once while it stays.
TEST(DataFiles, ReadOnlyRegularFilesWithinTheirLimitAndWarnOnce) {
    ScopedConfigHome home;
    testing_support::LogCapture log;
    const auto dir = home.data_dir();
    std::filesystem::create_directories(dir);
    const auto focus = dir / "wrenbell-settings.focus";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* warning;
    } cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(focus.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a folder", [&] { std::filesystem::create_directory(focus); }, "it is a folder"},
        {"too large", [&] { testing_support::write_text(focus, std::string(4097, '1')); },
         "it is larger than 4096 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(focus);
        testing_support::write_text(focus, "12-34");
        EXPECT_EQ(config::read_data_file(focus, config::small_file_limit), "12-34");
        std::filesystem::remove_all(focus);
        c.make();
        const int before = log.count("ignoring wrenbell-settings.focus");
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(config::read_data_file(focus, config::small_file_limit), std::nullopt);
        }
        EXPECT_EQ(log.count("ignoring wrenbell-settings.focus"), before + 1);
        EXPECT_TRUE(
            log.contains(std::string("wrenbell::config|warning|ignoring wrenbell-settings.focus "
                                     "in the data folder: ") +
                         c.warning));
    }
    std::filesystem::remove_all(focus);
    EXPECT_EQ(config::read_data_file(focus, config::small_file_limit), std::nullopt);
    EXPECT_EQ(log.count("ignoring"), 3);  // a missing file is simply absent
}

}  // namespace
