// The Apple form's account check: against a WebDAV stand-in for each way iCloud can answer, and
// through the form against a real CalDAV server (Radicale), where the password is stored only
// when the check succeeds.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "accounts/apple.hpp"
#include "accounts/caldav.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "config/config.hpp"
#include "config/paths.hpp"
#include "config/source_status.hpp"
#include "settings/calendars.hpp"
#include "settings/harness/ui_harness.hpp"
#include "support/any_method_server.hpp"
#include "support/fake_credential_store.hpp"
#include "support/manual_clock.hpp"
#include "support/radicale_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace wrenbell_settings;
using testing_support::AnyMethodServer;
using testing_support::RawRequest;
using testing_support::RawResponse;

// The check starts at kHost; kShard is a second host under the build's iCloud domain, so a
// redirect to it counts as an iCloud address and is followed.
const std::string kHost = testing_support::kCalDavHost;
const std::string kShard = std::string("p07-caldav.") + build_settings::icloud_domain;
const std::string kAppleId = testing_support::kAppleId;
const std::string kPassword = testing_support::kAppPassword;

// The expected user-facing messages; kBadPassword is built from the build's account host, so the
// test follows whatever domain the build is configured for.
const std::string kBadPassword =
    std::string("Apple did not accept that Apple ID and app-specific password. Use an "
                "app-specific password from ") +
    build_settings::apple_account_host + ", not your Apple ID password.";
const std::string kRefused =
    "Apple refused access for this account. Check that iCloud Calendar is turned on for it.";
const std::string kUnreachable =
    "Could not reach iCloud. Check your internet connection and try again.";

// Every stub answer carries an XML content type, even on error statuses and non-XML bodies, so the
// "not XML" cases show that the client judges the body itself rather than the header.
RawResponse answer(int status, std::string body = {}) {
    RawResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
    r.body = std::move(body);
    return r;
}
// An empty target leaves out the Location header altogether, which is how the "redirect without a
// destination" case is produced.
RawResponse moved(const std::string& to, int status = 301) {
    RawResponse r;
    r.status = status;
    if (!to.empty()) r.headers = {{"Location", to}};
    return r;
}

// Wraps one prop fragment in a single-response 207 body that binds d: to DAV and c: to CalDAV, so
// the fragments passed in must use those prefixes.
std::string multistatus(const std::string& prop) {
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:response><d:href>/</d:href><d:propstat>"
           "<d:prop>" + prop + "</d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
           "</d:response></d:multistatus>";
}
// The principal href has spaces around the path; the redirect test expects the next request at
// exactly "/123/principal/", so the client must trim it. kHome, by contrast, gives an absolute URL
// on kShard.
const std::string kPrincipal = multistatus(
    "<d:current-user-principal><d:href> /123/principal/ </d:href></d:current-user-principal>");
const std::string kHome = multistatus(
    "<c:calendar-home-set><d:href>https://" + kShard + "/123/calendars/</d:href>"
    "</c:calendar-home-set>");

// check_icloud_account is expected to have put its reply on the channel by the time it returns,
// because try_receive does not wait. A missing reply fails the expectation, and a default reply is
// returned so the caller's assertions report the failure instead of crashing. The 7 is the check
// number, which comes back as reply.check.
IcloudCheckReply run_check(const std::string& apple_id, const std::string& password) {
    auto [tx, rx] = core::make_channel<IcloudCheckReply>();
    check_icloud_account(IcloudCheckJob{tx, 7, apple_id, password});
    auto reply = rx.try_receive();
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(IcloudCheckReply{});
}

// The chain is root on kHost, then a redirect to the kShard root, which names the principal, and
// then the principal, which names the home. That gives exactly three requests.
TEST(IcloudCheck, FindsTheHomeAfterARedirectWithTheExactRequests) {
    // The root sends the client to another iCloud host, whose principal href is a path.
    AnyMethodServer server({kHost, kShard}, [](const RawRequest& r) {
        if (r.host == kHost) return moved("https://" + kShard + "/");
        if (r.target == "/") return answer(207, kPrincipal);
        if (r.target == "/123/principal/") return answer(207, kHome);
        return answer(404);
    });
    const auto reply = run_check(kAppleId, kPassword);
    EXPECT_EQ(reply.check, 7u);
    EXPECT_EQ(reply.apple_id, kAppleId);
    EXPECT_EQ(reply.error, std::nullopt);

    const auto sent = server.requests();
    // sent[1] is the kShard root after the redirect and sent[2] is the principal. The byte counts
    // pin the query text itself, so an edit to either constant fails here even though the equality
    // checks alone would still pass.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].target, "/");
    EXPECT_EQ(sent[2].host, kShard);
    EXPECT_EQ(sent[2].target, "/123/principal/");
    EXPECT_EQ(sent[1].body, caldav::kPrincipalQuery);
    EXPECT_EQ(sent[1].body.size(), 123u);
    EXPECT_EQ(sent[2].body, caldav::kHomeSetQuery);
    EXPECT_EQ(sent[2].body.size(), 158u);
    // The redirected requests also carry the same Basic credentials, PROPFIND and Depth 0, so
    // authorization is re-sent to the host the redirect names.
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "PROPFIND");
        EXPECT_EQ(r.header("Depth"), "0");
        EXPECT_EQ(r.header("Authorization"), apple::basic_authorization(kAppleId, kPassword));
    }
}

TEST(IcloudCheck, EachFailureGetsItsMessage) {
    // home_fails answers "/" with a principal and every other target with `second`, so the failure
    // happens on the principal request; root_fails answers everything, the first request included,
    // with `first`.
    const auto home_fails = [](RawResponse second) {
        return [second](const RawRequest& r) {
            return r.target == "/" ? answer(207, kPrincipal) : second;
        };
    };
    const auto root_fails = [](RawResponse first) {
        return [first](const RawRequest&) { return first; };
    };
    const struct {
        const char* what;
        AnyMethodServer::Handler handler;
        std::string want;
    } cases[] = {
        {"401 at the root", root_fails(answer(401)), kBadPassword},
        {"403 at the root", root_fails(answer(403)), kRefused},
        {"401 at the principal", home_fails(answer(401)), kBadPassword},
        {"403 at the principal", home_fails(answer(403)), kRefused},
        {"404", root_fails(answer(404)),
         "Could not connect to iCloud (caldav request failed: status code 404)."},
        {"not XML", root_fails(answer(207, "<html><body>maintenance")),
         "Could not connect to iCloud (unreadable CalDAV response)."},
        {"principal not XML", home_fails(answer(207, "{}")),
         "Could not connect to iCloud (unreadable CalDAV response)."},
        {"no principal", root_fails(answer(207, multistatus(""))),
         "Could not connect to iCloud (iCloud did not say which account this is)."},
        {"no home", home_fails(answer(207, multistatus("<d:displayname>x</d:displayname>"))),
         "Could not connect to iCloud (iCloud did not return a calendar home)."},
        {"sent off iCloud", root_fails(moved("https://calendar.example.test/")),
         "Could not connect to iCloud (CalDAV request refused: not an iCloud address)."},
        {"redirect without a destination", root_fails(moved("", 302)),
         "Could not connect to iCloud (CalDAV redirect without a destination)."},
    };
    // Each case gets its own stub on kHost alone, and the reply must keep the Apple ID even when
    // the check fails.
    for (const auto& c : cases) {
        AnyMethodServer server({kHost}, c.handler);
        const auto reply = run_check(kAppleId, kPassword);
        EXPECT_EQ(reply.error, c.want) << c.what;
        EXPECT_EQ(reply.apple_id, kAppleId);
    }
}

TEST(IcloudCheck, TransportFailuresSayICloudCannotBeReached) {
    // A refused connection as the CalDAV request reports it.
    http_client::Request request;
    // Port 1 on loopback has nothing listening, so the real transport error text goes through
    // read_response. The classifier is therefore checked against what the client actually
    // produces, not only against the hand-written strings below.
    request.url = "https://127.0.0.1:1/";
    const auto refused = caldav::read_response(http_client::perform(request));
    ASSERT_FALSE(refused);
    EXPECT_EQ(icloud_failure_message(refused.error().text()), kUnreachable)
        << refused.error().text();

    // Resolve, timeout, reset, DNS and network errors all collapse into the one unreachable
    // message. A certificate problem is not treated as unreachable: its raw text is shown inside
    // the generic wrapper.
    const struct {
        const char* error;
        bool unreachable;
    } cases[] = {
        {"caldav request failed: Could not resolve host: caldav.example", true},
        {"caldav request failed: Connection timed out after 10001 milliseconds", true},
        {"caldav request failed: Operation timed out after 30000 milliseconds with 0 bytes "
         "received", true},
        {"caldav request failed: could not read the answer (connection reset)", true},
        {"caldav request failed: Dns Failed", true},
        {"caldav request failed: Network Error", true},
        {"caldav request failed: SSL certificate problem: unable to get local issuer "
         "certificate", false},
    };
    for (const auto& c : cases) {
        const std::string message = icloud_failure_message(c.error);
        if (c.unreachable) {
            EXPECT_EQ(message, kUnreachable) << c.error;
        } else {
            EXPECT_EQ(message, std::string("Could not connect to iCloud (") + c.error + ").");
        }
    }
}

// The Apple form with the window's own check, against Radicale.
class AppleFormOnRadicale : public ::testing::Test {
  protected:
    // The members are declared with home_ and tokens_ ahead of server_ and app_, so the sandboxed
    // config folder and token store exist before anything writes. The default config is saved
    // first so that calendar_sources starts empty. app_ is emplaced only after that, so it reads
    // the matching file_stamp.
    AppleFormOnRadicale()
        : server_({kHost}, kAppleId, kPassword,
                  testing_support::sample_calendars(
                      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()))) {
        EXPECT_TRUE(config::save(config::Config{}));
        StartupData data;
        data.config_stamp = config::file_stamp();
        app_.emplace(std::move(data), WindowCommands{}, clock_);
    }
    // The harness runs this callable each frame; only the calendars section is drawn.
    settings_test::UiHarness::Draw draw() {
        return [this] { calendars_section(*app_, app_->palette()); };
    }
    void connect(const std::string& apple_id, const std::string& password) {
        // A fresh form each time: Cancel empties the fields.
        if (app_->calendars.apple_form.open) ui_.click("Cancel", draw());
        ui_.click("Sign in with Apple", draw());
        ui_.click("##apple-id", draw());
        ui_.type(apple_id, draw());
        ui_.click("##app-password", draw());
        ui_.type(password, draw());
        ui_.click("Connect", draw());
        ASSERT_TRUE(app_->calendars.apple_form.connecting);
        // The check runs in the background, so frames keep being drawn for up to 1000 rounds, 10
        // ms apart (about 10 s), until the form takes the reply. On a timeout, the assertion below
        // prints the server log.
        for (int i = 0; i < 1000 && app_->calendars.apple_form.connecting; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ui_.frame(draw());
        }
        ASSERT_FALSE(app_->calendars.apple_form.connecting) << server_.log();
    }
    // A failed read and a missing token both come back as nullopt.
    std::optional<std::string> stored_password() {
        return token_store::read_token({"apple", kAppleId}).value_or(std::nullopt);
    }

    testing_support::ScopedConfigHome home_;
    testing_support::ScopedTokenStore tokens_;
    testing_support::RadicaleServer server_;
    testing_support::ManualClock clock_;
    std::optional<SettingsApp> app_;
    settings_test::UiHarness ui_{ImVec2(720, 1400)};
};

// A wrong password shows the bad-password message, stores nothing and adds no source. The second
// try pads the password and Apple ID with spaces; the stored password equals kPassword and the
// source is keyed by kAppleId, so the form normalizes both before checking and storing. The source
// is read back from disk, which shows it was saved.
TEST_F(AppleFormOnRadicale, StoresThePasswordOnlyWhenTheCheckSucceeds) {
    connect(" Ada@Example.test", "wrong-pass-word-here");
    EXPECT_EQ(app_->calendars.apple_form.error, kBadPassword);
    EXPECT_EQ(stored_password(), std::nullopt);
    EXPECT_TRUE(app_->config.calendar_sources.empty());

    connect(" Ada@Example.test", " abcd-efgh-ijkl-mnop ");
    EXPECT_FALSE(app_->calendars.apple_form.open);
    EXPECT_EQ(stored_password(), kPassword);
    const auto sources = config::load().value_or(config::Config{}).calendar_sources;
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0].source_key(), "apple:" + kAppleId);
}

}  // namespace
