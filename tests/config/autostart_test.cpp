#include "config/autostart.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include "platform/autostart.hpp"
#include "platform/process_info.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;
using testing_support::read_text;
using testing_support::ScopedConfigHome;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_text;

// Each test starts as a fresh program would: nothing applied yet.
class Autostart : public testing::Test {
protected:
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }
    static void forget() {
        std::lock_guard lock(autostart::LAST_APPLIED.mutex);
        autostart::LAST_APPLIED.state.reset();
    }
    std::filesystem::path entry() const { return home_.home() / "autostart" / "wrenbell.desktop"; }
    std::string logged() const { return log_.text(); }

    ScopedConfigHome home_;
    LogCapture log_;
};

TEST_F(Autostart, EntryAppearsChangesAndDisappears) {
    const auto exe = *platform::executable_path();
    const auto command = platform::autostart::command_for(exe);

    autostart::set_enabled(true);
    ASSERT_TRUE(std::filesystem::exists(entry()));
    EXPECT_NE(read_text(entry()).find("\nExec=" + command + "\n"), std::string::npos);
    autostart::set_enabled(true);  // already applied: nothing happens
    EXPECT_EQ(logged(), "wrenbell::autostart|info|autostart enabled via autostart entry: " + command + "\n");

    // A stale entry (from another install) is replaced at the next start with the setting on.
    write_text(entry(), "[Desktop Entry]\nExec=/old/place/wrenbell\n");
    forget();
    autostart::set_enabled(true);
    EXPECT_NE(read_text(entry()).find("\nExec=" + command + "\n"), std::string::npos);
    EXPECT_EQ(read_text(entry()).find("/old/place"), std::string::npos);

    autostart::set_enabled(false);
    EXPECT_FALSE(std::filesystem::exists(entry()));
    EXPECT_TRUE(logged().ends_with("wrenbell::autostart|info|autostart removed from autostart folder\n"));

    // Off at start-up with no entry: nothing to do, nothing logged.
    const auto before = logged();
    forget();
    autostart::set_enabled(false);
    EXPECT_EQ(logged(), before);
}

TEST_F(Autostart, UnwritableEntryIsReportedOnce) {
    // A folder where the entry should be: the rename over it fails, even for root.
    std::filesystem::create_directories(entry() / "in-the-way");
    autostart::set_enabled(true);
    autostart::set_enabled(true);  // not retried until the setting changes
    EXPECT_EQ(logged(), "wrenbell::autostart|warning|could not write autostart entry\n");
}

TEST_F(Autostart, MissingConfigurationFolderIsRetriedEachTime) {
    ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", std::nullopt);
    autostart::set_enabled(true);
    autostart::set_enabled(true);
    const std::string warning =
        "wrenbell::autostart|warning|could not install autostart: configuration error: autostart "
        "entry failed: could not determine system config directory\n";
    EXPECT_EQ(logged(), warning + warning);
    // Switching off with nowhere to look is silent.
    autostart::set_enabled(false);
    EXPECT_EQ(logged(), warning + warning);
}

// What a desktop session does with the Exec line: read the value (GKeyFile undoes the value
// escapes), turn "%%" into "%", and split the command line by its quoting rules.
std::vector<std::string> exec_arguments(const std::filesystem::path& entry) {
    std::vector<std::string> args;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
            std::string command;
            for (const char* p = exec; *p; ++p) {
                command += *p;
                if (p[0] == '%' && p[1] == '%') ++p;
            }
            gint argc = 0;
            gchar** argv = nullptr;
            if (g_shell_parse_argv(command.c_str(), &argc, &argv, nullptr)) {
                args.assign(argv, argv + argc);
                g_strfreev(argv);
            }
            g_free(exec);
        }
    }
    g_key_file_free(file);
    return args;
}

TEST(AutostartEntry, ExecKeepsAnyPathOneArgument) {
    TempDir dir;
    const auto entry = dir / "autostart" / "wrenbell.desktop";
    for (const char* exe : {"/opt/wrenbell/bin/wrenbell", "/home/a b/Wren Bell/wrenbell",
                            "/tmp/it's \"quoted\"/wrenbell", "/tmp/back\\slash/wrenbell",
                            "/tmp/$HOME/`id`/wrenbell", "/tmp/100%/%u/wrenbell",
                            "/tmp/tab\there;&|<>*?#~/wrenbell", "/tmp/caf\xC3\xA9/wrenbell"}) {
        ASSERT_TRUE(platform::autostart::write_entry(entry, exe)) << exe;
        EXPECT_EQ(exec_arguments(entry), std::vector<std::string>{exe}) << exe;
    }
    EXPECT_FALSE(platform::autostart::write_entry(entry, "/tmp/caf\xE9/wrenbell"));
}

}  // namespace
