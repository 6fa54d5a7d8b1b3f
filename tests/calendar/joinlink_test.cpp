/*
 * Checks the calendar's join-link helpers. find_join_link picks the first meeting address of a
 * known service out of free text. desktop_app_link turns a web link into its desktop-app protocol
 * form, or nothing. open_join_link tries that app form first and falls back to the web link. Most
 * tests pass a recording launcher that logs protocol queries and opened addresses and can refuse
 * chosen ones; the SystemLauncher group runs the default launcher against Python scripts placed
 * first in PATH, so real argument passing and the query time limit are exercised. Log output is
 * matched as target|level|message lines through LogCapture.
 */
#include "calendar/joinlink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

namespace {

using testing_support::LogCapture;

TEST(FindJoinLink, FirstLinkOfAKnownService) {
    struct Case {
        std::string text;
        std::optional<std::string> link;
    };
    // Each row pairs text with the expected first link or nullopt. Trailing punctuation, a quote,
    // an angle bracket, CR/LF and the no-break space end a link, and an HTML-escaped ampersand
    // comes back unescaped. Only the first matching link counts even when another service follows.
    // Scheme, letter case, host depth and the path prefix must match exactly: a.b.zoom.us, http,
    // /s/ and a bare meet.google.com/ all give nothing.
    const std::vector<Case> cases = {
        {"Join (https://example.zoom.us/j/123456789).", "https://example.zoom.us/j/123456789"},
        {"https://zoom.us/j/1?pwd=a&amp;from=b,,;:!?)]}", "https://zoom.us/j/1?pwd=a&from=b"},
        {"a https://meet.google.com/x then https://zoom.us/j/2", "https://meet.google.com/x"},
        {"https://teams.microsoft.com/l/meetup-join/19%3a/0",
         "https://teams.microsoft.com/l/"
         "meetup-join/19%3a/0"},
        {"https://teams.microsoft.com/meet/42?p=x", "https://teams.microsoft.com/meet/42?p=x"},
        {"https://teams.live.com/meet/9<br>", "https://teams.live.com/meet/9"},
        {"https://agency.zoomgov.com/j/5'", "https://agency.zoomgov.com/j/5"},
        {"https://b\xC3\xBC_ro.zoom.us/my/room\xC2\xA0next",
         "https://b\xC3\xBC_ro.zoom.us/my/room"},
        {"https://a.b.zoom.us/j/1", std::nullopt},  // two labels below the host
        {"HTTPS://ZOOM.US/J/1", std::nullopt},      // case matters
        {"http://zoom.us/j/1", std::nullopt},
        {"https://zoom.us/s/1", std::nullopt},
        {"https://meet.google.com/", std::nullopt},  // nothing after the path
        {"https://teams.live.com/l/meetup-join/1", std::nullopt},
        {"href=\"https://meet.google.com/abc\">x", "https://meet.google.com/abc"},
        {"https://meet.google.com/abc\r\nDial in", "https://meet.google.com/abc"},
        {"https://meet.google.com/abc\xE3\x80\x80next", "https://meet.google.com/abc"},
        {"https://zoomgov.com/my/x", std::nullopt},
        {"", std::nullopt},
    };
    // The loop has no per-row name, so the input text is streamed into the failure message to show
    // which row failed.
    for (const auto& c : cases) EXPECT_EQ(calendar::find_join_link(c.text), c.link) << c.text;
}

// One row of the desktop-link table: a label printed on failure, the web link, and the expected
// AppLink, or nullopt when the link has no desktop form.
struct AppCase {
    const char* name;
    std::string link;
    std::optional<joinlink::AppLink> app;
};

// Expected AppLink for Zoom: the app address, the name that appears in the success log line, and
// the protocol that the recording launcher sees queried in the tests below.
joinlink::AppLink zoom(std::string url) { return {std::move(url), "Zoom", "zoommtg"}; }
joinlink::AppLink teams(std::string url) { return {std::move(url), "Teams", "msteams"}; }

// A link is refused outright if it is not plain https to a bare host: userinfo, a port, an empty
// host, a tab, a no-break space or a C1 control anywhere rejects it. Google Meet, zoomgov and the
// Teams /meet/ forms have no desktop form at all.
TEST(DesktopAppLink, Table) {
    // Zoom needs zoom.us or any subdomain of it, with the host lower-cased in the result. The path
    // must be /j/ plus 9 to 11 digits, with at most one trailing slash. The query may hold only
    // pwd, from and omn; pwd must be non-empty and free of percent escapes, and the last pwd wins.
    // Empty pieces, from, omn and the fragment are dropped. Teams converts only /l/meetup-join/
    // links, keeping host case, escapes and query.
    const std::vector<AppCase> cases = {
        {"zoom subdomain, 11 digits, password", "https://acme.zoom.us/j/12345678901?pwd=aB3.-_",
         zoom("zoommtg://acme.zoom.us/join?action=join&confno=12345678901&pwd=aB3.-_")},
        {"zoom host lower-cased, trailing slash dropped", "https://Acme.ZOOM.us/j/123456789/",
         zoom("zoommtg://acme.zoom.us/join?action=join&confno=123456789")},
        {"deep subdomain", "https://a.b.zoom.us/j/1234567890",
         zoom("zoommtg://a.b.zoom.us/join?action=join&confno=1234567890")},
        {"from and omn ignored, empty pieces skipped, later pwd wins",
         "https://zoom.us/j/123456789?pwd=one&&from=addon&omn=5&pwd=two#frag",
         zoom("zoommtg://zoom.us/join?action=join&confno=123456789&pwd=two")},
        {"unknown query key", "https://zoom.us/j/123456789?pwd=a&uname=x", std::nullopt},
        {"percent escape in password", "https://zoom.us/j/123456789?pwd=a%41", std::nullopt},
        {"empty password", "https://zoom.us/j/123456789?pwd=", std::nullopt},
        {"8 digits", "https://zoom.us/j/12345678", std::nullopt},
        {"12 digits", "https://zoom.us/j/123456789012", std::nullopt},
        {"two trailing slashes", "https://zoom.us/j/123456789//", std::nullopt},
        {"personal room path", "https://zoom.us/my/someone", std::nullopt},
        {"path in upper case", "https://zoom.us/J/123456789", std::nullopt},
        {"look-alike host", "https://evilzoom.us/j/123456789", std::nullopt},
        {"user information", "https://me@zoom.us/j/123456789", std::nullopt},
        {"port", "https://zoom.us:443/j/123456789", std::nullopt},
        {"tab inside", "https://zoom.us/j/123456789\t", std::nullopt},
        {"no-break space inside",
         "https://zoom.us/j/1234\xC2\xA0"
         "56789",
         std::nullopt},
        {"C1 control inside", "https://zoom.us/j/123456789?pwd=a\xC2\x85", std::nullopt},
        {"plain http", "http://zoom.us/j/123456789", std::nullopt},
        {"teams meetup-join keeps host as written and query, drops fragment",
         "https://Teams.Microsoft.com/l/meetup-join/19%3am/0?context=%7b%7d#top",
         teams("msteams://Teams.Microsoft.com/l/meetup-join/19%3am/0?context=%7b%7d")},
        {"teams work meet link", "https://teams.microsoft.com/meet/123?p=x", std::nullopt},
        {"teams path is case-sensitive", "https://teams.microsoft.com/L/meetup-join/1",
         std::nullopt},
        {"teams personal", "https://teams.live.com/meet/123", std::nullopt},
        {"google meet", "https://meet.google.com/abc-defg-hij", std::nullopt},
        {"government host", "https://zoomgov.com/j/123456789", std::nullopt},
        {"empty host", "https:///j/123456789", std::nullopt},
    };
    for (const auto& c : cases) {
        // A mismatch either way, a form where none is expected or the reverse, fails the optional
        // comparison.
        EXPECT_EQ(joinlink::desktop_app_link(c.link), c.app) << c.name;
    }
}

// A launcher that records what it was asked and answers as told.
struct FakeLauncher {
    // Answer given to every protocol query; setting it false forces the web fallback.
    bool registered = true;
    std::vector<std::string> refuse;  // addresses whose opening fails
    // Protocols queried, in order, so tests can check the lookup happens only when a desktop form
    // exists.
    std::vector<std::string> queried;
    // Addresses whose opening succeeded; a refused address is never appended.
    std::vector<std::string> opened;

    // Both lambdas capture this, so the returned Launcher must not outlive the FakeLauncher; each
    // test finishes its calls before the FakeLauncher leaves scope.
    joinlink::Launcher launcher() {
        return {[this](std::string_view protocol) {
                    queried.emplace_back(protocol);
                    return registered;
                },
                [this](std::string_view url) -> core::Result<void, core::Error> {
                    // An exact string match makes the open fail with "no handler", the text later
                    // expected in the warning log line.
                    for (const auto& r : refuse) {
                        if (r == url) return core::fail_text("no handler");
                    }
                    opened.emplace_back(url);
                    // An empty Result is success.
                    return {};
                }};
    }
};

// The app address below is what desktop_app_link derives from this link: host kept, confno taken
// from the /j/ digits, pwd copied.
constexpr const char* kZoomLink = "https://acme.zoom.us/j/123456789?pwd=x";
constexpr const char* kZoomApp = "zoommtg://acme.zoom.us/join?action=join&confno=123456789&pwd=x";

TEST(OpenJoinLink, PrefersTheRegisteredDesktopApp) {
    LogCapture log;
    FakeLauncher fake;
    // With the protocol registered and nothing refused, only the app address is opened, never the
    // web link, and an info line names the app.
    EXPECT_TRUE(joinlink::open_join_link(kZoomLink, fake.launcher()));
    EXPECT_EQ(fake.queried, std::vector<std::string>{"zoommtg"});
    EXPECT_EQ(fake.opened, std::vector<std::string>{kZoomApp});
    EXPECT_TRUE(log.contains("wrenbell::joinlink|info|opened the Zoom desktop app"));
}

// Every row ends with the web link opened, success reported and nothing logged. An unregistered
// protocol and a refused app address both fall back quietly, and a link with no desktop form skips
// the protocol query entirely.
TEST(OpenJoinLink, FallsBackToTheWebLinkSilently) {
    struct Case {
        const char* name;
        std::string link;
        bool registered;
        bool app_refused;
        std::vector<std::string> queried;
    };
    const std::vector<Case> cases = {
        {"protocol not registered", kZoomLink, false, false, {"zoommtg"}},
        {"desktop link refused", kZoomLink, true, true, {"zoommtg"}},
        {"no desktop form", "https://meet.google.com/abc-defg-hij", true, false, {}},
    };
    for (const auto& c : cases) {
        LogCapture log;
        FakeLauncher fake;
        fake.registered = c.registered;
        // Only the app address is refused, so the fallback to the web link can still succeed.
        if (c.app_refused) fake.refuse = {kZoomApp};
        EXPECT_TRUE(joinlink::open_join_link(c.link, fake.launcher())) << c.name;
        EXPECT_EQ(fake.queried, c.queried) << c.name;
        EXPECT_EQ(fake.opened, std::vector<std::string>{c.link}) << c.name;
        EXPECT_EQ(log.text(), "") << c.name;
    }
}

// open_join_link returns false only when the web link itself fails, and the opener's error text is
// appended to the warning.
TEST(OpenJoinLink, ReportsAWebLinkThatCannotBeOpened) {
    LogCapture log;
    FakeLauncher fake;
    fake.registered = false;
    // An unregistered protocol means the app form is never tried, and refusing the web link leaves
    // nothing to fall back to.
    fake.refuse = {kZoomLink};
    EXPECT_FALSE(joinlink::open_join_link(kZoomLink, fake.launcher()));
    EXPECT_TRUE(log.contains("wrenbell::joinlink|warning|failed to open join URL: no handler"));
}

// The system launcher against stand-ins for the desktop's query and opener programs, placed
// first in PATH: the link reaches the opener as one argument, untouched by any shell.
class SystemLauncher : public ::testing::Test {
  protected:
    // Puts the temp directory first so scripts named like the desktop tools win the PATH lookup.
    // When PATH is unset, /usr/bin:/bin keeps other programs reachable.
    void SetUp() override {
        const char* old = std::getenv("PATH");
        // path_ is declared after dir_, so it is destroyed first, before the directory.
        path_.emplace("PATH", dir_.path().string() + ":" + (old ? old : "/usr/bin:/bin"));
    }

    // Writes a python3 script under the given name in the temp directory; sys and time are
    // imported before every body, which may use either.
    void stub(const std::string& name, const std::string& body) {
        const auto file = dir_ / name;
        testing_support::write_text(file, "#!/usr/bin/python3\nimport sys, time\n" + body);
        // owner_all replaces the mode with read, write and execute for the owner only, enough for
        // the launcher to run the script.
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    // The opener script appends one repr of its argument list per call, so the file shows both how
    // many arguments arrived and their exact text.
    std::filesystem::path opened_file() const { return dir_ / "opened.txt"; }

    testing_support::TempDir dir_;
    std::optional<testing_support::ScopedEnv> path_;
};

TEST_F(SystemLauncher, OpensTheRegisteredAppWithTheLinkAsOneArgument) {
    // Prints a desktop entry only for the exact zoommtg query; any other query exits 0 with no
    // output, which the msteams case below shows counts as unregistered.
    stub("xdg-mime",
         "sys.exit(0) if sys.argv[1:] != ['query', 'default', 'x-scheme-handler/zoommtg'] "
         "else print('zoom.desktop')\n");
    stub("xdg-open",
         "open('" + opened_file().string() + "', 'a').write(repr(sys.argv[1:]) + '\\n')\n");
    const std::string link = "https://zoom.us/j/123456789?pwd=a;b|c$d`e`";
    // Not a Zoom desktop form (the password holds characters outside the allowed set), so the
    // web link itself is opened.
    EXPECT_TRUE(joinlink::open_join_link(link));
    // A plain password does have a desktop form, and the query script answers for zoommtg, so the
    // app address reaches the opener.
    EXPECT_TRUE(joinlink::open_join_link("https://zoom.us/j/123456789?pwd=ok"));
    // Each call shows exactly one argument, with the shell metacharacters of the first link
    // intact.
    EXPECT_EQ(testing_support::read_text(opened_file()),
              "['https://zoom.us/j/123456789?pwd=a;b|c$d`e`']\n"
              "['zoommtg://zoom.us/join?action=join&confno=123456789&pwd=ok']\n");
}

TEST_F(SystemLauncher, UnregisteredOrSlowProtocolQueryIsNo) {
    // msteams gets an empty line, meaning unregistered. Any other protocol sleeps 20 seconds.
    stub("xdg-mime", "print('') if sys.argv[3].endswith('msteams') else time.sleep(20)\n");
    EXPECT_FALSE(joinlink::protocol_registered("msteams"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(joinlink::protocol_registered("zoommtg"));
    // The 20-second query still returns false in under 4 seconds, so a query that takes too long
    // is cut off and treated as unregistered.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(SystemLauncher, OpenerFailureIsReported) {
    // The failing query means no app is tried; the opener's exit status 3 is then reported in the
    // warning text.
    stub("xdg-mime", "sys.exit(1)\n");
    stub("xdg-open", "sys.exit(3)\n");
    LogCapture log;
    EXPECT_FALSE(joinlink::open_join_link("https://meet.google.com/abc"));
    EXPECT_TRUE(log.contains(
        "wrenbell::joinlink|warning|failed to open join URL: xdg-open found no program to open "
        "the address (exit status 3)"));
}

}  // namespace
