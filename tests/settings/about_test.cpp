#include "settings/about.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/settings.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using settings_test::UiHarness;
using testing_support::read_text;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(LicenceTexts, FontFileHasCrlfLinesAndARuledSectionPerFont) {
    // The text is copied into a std::string so find and starts_with can be used on it.
    const std::string text(font_licenses_text());
    ASSERT_FALSE(text.empty());
    // Walks every line feed in the text.
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
        // The i > 0 check keeps a line feed at byte 0 from reading before the string.
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at byte " << i;
    }
    EXPECT_TRUE(text.starts_with("Wren Bell uses these fonts: Inter Regular, Inter SemiBold."));
    // A ruler is a line of 64 '=' characters, with CRLF on both sides.
    const std::string ruler = "\r\n" + std::string(64, '=') + "\r\n";
    for (const char* font : {"Inter Regular", "Inter SemiBold"}) {
        // A section opens with a ruler, the font name and an em dash, all on one line.
        const auto heading = ruler + font + " \u2014 ";
        const auto at = text.find(heading);
        ASSERT_NE(at, std::string::npos) << font;
        // The name line is closed by a second ruler, then the copyright lines and the licence.
        const auto closing = text.find(ruler, at + heading.size());
        ASSERT_NE(closing, std::string::npos);
        // The first CRLF after the opening ruler ends the name line. It must be the very CRLF that
        // begins the closing ruler, so the name takes exactly one line.
        EXPECT_EQ(text.find("\r\n", at + ruler.size()) + 2, closing + 2) << font;
        EXPECT_NE(text.find("Copyright ", closing), std::string::npos);
        EXPECT_NE(text.find("Open Font License", closing), std::string::npos);
    }
}

// The packages of the shared libraries a program names as NEEDED.
std::vector<std::string> linked_packages(const std::string& program) {
    // readelf -d lists each needed library as "(NEEDED) ... [soname]", and ldd maps each soname to
    // its resolved path.
    auto dynamic = platform::run_process({"readelf", "-d", program});
    auto resolved = platform::run_process({"ldd", program});
    EXPECT_TRUE(dynamic && resolved);
    if (!dynamic || !resolved) return {};
    // Every name a library may be listed under: as resolved, its target, without "/usr".
    std::vector<std::vector<std::string>> names;
    std::vector<std::string> query{"dpkg-query", "-S"};
    // Captures the soname inside the square brackets of each NEEDED line.
    const std::regex needed(R"(\(NEEDED\).*\[([^\]]+)\])");
    for (std::sregex_iterator it(dynamic->output.begin(), dynamic->output.end(), needed), end;
         it != end; ++it) {
        const std::string soname = (*it)[1];
        const auto at = resolved->output.find(soname + " => ");
        EXPECT_NE(at, std::string::npos) << soname;
        if (at == std::string::npos) continue;
        // Adding 4 skips the " => " that follows the soname in ldd's output.
        const auto from = at + soname.size() + 4;
        const std::string path =
            resolved->output.substr(from, resolved->output.find(' ', from) - from);
        // canonical follows symlinks, because the package database may list the link's target
        // rather than the resolved name.
        std::vector<std::string> forms{path, std::filesystem::canonical(path).string()};
        // Only the first two forms are checked. For example, "/usr/lib/x.so" also adds
        // "/lib/x.so", because substr(4) keeps the leading slash.
        for (std::size_t i = 0; i < 2; ++i) {
            if (forms[i].starts_with("/usr/")) forms.push_back(forms[i].substr(4));
        }
        // Every form of every library goes into one dpkg-query call.
        query.insert(query.end(), forms.begin(), forms.end());
        names.push_back(std::move(forms));
    }
    // The single query gets a 30-second limit.
    auto owners = platform::run_process(query, platform::ProcessOptions{std::chrono::seconds(30)});
    EXPECT_TRUE(owners.has_value());
    std::vector<std::string> packages;
    for (const auto& forms : names) {
        std::string owner;
        for (const auto& form : forms) {
            // dpkg-query -S prints lines of the form "package: path", so each form is looked for
            // as ": form" ending a line.
            const auto at = owners->output.find(": " + form + "\n");
            if (at == std::string::npos) continue;
            // The owner is read from the start of that line, or from the start of the output when
            // it is the first line.
            const auto line = owners->output.rfind('\n', at);
            const auto start = line == std::string::npos ? 0 : line + 1;
            // The name stops at the first ':' or ','. That also cuts an architecture suffix such
            // as "pkg:arch" and keeps only the first of several owners.
            owner = owners->output.substr(start, owners->output.find_first_of(":,", start) - start);
            break;
        }
        EXPECT_FALSE(owner.empty()) << forms[0];
        // An unresolved library still adds an empty entry, which the expectation just above has
        // already reported.
        packages.push_back(owner);
    }
    return packages;
}

TEST(LicenceTexts, HtmlIsOnePageWithoutScriptsNamingEveryLinkedPackage) {
    const std::string html(third_party_licenses_text());
    EXPECT_TRUE(html.starts_with("<!DOCTYPE html>"));
    // A lower-case copy makes the checks for scripts, javascript: links and onload handlers
    // case-insensitive.
    std::string lower = html;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("<script"), std::string::npos);
    EXPECT_EQ(lower.find("javascript:"), std::string::npos);
    EXPECT_EQ(lower.find(" onload="), std::string::npos);
    // Style and content markers that the page is expected to carry.
    EXPECT_NE(html.find("max-width: 800px"), std::string::npos);
    EXPECT_NE(html.find("prefers-color-scheme: dark"), std::string::npos);
    EXPECT_NE(html.find("max-height: 200px"), std::string::npos);
    EXPECT_NE(html.find("FONT-LICENSES.txt"), std::string::npos);
    EXPECT_NE(html.find("<h2>Overview of licenses</h2>"), std::string::npos);
    // Both programs' libraries, and what is compiled in without one.
    const std::filesystem::path settings = WRENBELL_SETTINGS_PROGRAM;
    std::vector<std::string> packages = linked_packages(settings.string());
    const auto tray = linked_packages((settings.parent_path() / "wrenbell").string());
    packages.insert(packages.end(), tray.begin(), tray.end());
    // Libraries compiled into the programs show up as no NEEDED entry, so their packages are added
    // by name.
    packages.insert(packages.end(), {"libimgui-dev", "libexpected-dev", "nlohmann-json3-dev"});
    // Guards against the library discovery quietly finding next to nothing.
    EXPECT_GT(packages.size(), 20u);
    for (const auto& package : packages) {
        // Each package must have its own section, with id "package-" followed by the package name.
        EXPECT_NE(html.find("<section id=\"package-" + package + "\">"), std::string::npos)
            << package;
    }
}

// Member order matters: the temporary folder exists before XDG_DATA_HOME is pointed at it, and the
// variable is restored before the folder goes.
struct LicenceLink {
    TempDir data_home;
    ScopedEnv xdg{"XDG_DATA_HOME", data_home.path().string()};
    std::vector<std::string> opened;
    UiHarness ui;
    LicenceLink() {
        // The opener is replaced so each click records its target instead of opening anything.
        set_external_opener([this](const std::string& target) { opened.push_back(target); });
    }
    // An empty opener is set back so later tests do not call into a destroyed fixture.
    ~LicenceLink() { set_external_opener({}); }
    void click() {
        ui.click("Open-source licenses", [] { open_license_texts(Palette::dark().selected_text); });
    }
    // Where the action writes its files: a "licenses" folder under "wrenbell" in the data home.
    std::filesystem::path folder() const { return data_home.path() / "wrenbell" / "licenses"; }
};

TEST(LicenceLink, EachClickWritesBothFilesAndOpensThePage) {
    LicenceLink link;
    // The second click runs over files that already exist, so both writes must replace them.
    link.click();
    link.click();
    const auto html = link.folder() / third_party_licenses_name;
    ASSERT_EQ(link.opened.size(), 2u);
    // The opener receives the path of the HTML page, not the folder.
    EXPECT_EQ(link.opened[0], html.string());
    EXPECT_EQ(read_text(html), std::string(third_party_licenses_text()));
    EXPECT_EQ(read_text(link.folder() / font_licenses_name), std::string(font_licenses_text()));
}

TEST(LicenceLink, FailuresEndTheActionQuietly) {
    const struct {
        const char* name;
        bool font_file_written;
    } cases[] = {
        // "licenses" is a file: the folder cannot be made.
        {"licenses", false},
        // The page's name is taken by a folder: the font file is written, nothing opens.
        {"licenses/THIRD-PARTY-LICENSES.html/x", true},
    };
    for (const auto& c : cases) {
        LicenceLink link;
        // The blocker is the path that gets a conflicting entry before the click.
        const auto blocker = link.data_home.path() / "wrenbell" / c.name;
        std::filesystem::create_directories(blocker.parent_path());
        // In the first case a plain file stands where the folder should be. In the second, a
        // folder inside the page's path makes that path a directory.
        if (std::string(c.name) == "licenses") {
            testing_support::write_text(blocker, "not a folder");
        } else {
            std::filesystem::create_directories(blocker);
        }
        testing::internal::CaptureStderr();
        link.click();
        // Nothing is written to stderr in either case.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_TRUE(link.opened.empty()) << c.name;
        // The font file is written before the page, so it exists only when the folder could be
        // made.
        EXPECT_EQ(std::filesystem::is_regular_file(link.folder() / font_licenses_name),
                  c.font_file_written)
            << c.name;
    }
}

TEST(AboutLine, VersionAndCopyright) {
    // The about line begins with the name, the version and a middle dot, and more text must
    // follow.
    EXPECT_TRUE(about_text().starts_with("Wren Bell 0.1.22 \u00B7 ")) << about_text();
    EXPECT_GT(about_text().size(), std::string("Wren Bell 0.1.22 \u00B7 ").size());
}

}  // namespace
