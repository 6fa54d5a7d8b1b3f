// The data folder, the path of config.toml, and the stamp that tells when it changed.
#include "config/paths.hpp"

#include <gtest/gtest.h>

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

}  // namespace
