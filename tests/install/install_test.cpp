// `cmake --install` into a fresh prefix: the programs, one desktop entry for each that follows
// the freedesktop.org Desktop Entry rules and names the installed program, and the icon where icon
// themes look for it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_text;
using testing_support::run_process;
using testing_support::TempDir;

// The keys of a desktop entry's main group.
std::map<std::string, std::string> entry_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    std::istringstream lines(read_text(file));
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) keys[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return keys;
}

// Width and height from a PNG's header.
std::pair<int, int> png_size(const fs::path& file) {
    const auto bytes = read_text(file);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {0, 0};
    const auto be32 = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        return v;
    };
    return {be32(16), be32(20)};
}

TEST(Install, ProgramsDesktopEntriesAndIconUnderThePrefix) {
    TempDir dir;
    // A blank in the prefix: the entries must still start the installed programs.
    const auto prefix = dir / "my apps";
    const auto installed = run_process(
        {WRENBELL_CMAKE_COMMAND, "--install", WRENBELL_BUILD_DIR, "--prefix", prefix.string()},
        std::chrono::seconds(60));
    ASSERT_EQ(installed.exit_code, 0) << installed.out;

    struct Program {
        std::string name;
        bool shown_in_menus;
    };
    // The menus show the tray program, which opens the settings window itself.
    std::vector<Program> programs = {{"wrenbell", true}};
    if (WRENBELL_HAS_SETTINGS_PROGRAM) programs.push_back({"wrenbell-settings", false});

    std::set<std::string> expected_files = {"share/icons/hicolor/32x32/apps/wrenbell.png"};
    for (const auto& program : programs) {
        SCOPED_TRACE(program.name);
        const auto binary = prefix / "bin" / program.name;
        const auto entry = prefix / "share/applications" / (program.name + ".desktop");
        expected_files.insert("bin/" + program.name);
        expected_files.insert("share/applications/" + program.name + ".desktop");
        EXPECT_EQ(::access(binary.c_str(), X_OK), 0) << binary;

        const auto validated = run_process({"desktop-file-validate", entry.string()});
        EXPECT_EQ(validated.exit_code, 0) << validated.out;
        EXPECT_EQ(validated.out, "");  // not even a hint

        auto keys = entry_keys(entry);
        EXPECT_EQ(keys["Type"], "Application");
        EXPECT_EQ(keys["Name"], "Wren Bell");
        EXPECT_EQ(keys["Exec"], "\"" + binary.string() + "\"");
        EXPECT_EQ(keys["TryExec"], binary.string());
        EXPECT_EQ(keys["Icon"], "wrenbell");
        EXPECT_EQ(keys["Terminal"], "false");
        EXPECT_EQ(keys.contains("NoDisplay"), !program.shown_in_menus);
        if (!program.shown_in_menus) {
            EXPECT_EQ(keys["NoDisplay"], "true");
        }
    }

    const auto icon = prefix / "share/icons/hicolor/32x32/apps/wrenbell.png";
    EXPECT_EQ(png_size(icon), std::make_pair(32, 32));  // the size its folder names

    // Nothing else: no libraries, headers, tests or benchmarks.
    std::set<std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(prefix)) {
        if (!item.is_directory()) files.insert(fs::relative(item.path(), prefix).string());
    }
    EXPECT_EQ(files, expected_files);
}

}  // namespace
