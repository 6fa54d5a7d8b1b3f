#include "settings/calendars.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "accounts/sign_in.hpp"
#include "accounts/token_store.hpp"
#include "accounts/watchers.hpp"
#include "build_settings.hpp"
#include "calendar/event.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "config/source_status.hpp"
#include "core/rfc3339.hpp"
#include "platform/file_dialog.hpp"
#include "platform/lock.hpp"
#include "settings/harness/ui_harness.hpp"
#include "settings/icloud_check.hpp"
#include "settings/source_problems.hpp"
#include "support/fake_credential_store.hpp"
#include "support/loopback_server.hpp"
#include "support/manual_clock.hpp"
#include "support/provider_clients.hpp"
#include "support/step_sleeper.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using config::ConfiguredCalendarSource;
using settings_test::UiHarness;

ConfiguredCalendarSource ics(std::string path, bool enabled = true) {
    return ConfiguredCalendarSource{config::IcsSource{std::move(path), enabled}};
}
ConfiguredCalendarSource account(std::string provider, std::string email) {
    return ConfiguredCalendarSource{
        config::OAuthSource{std::move(provider), std::move(email), true}};
}

// The Calendars section over a window state whose workers and sign-in are recorded.
struct CalendarsPage {
    testing_support::ScopedConfigHome home;
    testing_support::ScopedTokenStore tokens;
    testing_support::ManualClock clock;
    std::optional<SettingsApp> app;
    UiHarness ui{ImVec2(720, 1400)};
    std::vector<IcloudCheckJob> checks;
    std::vector<CalendarListJob> list_jobs;
    std::vector<std::string> signins;
    bool store_opens = true;

    explicit CalendarsPage(std::vector<ConfiguredCalendarSource> sources = {}) {
        config::Config c;
        c.calendar_sources = std::move(sources);
        EXPECT_TRUE(config::save(c).has_value());
        StartupData data;
        data.config = c;
        data.config_stamp = config::file_stamp();
        data.statuses = source_status::load_all();
        app.emplace(std::move(data), WindowCommands{}, clock);
        auto& w = app->calendars.workers;
        w.check_icloud = [this](IcloudCheckJob job) { checks.push_back(std::move(job)); };
        w.load_calendars = [this](CalendarListJob job) { list_jobs.push_back(std::move(job)); };
        w.save_password = [](PasswordSaveJob job) { save_icloud_password(std::move(job)); };
        w.open_key_entry = [this]() -> core::Result<void, std::string> {
            if (store_opens) return {};
            return core::fail(std::string("no secret service"));
        };
        w.start_signin = [this](const std::string& provider) { signins.push_back(provider); };
    }
    ~CalendarsPage() { platform::set_file_dialog_answer({}); }

    UiHarness::Draw draw() {
        return [this] { calendars_section(*app, app->palette()); };
    }
    void frame() { ui.frame(draw()); }
    void click(std::string_view name) { ui.click(name, draw()); }
    void type_into(std::string_view field, std::string_view text) {
        click(field);
        ui.type(text, draw());
    }
    void press(ImGuiKey key) {
        ui.io().KeysDown[key] = true;
        frame();
        ui.io().KeysDown[key] = false;
        frame();
    }
    std::vector<ConfiguredCalendarSource> on_disk() {
        return config::load().value_or(config::Config{}).calendar_sources;
    }
    std::vector<std::string> keys_on_disk() {
        std::vector<std::string> keys;
        for (const auto& s : on_disk()) keys.push_back(s.source_key());
        return keys;
    }
};

TEST(Calendars, MovesTakeOutThenInsertAndSaveOnlyRealChanges) {
    const struct {
        SourceListAction::Move move;
        std::vector<std::string> order;
    } cases[] = {
        {{0, 2}, {"ics:b", "ics:c", "ics:a"}}, {{2, 0}, {"ics:c", "ics:a", "ics:b"}},
        {{1, 2}, {"ics:a", "ics:c", "ics:b"}}, {{1, 1}, {"ics:a", "ics:b", "ics:c"}},
        {{0, 3}, {"ics:a", "ics:b", "ics:c"}}, {{5, 0}, {"ics:a", "ics:b", "ics:c"}},
    };
    for (const auto& c : cases) {
        CalendarsPage page({ics("a"), ics("b"), ics("c")});
        const auto stamp = config::file_stamp();
        apply_source_action(*page.app, SourceListAction{c.move});
        EXPECT_EQ(page.keys_on_disk(), c.order) << c.move.from << "->" << c.move.to;
        const bool unchanged = c.order == std::vector<std::string>{"ics:a", "ics:b", "ics:c"};
        if (unchanged) {
            EXPECT_EQ(config::file_stamp(), stamp) << "nothing is written";
        }
    }
}

// An edit of one source changes that entry in the file as it is now: entries another program
// added or removed since the window last read the file stay as that program left them.
TEST(Calendars, EditsChangeOnlyTheirEntryInTheFileAsItIsNow) {
    CalendarsPage page({ics("a"), ics("b"), ics("c")});
    // Behind the window's back, a sign-in adds an account and an editor takes b out.
    config::Config outside;
    outside.calendar_sources = {ics("a"), ics("c"), account("google", "ada@example.com")};
    ASSERT_TRUE(config::save(outside));

    apply_source_action(*page.app, SourceListAction{SourceListAction::SetEnabled{2, false}});
    auto on_disk = page.on_disk();
    EXPECT_EQ(on_disk,
              (std::vector{ics("a"), ics("c", false), account("google", "ada@example.com")}));
    EXPECT_EQ(page.app->config.calendar_sources, on_disk);

    // The window's list is the file's now; a move names its entries by what they are.
    apply_source_action(*page.app, SourceListAction{SourceListAction::Move{2, 0}});
    EXPECT_EQ(page.keys_on_disk(),
              (std::vector<std::string>{"google:ada@example.com", "ics:a", "ics:c"}));
}

TEST(Calendars, DraggingAHandleReordersTheList) {
    CalendarsPage page({ics("a"), ics("b"), ics("c")});
    page.frame();
    // The second row dropped below the middle of the third.
    const auto third = page.ui.find("row-2");
    page.ui.drag("handle-1", ImVec2(third.centre().x, third.centre().y + 5), page.draw());
    EXPECT_EQ(page.keys_on_disk(), (std::vector<std::string>{"ics:a", "ics:c", "ics:b"}));
    // Let go where it started: nothing changes.
    page.ui.drag("handle-0", page.ui.find("handle-0").centre(), page.draw());
    EXPECT_EQ(page.keys_on_disk(), (std::vector<std::string>{"ics:a", "ics:c", "ics:b"}));
}

TEST(Calendars, TwinRowsOfOneFileAreDraggedAlone) {
    // Two entries of the same file, told apart by their switches.
    CalendarsPage page({ics("team.ics", true), ics("team.ics", false), ics("other.ics")});
    page.frame();
    const auto last = page.ui.find("row-2");
    page.ui.drag("handle-0", ImVec2(last.centre().x, last.max.y + 4), page.draw());
    const auto sources = page.on_disk();
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_FALSE(sources[0].enabled());
    EXPECT_EQ(sources[1].source_key(), "ics:other.ics");
    EXPECT_TRUE(sources[2].enabled());
    EXPECT_EQ(sources[2].source_key(), "ics:team.ics");
}

TEST(Calendars, ArrowKeysMoveTheFocusedRow) {
    CalendarsPage page({ics("a"), ics("b"), ics("c")});
    page.click("handle-0");
    page.press(ImGuiKey_UpArrow);  // already first
    EXPECT_EQ(page.keys_on_disk(), (std::vector<std::string>{"ics:a", "ics:b", "ics:c"}));
    page.press(ImGuiKey_DownArrow);
    EXPECT_EQ(page.keys_on_disk(), (std::vector<std::string>{"ics:b", "ics:a", "ics:c"}));
    // The focus went with the row: the next press moves it again.
    page.press(ImGuiKey_DownArrow);
    EXPECT_EQ(page.keys_on_disk(), (std::vector<std::string>{"ics:b", "ics:c", "ics:a"}));
    page.press(ImGuiKey_DownArrow);  // now last
    EXPECT_EQ(page.keys_on_disk(), (std::vector<std::string>{"ics:b", "ics:c", "ics:a"}));
}

// An account with everything the window keeps for it: a selection, an open checklist, a token
// file and a status entry.
struct AccountFixture : CalendarsPage {
    AccountFixture() : CalendarsPage({account("google", "ada@example.com"), ics("/cal/team.ics")}) {
        app->config.calendar_selection["google:ada@example.com"] = {"work"};
        EXPECT_TRUE(save_settings_now(*app));
        app->calendars.calendar_lists["google:ada@example.com"] = CalendarListState{true, {}};
        EXPECT_TRUE(token_store::save_token({"google", "ada@example.com"}, "refresh").has_value());
        source_status::record("google:ada@example.com", "Dns Failed");
        source_status::record("ics:/cal/team.ics", "missing file");
        source_status::record("ics:/gone.ics", "missing file");
    }
    bool token_file() {
        return std::filesystem::exists(
            token_store::token_path({"google", "ada@example.com"}).value());
    }
};

TEST(Calendars, RemovingAnAccountTakesEverythingOfIt) {
    AccountFixture page;
    page.frame();
    page.click("remove-0");
    const auto on_disk = config::load().value();
    ASSERT_EQ(on_disk.calendar_sources.size(), 1u);
    EXPECT_TRUE(on_disk.calendar_selection.empty());
    EXPECT_TRUE(page.app->calendars.calendar_lists.empty());
    EXPECT_FALSE(page.token_file());
    const auto statuses = source_status::load_all();
    EXPECT_EQ(statuses.size(), 1u);
    EXPECT_NE(source_status::find(statuses, "ics:/cal/team.ics"), nullptr);

    // The last source: an .ics file, which has no token; the status file empties.
    page.click("remove-0");
    EXPECT_TRUE(page.on_disk().empty());
    EXPECT_TRUE(source_status::load_all().empty());
    page.frame();
    EXPECT_TRUE(page.ui.drawn("no-calendars"));
}

TEST(Calendars, AFailedSaveKeepsTheRemovedAccountsSignIn) {
    AccountFixture page;
    // config.toml cannot be replaced: a folder stands in its place.
    const auto path = config::config_path().value();
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    apply_source_action(*page.app, SourceListAction{SourceListAction::Remove{0}});
    EXPECT_EQ(page.app->config.calendar_sources.size(), 2u);  // nothing was removed
    EXPECT_TRUE(page.token_file());
    EXPECT_TRUE(page.app->calendars.calendar_lists.contains("google:ada@example.com"));
}

TEST(Calendars, SignInAgainStartsOnlyProvidersItKnows) {
    const struct {
        const char* provider;
        std::vector<std::string> signins;
        bool apple_form;
        bool refused;
    } cases[] = {
        {"google", {"google"}, false, false},
        {"microsoft", {"microsoft"}, false, false},
        {"zoho", {"zoho"}, false, false},
        {"apple", {}, true, false},
        {"Zoho", {}, false, true},
        {"", {}, false, true},
    };
    for (const auto& c : cases) {
        CalendarsPage page({account(c.provider, "ada@example.com")});
        source_status::record(std::string(c.provider) + ":ada@example.com", "invalid_grant");
        page.app->source_statuses = source_status::load_all();
        page.click("sign-in-again-0");
        EXPECT_EQ(page.signins, c.signins) << c.provider;
        EXPECT_EQ(page.app->calendars.apple_form.open, c.apple_form) << c.provider;
        if (c.apple_form) {
            EXPECT_EQ(page.app->calendars.apple_form.apple_id, "ada@example.com");
        }
        EXPECT_EQ(page.app->calendars.row_message.has_value(), c.refused) << c.provider;
    }
}

TEST(Calendars, BrowserSignInNeedsTheCredentialStore) {
    testing_support::ScopedProviderClients clients;
    CalendarsPage page;
    page.frame();
    EXPECT_TRUE(page.ui.item("Sign in with Google"));
    page.store_opens = false;
    page.click("Sign in with Google");
    EXPECT_TRUE(page.signins.empty());
    ASSERT_NE(credential_store_notice(), nullptr);
    page.store_opens = true;
    page.click("Sign in with Microsoft");
    EXPECT_EQ(page.signins, std::vector<std::string>{"microsoft"});
    EXPECT_EQ(credential_store_notice(), nullptr);
}

TEST(Calendars, AppleFormChecksTheNormalisedAccount) {
    CalendarsPage page;
    page.click("Sign in with Apple");
    page.click("Connect");
    EXPECT_TRUE(page.checks.empty());
    EXPECT_EQ(page.app->calendars.apple_form.error,
              "Enter your Apple ID and an app-specific password.");

    page.type_into("##apple-id", "  Ada.Lovelace@iCloud.COM ");
    page.type_into("##app-password", "abcd efgh\u00A0ijkl-mnop");
    page.click("Connect");
    ASSERT_EQ(page.checks.size(), 1u);
    EXPECT_EQ(page.checks[0].apple_id, "ada.lovelace@icloud.com");
    EXPECT_EQ(page.checks[0].password, "abcdefghijkl-mnop");
    EXPECT_EQ(page.app->calendars.apple_form.apple_id, "  Ada.Lovelace@iCloud.COM ");
    EXPECT_TRUE(page.app->calendars.apple_form.connecting);

    // A failure keeps the form open with the message.
    auto& job = page.checks[0];
    job.replies.send(
        IcloudCheckReply{job.check, job.apple_id, std::string("Could not reach iCloud.")});
    page.frame();
    EXPECT_EQ(page.app->calendars.apple_form.error, "Could not reach iCloud.");
    EXPECT_FALSE(page.app->calendars.apple_form.connecting);

    // Success stores the password and adds the account once.
    page.click("Connect");
    ASSERT_EQ(page.checks.size(), 2u);
    auto& ok = page.checks[1];
    ok.replies.send(IcloudCheckReply{ok.check, ok.apple_id, std::nullopt});
    page.frame();
    EXPECT_FALSE(page.app->calendars.apple_form.open);
    EXPECT_EQ(page.keys_on_disk(), std::vector<std::string>{"apple:ada.lovelace@icloud.com"});
    EXPECT_EQ(token_store::read_token({"apple", "ada.lovelace@icloud.com"}).value(),
              "abcdefghijkl-mnop");
}

// The keyring may hold the store of the password for as long as its unlock prompt is open: the
// window goes on drawing meanwhile, and adds the account once the store has answered.
TEST(Calendars, TheWindowDrawsOnWhileThePasswordIsStored) {
    CalendarsPage page;
    page.app->calendars.workers.save_password = CalendarWorkers::standard().save_password;
    page.click("Sign in with Apple");
    page.type_into("##apple-id", "ada@icloud.com");
    page.type_into("##app-password", "abcd-efgh-ijkl-mnop");
    page.click("Connect");
    ASSERT_EQ(page.checks.size(), 1u);
    page.tokens.keyring().hold_reads();
    auto& job = page.checks[0];
    job.replies.send(IcloudCheckReply{job.check, job.apple_id, std::nullopt});
    page.frame();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (page.tokens.keyring().reads_waiting() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(page.tokens.keyring().reads_waiting(), 1);
    page.frame();
    EXPECT_TRUE(page.app->calendars.apple_form.connecting);
    EXPECT_TRUE(page.on_disk().empty());

    page.tokens.keyring().release_reads();
    for (int i = 0; i < 500 && page.app->calendars.apple_form.open; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        page.frame();
    }
    EXPECT_FALSE(page.app->calendars.apple_form.open);
    EXPECT_EQ(page.keys_on_disk(), std::vector<std::string>{"apple:ada@icloud.com"});
    EXPECT_EQ(token_store::read_token({"apple", "ada@icloud.com"}).value(), "abcd-efgh-ijkl-mnop");
}

TEST(Calendars, ACancelledAppleCheckLeavesNothingBehind) {
    CalendarsPage page;
    page.click("Sign in with Apple");
    page.type_into("##apple-id", "ada@icloud.com");
    page.type_into("##app-password", "abcd-efgh-ijkl-mnop");
    page.click("Connect");
    ASSERT_EQ(page.checks.size(), 1u);
    page.click("Cancel");
    EXPECT_FALSE(page.app->calendars.apple_form.open);
    EXPECT_FALSE(page.app->calendars.apple_form.connecting);

    // The form opened anew waits for no earlier check; the late success changes nothing.
    page.click("Sign in with Apple");
    auto& job = page.checks[0];
    job.replies.send(IcloudCheckReply{job.check, job.apple_id, std::nullopt});
    page.frame();
    EXPECT_TRUE(page.on_disk().empty());
    EXPECT_FALSE(token_store::read_token({"apple", "ada@icloud.com"}).value());
    EXPECT_TRUE(page.app->calendars.apple_form.open);
}

TEST(Calendars, AddsIcsFilesAndLinks) {
    CalendarsPage page;
    std::optional<std::filesystem::path> answer = "/home/ada/team.ics";
    platform::set_file_dialog_answer([&](const platform::FileDialogRequest& request) {
        EXPECT_EQ(request.filters.at(0).name, "iCalendar");
        EXPECT_EQ(request.filters.at(0).extensions, std::vector<std::string>{"ics"});
        return answer;
    });
    page.click("Add .ics file...");
    answer.reset();
    page.click("Add .ics file...");  // cancelled
    EXPECT_EQ(page.keys_on_disk(), std::vector<std::string>{"ics:/home/ada/team.ics"});

    // The form's field takes the keyboard; Enter adds.
    page.click("Add .ics link...");
    page.ui.type("ftp://example.com/x.ics", page.draw());
    EXPECT_EQ(page.app->calendars.ics_link_form.url, "ftp://example.com/x.ics");
    EXPECT_EQ(page.app->calendars.ics_link_form.error,
              "Enter an address that starts with https:// or http://.");
    page.type_into("##ics-link", " webcal://example.com/cal/team.ics ");
    EXPECT_FALSE(page.app->calendars.ics_link_form.open);
    page.click("Add .ics link...");
    page.ui.io().AddInputCharactersUTF8("https://example.com/b.ics");
    page.frame();
    page.click("Add");
    EXPECT_EQ(page.keys_on_disk(), (std::vector<std::string>{"ics:/home/ada/team.ics",
                                                             "ics:https://example.com/cal/team.ics",
                                                             "ics:https://example.com/b.ics"}));
}

TEST(Calendars, CalendarLinksAreChecked) {
    const struct {
        const char* typed;
        std::optional<std::string> stored;  // nothing: refused
    } cases[] = {
        {"https://example.com/a.ics", "https://example.com/a.ics"},
        {"  HTTP://example.com/a.ics\t", "http://example.com/a.ics"},
        {"webcal://example.com/a.ics", "https://example.com/a.ics"},
        {"WebCalS://example.com/a.ics", "https://example.com/a.ics"},
        {"ftp://example.com/a.ics", std::nullopt},
        {"", std::nullopt},
        {"example.com/a.ics", std::nullopt},
        {"https://", std::nullopt},
        {"https:///a.ics", std::nullopt},
        {"https://example.com/a b.ics", std::nullopt},
    };
    for (const auto& c : cases) {
        std::string url = c.typed;
        const auto problem = check_ics_link(url);
        EXPECT_EQ(!problem.has_value(), c.stored.has_value()) << c.typed;
        if (c.stored) {
            EXPECT_EQ(url, *c.stored);
        }
    }
}

TEST(Calendars, CalendarChoiceOnlyForGoogleAndMicrosoft) {
    CalendarsPage page({account("zoho", "z@example.com"), account("google", "g@example.com")});
    page.frame();
    EXPECT_FALSE(page.ui.item("choose-calendars-0"));
    page.click("choose-calendars-1");
    ASSERT_EQ(page.list_jobs.size(), 1u);
    EXPECT_EQ(page.list_jobs[0].source_key, "google:g@example.com");
    const auto& state = page.app->calendars.calendar_lists.at("google:g@example.com");
    EXPECT_TRUE(state.expanded);
    EXPECT_TRUE(std::holds_alternative<CalendarListState::Loading>(state.load));
    // A loaded list is kept: closing and opening again fetches nothing.
    auto& job = page.list_jobs[0];
    job.replies.send(
        CalendarListReply{job.source_key, std::vector<CalendarChoice>{{"p", "Main", true, true}}});
    page.frame();
    page.click("choose-calendars-1");
    page.click("choose-calendars-1");
    EXPECT_EQ(page.list_jobs.size(), 1u);
    // A reply for an account removed meanwhile is dropped.
    apply_source_action(*page.app, SourceListAction{SourceListAction::Remove{1}});
    job.replies.send(CalendarListReply{job.source_key, std::string("late")});
    page.frame();
    EXPECT_TRUE(page.app->calendars.calendar_lists.empty());
}

TEST(Calendars, RowTexts) {
    // A link names itself by its host and by its last path part when that is a file name, never
    // by a password or token, whatever its scheme or letter case; a file path shows as it is,
    // whatever characters a file name holds.
    const struct {
        const char* path;
        const char* name;      // line 1
        const char* location;  // line 2
    } rows[] = {
        {"https://example.com/cal/team.ics", "team.ics", "https://example.com"},
        {"https://example.com/cal/team.ics/", "team.ics", "https://example.com"},
        {"https://example.com/cal/basic.ical", "basic.ical", "https://example.com"},
        {"https://ada@example.com/cal/team.ics", "team.ics", "https://example.com"},
        {"https://ada:Pw1@example.com/cal/team.ics?token=Tk1#Fr1", "team.ics",
         "https://example.com"},
        {"https://ada:P@w:2%40x@example.com:8443/team.ics/?token=Tk2", "team.ics",
         "https://example.com:8443"},
        {"http://ada:Pw3@example.com", "example.com", "http://example.com"},
        {"https://example.com/?token=Tk4", "example.com", "https://example.com"},
        {"https://example.com/cal/..", "example.com", "https://example.com"},
        // A last path part that is no file name may be the token that reads the calendar.
        {"https://cloud.example.test/remote.php/dav/public-calendars/Tk7secretTokenAsPath9f8e7d6c",
         "cloud.example.test", "https://cloud.example.test"},
        {"https://example.com/cal/team/", "example.com", "https://example.com"},
        {"https://example.com/feed/Tk8secret.a1b2c3d4e5", "example.com", "https://example.com"},
        {"https://example.com/feed/.ics", "example.com", "https://example.com"},
        {"https://example.com/feed/Tk9.2024", "example.com", "https://example.com"},
        // Typed by hand: read as the link it is fetched from.
        {"webcal://dave:W3bPass@example.com/cal.ics?token=Tk5#frag", "cal.ics",
         "https://example.com"},
        {"HTTPS://EVE:UpperPass@HOST.example/Up.ics?token=Tk6", "Up.ics", "https://HOST.example"},
        {"WebCalS://example.com/feed", "example.com", "https://example.com"},
        {"Http://ada:Pw7@example.com", "example.com", "http://example.com"},
        // Not a calendar link, but its password stays hidden all the same.
        {"ftp://ada:Pw8@example.com/pub/team.ics", "team.ics", "ftp://example.com"},
        // A raw "/" in the password ends the host early: nothing of what follows is named.
        {"https://ada:Pw/5@example.com/team.ics", "https://\u2026", "https://\u2026"},
        {"/home/ada/holidays.ics", "holidays.ics", "/home/ada/holidays.ics"},
        {"/srv/ada:x@example.com/team?x#y.ics", "team?x#y.ics",
         "/srv/ada:x@example.com/team?x#y.ics"},
        {"holidays.ics", "holidays.ics", "holidays.ics"},
        {"/", "/", "/"},
        {"", "", ""},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(ics_display_name(r.path), r.name) << r.path;
        EXPECT_EQ(ics_location_text(r.path), r.location) << r.path;
    }
    EXPECT_EQ(badge_text(ics("x")), ".ics");
    EXPECT_EQ(badge_text(account("google", "a")), "G");
    EXPECT_EQ(badge_text(account("", "a")), "?");
    EXPECT_EQ(badge_text(account("\u00e9t\u00e9", "a")), "\u00e9");
    EXPECT_EQ(provider_title("microsoft"), "Microsoft");
    EXPECT_EQ(provider_title(""), "");
}

TEST(Calendars, ProblemRowsShowTheirTrouble) {
    CalendarsPage page({account("google", "ada@example.com"), ics("/cal/team.ics")});
    const auto now = page.clock.now();
    auto stamp = [&](std::chrono::seconds ago) { return core::rfc3339::format(now - ago); };
    const auto started = stamp(std::chrono::seconds(299));
    page.app->source_statuses["google:ada@example.com"] = {"Dns Failed", started, started};
    page.frame();
    EXPECT_FALSE(page.ui.drawn("problem-0"));
    page.clock.advance(std::chrono::seconds(1));
    page.frame();
    EXPECT_TRUE(page.ui.drawn("problem-0"));
    EXPECT_FALSE(page.ui.drawn("sign-in-again-0"));
    EXPECT_TRUE(page.ui.drawn("change-file-1"));
}

// What the rows of private links draw, the technical message on hover included, names each link
// and holds none of its secrets; the file keeps the links as they were.
TEST(Calendars, NoSecretOfALinkIsDrawn) {
    const std::vector<std::string> links = {
        "https://ada:Pw1secret@cal.example.com/team.ics?token=Tk1secret#Fr1secret",
        "https://ada:Pw2@secret:Pw2%40secret@cal.example.com/dept/rota.ics",
        "http://ada:Pw3secret@cal.example.com?auth=Tk3secret",
        "https://ada@cal.example.com/u/holidays.ics?auth=Tk4secret",
        "webcal://dave:W3bPass@cal.example.com/team.ics?token=Tk5secret#frag",
        "HTTPS://EVE:UpperPass@CAL.EXAMPLE.COM/Up.ics?token=Tk6secret",
        "https://cloud.example.test/remote.php/dav/public-calendars/Tk7secretTokenAsPath9f8e7d6c",
    };
    std::vector<ConfiguredCalendarSource> sources;
    for (const auto& link : links) sources.push_back(ics(link));
    sources.push_back(ics("/home/ada/secret-holidays.ics"));
    CalendarsPage page(sources);
    // The second link failed, as the tray program's watcher records it.
    watchers::status_file_recorder()(
        "ics:" + links[1], std::string(calendar::kUrlFetchFailed) + links[1] + ": status code 404");
    page.app->source_statuses = source_status::load_all();
    page.frame();
    std::string drawn = page.ui.texts();
    page.ui.move_to(page.ui.find("problem-1").centre(), page.draw());
    page.frame();  // a tooltip shows from its second frame on
    drawn += page.ui.texts();

    for (const char* shown :
         {"team.ics", "rota.ics", "cal.example.com", "holidays.ics", "https://cal.example.com",
          "Up.ics", "https://CAL.EXAMPLE.COM", "https://cloud.example.test",
          "http://cal.example.com", "No calendar at this link (404).",
          "failed to fetch calendar URL: https://cal.example.com/<redacted>",
          "/home/ada/secret-holidays.ics"}) {
        EXPECT_NE(drawn.find(shown), std::string::npos) << shown << " not in\n" << drawn;
    }
    for (const char* secret : {"Pw1", "Tk1", "Fr1", "Pw2", "Pw3", "Tk3", "Tk4", "ada:", "ada@",
                               "dave", "W3bPass", "Tk5", "frag", "EVE", "UpperPass", "Tk6",
                               "Tk7"}) {
        EXPECT_EQ(drawn.find(secret), std::string::npos) << secret << " in\n" << drawn;
    }
    EXPECT_EQ(page.on_disk(), sources);
}

// A provider this build has no client credentials for gets no sign-in button but the sentence
// that says why; a build with them offers the buttons as ever.
TEST(Calendars, ProvidersTheBuildCannotSignInToAreExplainedNotOffered) {
    const struct {
        const char* provider;
        const char* first;  // the label with no calendar yet
        const char* more;   // the label once there is one
    } providers[] = {{"google", "Sign in with Google", "+ Google"},
                     {"microsoft", "Sign in with Microsoft", "+ Microsoft"},
                     {"zoho", "Sign in with Zoho", "+ Zoho"}};
    for (const bool empty : {true, false}) {
        CalendarsPage page(empty ? std::vector<ConfiguredCalendarSource>{}
                                 : std::vector<ConfiguredCalendarSource>{ics("/cal/team.ics")});
        std::vector<std::string> reasons;
        {
            testing_support::ScopedProviderClients none("", "");
            page.frame();
            for (const auto& p : providers) {
                EXPECT_FALSE(page.ui.drawn(empty ? p.first : p.more)) << p.provider;
                const auto why = sign_in::unavailable_reason(p.provider);
                ASSERT_TRUE(why) << p.provider;
                EXPECT_TRUE(page.ui.drawn(*why)) << *why;
                reasons.push_back(*why);
            }
            EXPECT_TRUE(page.ui.drawn(empty ? "Sign in with Apple" : "+ Apple"));
        }
        testing_support::ScopedProviderClients clients;
        page.frame();
        for (const auto& p : providers) EXPECT_TRUE(page.ui.drawn(empty ? p.first : p.more));
        for (const auto& why : reasons) EXPECT_FALSE(page.ui.drawn(why));
    }
}

// The Apple form and the message for a refused password name Apple's account site.
TEST(Calendars, TheAppleFormNamesApplesAccountSite) {
    const std::string host = build_settings::apple_account_host;
    EXPECT_TRUE(std::regex_match(host, std::regex("[a-z0-9-]+(\\.[a-z0-9-]+)+"))) << host;
    CalendarsPage page;
    page.click("Sign in with Apple");
    EXPECT_TRUE(page.ui.drawn("Open " + host));
    EXPECT_EQ(icloud_failure_message("caldav request failed: status code 401"),
              "Apple did not accept that Apple ID and app-specific password. Use an "
              "app-specific password from " +
                  host + ", not your Apple ID password.");
}

// What the tray program's watcher records for a calendar file that is gone and for a link that
// answers 404 is what their rows say, at once (neither waits out a grace period).
TEST(Calendars, AFileThatIsGoneAndALinkAnswering404SayWhyOnTheirRows) {
    testing_support::LoopbackServer server;  // serves no calendar: every address answers 404
    server.start();
    testing_support::TempDir dir;
    const std::string file = (dir / "team.ics").string();
    const std::string link = "https://calendar.example.test/team.ics";
    CalendarsPage page({ics(file), ics(link)});
    for (const auto& source : page.app->config.calendar_sources) {
        // One read by the watcher the tray program runs for the source.
        auto [tx, rx] = watchers::make_calendar_channel();
        auto stop = watchers::make_stop_flag();
        testing_support::StepSleeper sleeper(page.clock, stop);
        sleeper.stop_after(std::chrono::seconds(1));
        watchers::run_ics_watcher(std::move(tx), watchers::ics_location(source.ics()->path_or_url),
                                  source.source_key(), stop, {60, &sleeper, &page.clock});
    }
    page.app->source_statuses = source_status::load_all();
    page.frame();
    const struct {
        std::string key;
        std::string detail;
    } rows[] = {
        {"ics:" + file, "There is no file at this path."},
        {"ics:" + link, "No calendar at this link (404)."},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const auto* status = source_status::find(page.app->source_statuses, rows[i].key);
        ASSERT_NE(status, nullptr) << rows[i].key;
        const auto since =
            source_status::since_text(status->first_error_at.value(), page.clock.now());
        ASSERT_TRUE(since);
        EXPECT_TRUE(page.ui.drawn("problem-" + std::to_string(i))) << rows[i].key;
        EXPECT_TRUE(page.ui.drawn(rows[i].detail + " Since " + *since + "."))
            << status->last_error.value_or("");
    }
}

// Only a running tray program checks the calendars: while none runs the card says so once, above
// the rows (so a row without a problem is not taken for a checked one), and offers the start.
TEST(Calendars, WithoutATrayProgramTheCardSaysTheCalendarsAreNotChecked) {
    for (const bool with_sources : {false, true}) {
        SCOPED_TRACE(with_sources ? "with sources" : "none yet");
        CalendarsPage page(with_sources ? std::vector{ics("a"), ics("b")}
                                        : std::vector<ConfiguredCalendarSource>{});
        int starts = 0;
        page.app->tray.start = [&]() -> core::Result<EndCheck, std::string> {
            ++starts;
            return EndCheck{};
        };
        page.frame();
        const auto note = page.ui.find("tray note calendars");
        EXPECT_GT(note.min.y, page.ui.find("Calendars").max.y);
        const auto first = page.ui.item(with_sources ? "row-0" : "no-calendars");
        ASSERT_TRUE(first);
        EXPECT_LT(page.ui.find("Start Wren Bell##calendars").max.y, first->min.y);
        EXPECT_LT(note.max.y, first->min.y);

        page.click("Start Wren Bell##calendars");
        EXPECT_EQ(starts, 1);
        EXPECT_TRUE(page.app->tray.starting());

        auto tray_program = platform::try_lock_file(page.home.data_dir() / "wrenbell.lock");
        ASSERT_TRUE(tray_program);
        probe_tray_program(*page.app);
        EXPECT_TRUE(page.app->tray.running);
        page.frame();
        EXPECT_FALSE(page.ui.drawn("tray note calendars"));
        EXPECT_FALSE(page.ui.drawn("Start Wren Bell##calendars"));
    }
}

}  // namespace
