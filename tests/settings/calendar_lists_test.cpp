// The calendar lists of Google and Microsoft accounts and the calendar checklist, against a
// recording stand-in of both providers' APIs; the selection the checklist stores as the tray
// program's Google client reads it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "accounts/msoauth.hpp"
#include "accounts/oauth.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "config/source_status.hpp"
#include "settings/calendars.hpp"
#include "settings/harness/ui_harness.hpp"
#include "accounts/watchers.hpp"
#include "calendar/tz.hpp"
#include "support/provider_clients.hpp"
#include "support/api_standin.hpp"
#include "support/fake_credential_store.hpp"
#include "support/manual_clock.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using nlohmann::json;
using testing_support::ApiStandIn;
using testing_support::reply_json;
using Ids = std::vector<std::string>;
using settings_test::UiHarness;

// api_ answers for these four hosts, which come from the build settings the code under test also
// uses.
const std::string kGoogleToken = build_settings::google_token_host;
const std::string kGoogleApi = build_settings::google_calendar_host;
const std::string kMsLogin = build_settings::microsoft_login_host;
const std::string kGraph = build_settings::microsoft_graph_host;
const std::string kListPath = "/calendar/v3/users/me/calendarList";
const std::string kGoogleKey = "google:me@example.test";
// Source keys take the form provider:email; replies and saved selections are filed under them.
const std::string kMicrosoftKey = "microsoft:me@example.test";

// The texts failure_message turns raw worker errors into: a refusal asks the user to sign in
// again, anything else to retry.
const std::string kGoogleRefused =
    "Google refused the request. Remove this account and sign in again to choose calendars.";
const std::string kMicrosoftRefused =
    "Microsoft refused the request. Remove this account and sign in again to choose calendars.";
const std::string kTryAgain = "Could not load calendars. Check your connection and try again.";

// The primary field is written only when set, so other items carry no primary field at all.
json google_entry(const std::string& id, const std::string& name, bool selected,
                  bool primary = false) {
    json e = {{"id", id}, {"summary", name}, {"selected", selected}};
    if (primary) e["primary"] = true;
    return e;
}

// Both providers' token endpoints and calendar lists, answering as the test sets them.
class Providers : public ::testing::Test {
  protected:
    // The handlers run on the server's threads and read this under mutex.
    struct Script {
        std::mutex mutex;
        int token_status = 200;
        std::string token_body = R"({"access_token": "at", "expires_in": 3600})";
        int list_status = 200;
        std::string list_body;  // empty: the items below
        int list_failures = 0;  // answered with 503 before the list
        json google_items = json::array();
        std::vector<json> graph_pages;
    };

    // Both token endpoints share one handler, so one token_status and token_body govern Google and
    // Microsoft alike.
    void SetUp() override {
        auto token = [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            reply_json(res, script_.token_body, script_.token_status);
        };
        api_.on_post("/token", token);
        api_.on_post("/common/oauth2/v2.0/token", token);
        api_.on_get(kListPath, [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            // Pending failures come first and are used up one per request, so a later request
            // reaches the real list.
            if (script_.list_failures > 0) {
                --script_.list_failures;
                return reply_json(res, R"({"error": "backendError"})", 503);
            }
            // A non-200 status or a non-empty body replaces the item list, so a case can send an
            // error or a body that is not JSON.
            if (script_.list_status != 200 || !script_.list_body.empty()) {
                return reply_json(res, script_.list_body, script_.list_status);
            }
            reply_json(res, json{{"items", script_.google_items}}.dump());
        });
        api_.on_get("/v1.0/me/calendars", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(script_.mutex);
            // The Graph handler ignores list_body; only the status changes its reply.
            if (script_.list_status != 200) return reply_json(res, "{}", script_.list_status);
            // The page query parameter picks the page, so a nextLink carrying page=1 is answered
            // from graph_pages[1].
            const std::size_t page = req.has_param("page") ? std::stoul(req.get_param_value("page")) : 0;
            reply_json(res, script_.graph_pages.at(page).dump());
        });
        // Event reads from the poll thread get an empty item list; the last test only needs the
        // paths they hit.
        api_.on_get(R"(/calendar/v3/calendars/([^/]+)/events)",
                    [](const httplib::Request&, httplib::Response& res) {
                        reply_json(res, R"({"items": []})");
                    });
        api_.start();
    }

    // An ASSERT in a helper returns only from the helper, so a failed save fails the test without
    // stopping it.
    void store_token(const std::string& provider, const std::string& token) {
        ASSERT_TRUE(token_store::save_token({provider, "me@example.test"}, token));
    }

    // Runs one worker on this thread and returns its reply.
    CalendarListReply fetch(const std::string& provider) {
        auto [tx, rx] = core::make_channel<CalendarListReply>();
        load_account_calendars(
            CalendarListJob{tx, provider, "me@example.test", provider + ":me@example.test"});
        // try_receive does not wait, so a job that sent nothing yields a failed expectation and a
        // default reply.
        auto reply = rx.try_receive();
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(CalendarListReply{});
    }

    testing_support::ScopedConfigHome home_;
    testing_support::ScopedTokenStore tokens_;
    testing_support::ScopedProviderClients clients_;
    ApiStandIn api_{{kGoogleToken, kGoogleApi, kMsLogin, kGraph}};
    Script script_;
};

// A failed reply records its error string as a test failure and gets a static empty list, so the
// returned reference stays valid.
const std::vector<CalendarChoice>& calendars_of(const CalendarListReply& reply) {
    static const std::vector<CalendarChoice> none;
    const auto* list = std::get_if<std::vector<CalendarChoice>>(&reply.result);
    EXPECT_TRUE(list) << std::get<std::string>(reply.result);
    return list ? *list : none;
}

TEST_F(Providers, GoogleListsWithoutHolidaysAndCapsTheDefaultChoice) {
    store_token("google", "1//rt");
    // Google's order runs against the names' order: c00 is "Cal 29", c29 is "Cal 00".
    json items = json::array({google_entry("en.uk#holiday@group.v.calendar.google.com",
                                           "Holidays", true),
                              google_entry("me@example.test", "Me", true, true),
                              google_entry("addressbook#contacts@group.v.calendar.google.com",
                                           "Birthdays", true)});
    for (int i = 0; i < 30; ++i) {
        char id[8], name[16];
        std::snprintf(id, sizeof id, "c%02d", i);
        std::snprintf(name, sizeof name, "Cal %02d", 29 - i);
        items.push_back(google_entry(id, name, true));
    }
    items.push_back(google_entry("quiet", "a quiet one", false));
    script_.google_items = items;

    // Holidays and Birthdays are dropped, leaving Me, the 30 numbered calendars and the quiet one:
    // 32.
    const auto reply = fetch("google");
    EXPECT_EQ(reply.source_key, kGoogleKey);
    const auto& list = calendars_of(reply);
    ASSERT_EQ(list.size(), 32u);
    // The primary comes first and checked; the rest sort by name regardless of case.
    EXPECT_EQ(list[0], (CalendarChoice{"me@example.test", "Me", true, true}));
    EXPECT_EQ(list[1].name, "a quiet one");  // small and capital letters sort together
    EXPECT_EQ(list[2], (CalendarChoice{"c29", "Cal 00", false, false}));
    // c00 is last by name but first in Google's order, so it is among the calendars checked by
    // default.
    EXPECT_EQ(list.back(), (CalendarChoice{"c00", "Cal 29", false, true}));
    // The primary and the first 24 in Google's order make the default choice.
    Ids selected;
    for (const auto& c : list) {
        if (c.selected && !c.primary) selected.push_back(c.id);
    }
    std::sort(selected.begin(), selected.end());
    ASSERT_EQ(selected.size(), 24u);
    EXPECT_EQ(selected.front(), "c00");
    EXPECT_EQ(selected.back(), "c23");
    // With no stored selection (nullptr) the default choice is counted, 24 plus the primary. An
    // empty stored selection leaves only the primary, and an empty list counts nothing.
    EXPECT_EQ(calendar_choice::count_checked(list, nullptr), MAX_CHECKED_CALENDARS);
    const Ids none;
    EXPECT_EQ(calendar_choice::count_checked(list, &none), 1u);
    EXPECT_EQ(calendar_choice::count_checked({}, nullptr), 0u);
}

TEST_F(Providers, MicrosoftStoresTheRotatedTokenAndStaysOnTheGraph) {
    store_token("microsoft", "rt-old");
    // The token reply rotates the refresh token; the new one must replace rt-old in the store.
    script_.token_body = R"({"access_token": "at", "refresh_token": "rt-new"})";
    const std::string graph = "https://" + kGraph;
    // Page 0 links to page 1 on the Graph host. Page 1 links to another host that is not followed,
    // so exactly two Graph requests are made.
    script_.graph_pages = {
        json{{"value", json::array({{{"id", "b"}, {"name", "birthdays"}},
                                    {{"id", "boss"}, {"name", "Boss"}, {"isSharedWithMe", true}},
                                    {{"id", "main"}, {"name", "Calendar"}, {"isDefaultCalendar", true}}})},
             {"@odata.nextLink", graph + "/v1.0/me/calendars?page=1"}},
        json{{"value", json::array({{{"id", "a"}, {"name", "Apples"}}})},
             {"@odata.nextLink", "https://elsewhere.example.test/v1.0/me/calendars?page=2"}},
    };
    const auto list = calendars_of(fetch("microsoft"));
    // The shared calendar Boss is left out. The default calendar comes first and checked; the
    // others sort by name regardless of case and start unchecked.
    EXPECT_EQ(list, (std::vector<CalendarChoice>{{"main", "Calendar", true, true},
                                                 {"a", "Apples", false, false},
                                                 {"b", "birthdays", false, false}}));
    EXPECT_EQ(token_store::read_token({"microsoft", "me@example.test"}).value(), "rt-new");
    EXPECT_EQ(api_.seen_under("/v1.0/me/calendars").size(), 2u);
    // Graph requests carry the access token from the token reply as a bearer token.
    EXPECT_EQ(api_.seen_under("/v1.0/me/calendars")[0].authorization, "Bearer at");
}

TEST_F(Providers, FailuresBecomeTheRowsMessage) {
    const struct {
        const char* what;
        const char* provider;
        bool stored;
        int token_status;
        int list_status;
        std::string list_body;
        std::string want;
    } cases[] = {
        {"no Google token", "google", false, 200, 200, "", kGoogleRefused},
        {"revoked Google token", "google", true, 400, 200, "", kGoogleRefused},
        {"Google list 401", "google", true, 200, 401, "{}", kGoogleRefused},
        {"Google list 403", "google", true, 200, 403, "{}", kGoogleRefused},
        {"Google list 500", "google", true, 200, 500, "{}", kTryAgain},
        {"Google list not JSON", "google", true, 200, 200, "<html>", kTryAgain},
        {"no Microsoft token", "microsoft", false, 200, 200, "", kMicrosoftRefused},
        {"revoked Microsoft token", "microsoft", true, 400, 200, "", kMicrosoftRefused},
        {"Graph 401", "microsoft", true, 200, 401, "", kMicrosoftRefused},
        {"Graph 503", "microsoft", true, 200, 503, "", kTryAgain},
    };
    // Stored tokens are cleared before each case, so a case without a stored token really has
    // none.
    for (const auto& c : cases) {
        std::filesystem::remove_all(tokens_.tokens_dir());
        if (c.stored) store_token(c.provider, "rt");
        {
            std::lock_guard lock(script_.mutex);
            script_.token_status = c.token_status;
            // A failing token endpoint answers invalid_grant, as it does for a revoked refresh
            // token.
            script_.token_body = c.token_status == 200
                                     ? R"({"access_token": "at"})"
                                     : R"({"error": "invalid_grant", "error_description": "Token has been expired or revoked."})";
            script_.list_status = c.list_status;
            script_.list_body = c.list_body;
        }
        const auto reply = fetch(c.provider);
        const auto* error = std::get_if<std::string>(&reply.result);
        ASSERT_TRUE(error) << c.what;
        // No token, a rejected token, 401 and 403 map to the sign-in-again text; 500, 503 and a
        // body that is not JSON map to kTryAgain.
        EXPECT_EQ(calendar_choice::failure_message(c.provider, *error), c.want)
            << c.what << ": " << *error;
        // Whether the token step or the list failed, the raw error carries the provider's oauth
        // prefix.
        EXPECT_TRUE(error->starts_with(std::string(c.provider) == "google" ? "oauth error: "
                                                                           : "microsoft oauth error: "))
            << *error;
    }
}

TEST(CalendarListFailure, ABuildWithoutTheProvidersClientSaysSo) {
    // The last two fields of this client are empty, which the worker reports as a build that
    // cannot read Google calendars.
    oauth::set_test_google_client(oauth::GoogleClient{"https://" + kGoogleToken + "/token",
                                                      "https://" + kGoogleApi, "", ""});
    auto [tx, rx] = core::make_channel<CalendarListReply>();
    load_account_calendars(CalendarListJob{tx, "google", "me@example.test", kGoogleKey});
    // The client is reset before any ASSERT can return early, so later tests get the usual client.
    oauth::set_test_google_client(std::nullopt);
    const auto reply = rx.try_receive();
    ASSERT_TRUE(reply && std::holds_alternative<std::string>(reply->result));
    EXPECT_EQ(calendar_choice::failure_message("google", std::get<std::string>(reply->result)),
              "This build of Wren Bell cannot read Google calendars.");
}

// ---- The checklist on the page ----

// The Calendars section over one account, with the window's own workers.
class Checklist : public Providers {
  protected:
    // The app is built from the same config that was saved, plus its file stamp and the stored
    // source statuses, so it starts as if it had read the file; clock_ is the app's clock.
    void open_page(const std::string& provider) {
        config::Config c;
        c.calendar_sources = {config::ConfiguredCalendarSource{
            config::OAuthSource{provider, "me@example.test", true}}};
        ASSERT_TRUE(config::save(c));
        StartupData data;
        data.config = c;
        data.config_stamp = config::file_stamp();
        data.statuses = source_status::load_all();
        app_.emplace(std::move(data), WindowCommands{}, clock_);
    }
    // A closure, so each frame and click draws the section against the current app.
    UiHarness::Draw draw() {
        return [this] { calendars_section(*app_, app_->palette()); };
    }
    void frame() { ui_.frame(draw()); }
    void click(std::string_view name) { ui_.click(name, draw()); }

    // Frames until the worker's reply has been taken.
    const CalendarListState& loaded_state(const std::string& key) {
        // The worker runs on its own thread, so frames are drawn up to 1000 times, 10 ms apart,
        // until the reply takes the state out of Loading. With no reply the test fails and gets
        // the Loading state back.
        for (int i = 0; i < 1000; ++i) {
            frame();
            const auto& state = app_->calendars.calendar_lists.at(key);
            if (!std::holds_alternative<CalendarListState::Loading>(state.load)) return state;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ADD_FAILURE() << "no reply for " << key;
        return app_->calendars.calendar_lists.at(key);
    }

    // The account's entry in config.toml as written.
    std::optional<Ids> stored(const std::string& key = kGoogleKey) {
        // Reads the file, not app_->config, so only what was saved counts. A missing or unreadable
        // file counts as an empty config, and nullopt means the account has no entry.
        const auto c = config::load().value_or(config::Config{});
        const auto it = c.calendar_selection.find(key);
        if (it == c.calendar_selection.end()) return std::nullopt;
        return it->second;
    }

    testing_support::ManualClock clock_;
    std::optional<SettingsApp> app_;
    settings_test::UiHarness ui_{ImVec2(720, 1400)};
};

TEST_F(Checklist, ClicksStoreTheCheckedCalendars) {
    store_token("google", "rt");
    script_.google_items = json::array({google_entry("team", "Team", true),
                                        google_entry("me@example.test", "Me", true, true),
                                        google_entry("side", "Side", false),
                                        google_entry("quiet", "Quiet", false)});
    open_page("google");
    click("choose-calendars-0");
    ASSERT_TRUE(std::holds_alternative<CalendarListState::Loaded>(loaded_state(kGoogleKey).load));
    // One more frame after loading draws the checklist pills the clicks below need.
    frame();

    click("Me##me@example.test");  // the primary calendar cannot be unchecked
    // Nothing is saved, so the selection stays Google's own.
    EXPECT_EQ(stored(), std::nullopt);
    // Steps from Google's own choice (Team): each click flips one calendar.
    const struct {
        const char* pill;
        Ids want;
    } steps[] = {
        {"Side##side", {"side", "team"}},
        {"Team##team", {"side"}},
        {"Side##side", {}},  // primary only, kept as an empty list
        {"Quiet##quiet", {"quiet"}},
    };
    // Saved lists are sorted. Clearing the last non-primary calendar saves an empty list, which
    // differs from having no entry.
    for (const auto& step : steps) {
        click(step.pill);
        EXPECT_EQ(stored(), step.want) << step.pill;
    }
    // This removes the entry rather than saving Google's ids.
    click("Use Google's selection");
    EXPECT_EQ(stored(), std::nullopt);

    // Ids the account no longer lists are not carried over.
    app_->config.calendar_selection[kGoogleKey] = {"gone", "team"};
    // app_->config was changed only in memory. This click saves a list built from it that keeps
    // team and drops gone.
    click("Quiet##quiet");
    EXPECT_EQ(stored(), (Ids{"quiet", "team"}));
}

TEST_F(Checklist, AtTheLimitOnlyUncheckingWorks) {
    store_token("google", "rt");
    json items = json::array({google_entry("me@example.test", "Me", true, true)});
    Ids first24;
    // Google checks none of the 26. The first 24 are stored below, which with the primary reaches
    // the limit.
    for (int i = 0; i < 26; ++i) {
        char id[8];
        std::snprintf(id, sizeof id, "c%02d", i);
        // id + 1 skips the c, so c05 is named Cal 05 and its pill is Cal 05##c05.
        items.push_back(google_entry(id, std::string("Cal ") + (id + 1), false));
        if (i < 24) first24.push_back(id);
    }
    script_.google_items = items;
    open_page("google");
    app_->config.calendar_selection[kGoogleKey] = first24;  // 25 with the primary
    click("choose-calendars-0");
    loaded_state(kGoogleKey);
    frame();

    // c24 would be the 26th checked calendar, so the click changes nothing and no entry is saved.
    click("Cal 24##c24");
    EXPECT_EQ(stored(), std::nullopt) << "nothing more can be checked";
    // Unchecking c00 saves the other 23 and leaves room for c24, which then sorts after c23.
    click("Cal 00##c00");
    Ids fewer(first24.begin() + 1, first24.end());
    EXPECT_EQ(stored(), fewer);
    click("Cal 24##c24");
    fewer.push_back("c24");
    EXPECT_EQ(stored(), fewer);
}

TEST_F(Checklist, AFailedListIsFetchedAgainOnReopening) {
    store_token("google", "rt");
    script_.google_items = json::array({google_entry("me@example.test", "Me", true, true)});
    // One 503 before the list: the first fetch fails and the second succeeds.
    script_.list_failures = 1;
    open_page("google");
    click("choose-calendars-0");
    const auto* failed = std::get_if<CalendarListState::Failed>(&loaded_state(kGoogleKey).load);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message, kTryAgain);
    click("choose-calendars-0");  // "Hide calendars"
    click("choose-calendars-0");  // "Choose calendars..." fetches again
    const auto* loaded = std::get_if<CalendarListState::Loaded>(&loaded_state(kGoogleKey).load);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->calendars.size(), 1u);
    // The failed list was not fetched again on its own; only reopening made the second request.
    EXPECT_EQ(api_.seen_under(kListPath).size(), 2u);
}

// A sleeper on a fake clock that runs the test's step once, at the first wait of the poll
// thread, and stops the thread once the waits reach a budget.
class StepOnceSleeper final : public core::Sleeper {
  public:
    // The budget is kept in whole seconds, and each sleep adds its length cut down to whole
    // seconds.
    StepOnceSleeper(testing_support::ManualClock& clock, watchers::StopFlag stop,
                    std::chrono::seconds budget)
        : clock_(clock), stop_(std::move(stop)), budget_(budget.count()) {}
    void sleep_for(std::chrono::nanoseconds d) override {
        // exchange empties step before calling it, so the step runs once even if it sleeps or
        // draws frames itself.
        if (step) std::exchange(step, {})();
        // Advancing the poll clock by the full wait makes each sleep return at once with the
        // watcher's time moved on.
        clock_.advance(d);
        elapsed_ += std::chrono::duration_cast<std::chrono::seconds>(d).count();
        // Once the waits add up to the budget, the stop flag ends the watcher loop and run_watcher
        // returns on this thread.
        if (elapsed_ >= budget_) watchers::request_stop(stop_);
    }
    // Atomic because the handler threads read it through the request stamp while the poll thread
    // adds to it.
    std::int64_t elapsed() const { return elapsed_.load(); }
    std::function<void()> step;

  private:
    testing_support::ManualClock& clock_;
    watchers::StopFlag stop_;
    std::int64_t budget_;
    std::atomic<std::int64_t> elapsed_{0};
};

TEST_F(Checklist, TheTrayProgramReadsExactlyTheChosenCalendarsAfterItsReload) {
    store_token("google", "rt");
    script_.google_items = json::array({google_entry("me@example.test", "Me", true, true),
                                        google_entry("team", "Team", true),
                                        google_entry("side", "Side", false),
                                        google_entry("quiet", "Quiet", false)});
    open_page("google");
    testing_support::ManualClock poll_clock;
    auto stop = watchers::make_stop_flag();
    StepOnceSleeper sleeper(poll_clock, stop, std::chrono::seconds(90));
    // Each request is stamped with the waited seconds so far, which groups the event reads by poll
    // cycle.
    api_.set_stamp([&] { return sleeper.elapsed(); });
    // Between the poll's first and second cycle the user chooses Side instead of Team.
    sleeper.step = [&] {
        // This runs inside the poll thread's first wait, so the selection changes between the
        // first and second cycle.
        click("choose-calendars-0");
        loaded_state(kGoogleKey);
        frame();
        click("Side##side");
        click("Team##team");
    };
    auto [tx, rx] = watchers::make_calendar_channel();
    // The watcher runs on this thread with the poll clock, the sleeper and the UTC zone until the
    // sleeper raises the stop flag.
    oauth::run_watcher(std::move(tx), "me@example.test", {"at0", "rt", 3600}, stop,
                       {&poll_clock, &sleeper, watchers::status_file_recorder(),
                        *tz::find_zone("UTC")});
    // Checking Side and unchecking Team leaves only side saved.
    EXPECT_EQ(stored(), Ids{"side"});

    std::map<std::int64_t, std::set<std::string>> read;  // calendars read, by cycle
    const std::string prefix = "/calendar/v3/calendars/";
    // Each event path is the prefix, the calendar id, then the events segment; the id is the part
    // before the next slash.
    for (const auto& seen : api_.seen_under(prefix)) {
        const std::string rest = seen.path.substr(prefix.size());
        read[seen.at].insert(rest.substr(0, rest.find('/')));
    }
    using Set = std::set<std::string>;
    EXPECT_EQ(read[0], (Set{"primary", "team"}));  // the primary calendar goes by its alias
    // The second cycle, 60 seconds in, reads side instead of team, so the watcher picked up the
    // saved selection.
    EXPECT_EQ(read[60], (Set{"primary", "side"}));
}

}  // namespace
