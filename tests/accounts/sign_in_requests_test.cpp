/*
 * Tests the request-level pieces shared by the three sign-ins. These are reading a parameter from
 * a callback target under the Zoho rule and under the Google-Microsoft rule, the form bodies sent
 * to each token endpoint, and how Google and Microsoft turn token answers into grants or errors.
 * They also cover refusing cross-host redirects and each provider's account e-mail lookup. A
 * fixture runs one loopback HTTPS server under the providers' host names. Its handlers record what
 * they receive and reply with the status and body the test sets through answer.
 */
#include "accounts/sign_in_requests.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "accounts/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/provider_clients.hpp"

namespace {

using testing_support::LoopbackServer;

// One target and name, with the value each rule should return; nullopt means the parameter is not
// found.
struct QueryCase {
    const char* target;
    const char* name;
    std::optional<std::string> zoho;    // the Zoho rule
    std::optional<std::string> google;  // the Google-Microsoft rule
};

// The Zoho rule turns + into a space, and it still finds a name after a piece without = or after
// an empty piece; in both cases the Google-Microsoft rule returns nothing. Both rules take the
// first exact, case-sensitive match and never decode the name. Both keep malformed percent escapes
// as written and replace bytes that are not valid UTF-8 with U+FFFD, including a sequence cut
// short at the end.
TEST(QueryParam, BothRules) {
    const std::vector<QueryCase> cases = {
        {"/callback?code=a+b%2Fc", "code", "a b/c", "a+b/c"},
        {"/?state&code=x", "code", "x", std::nullopt},
        {"/?code=", "code", "", ""},
        {"/favicon.ico", "code", std::nullopt, std::nullopt},
        {"/?code=1&code=2", "code", "1", "1"},
        {"/?code=ab%4", "code", "ab%4", "ab%4"},
        {"/?code=%zzq", "code", "%zzq", "%zzq"},
        {"/?code=%+5", "code", "\x05", "\x05"},
        {"/?code=%C3%A9%ff", "code", "\u00e9\ufffd", "\u00e9\ufffd"},
        {"/?Code=1&code=2", "code", "2", "2"},
        {"/?c%6Fde=1", "code", std::nullopt, std::nullopt},
        {"/?&code=3", "code", "3", std::nullopt},
        {"/?x=%E2%82", "x", "\ufffd", "\ufffd"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zoho::query_param(c.target, c.name), c.zoho) << c.target;
        // oauth and msoauth must agree on every row, so one expected column serves both.
        EXPECT_EQ(oauth::query_param(c.target, c.name), c.google) << c.target;
        EXPECT_EQ(msoauth::query_param(c.target, c.name), c.google) << c.target;
    }
}

// Token and user-info endpoints of all three providers, answering what the test sets.
class ProviderRequests : public ::testing::Test {
protected:
    ProviderRequests()
        : server_({"accounts.zoho.com", "oauth2.googleapis.com", "openidconnect.googleapis.com",
                   "login.microsoftonline.com", "graph.microsoft.com", "elsewhere.example.test"}) {
        for (const auto* path : {"/oauth/v2/token", "/token", "/common/oauth2/v2.0/token"}) {
            // The three token paths share a handler that copies the form body into body_ and
            // replies with status_ and answer_, adding a Location header when location_ is set.
            server_.https().Post(path, [this](const httplib::Request& req, httplib::Response& res) {
                body_ = req.body;
                res.status = status_;
                if (!location_.empty()) res.set_header("Location", location_);
                res.set_content(answer_, "application/json");
            });
        }
        // This handler only counts calls and offers other tokens, so any request reaching it shows
        // that a redirect was followed.
        server_.https().Post("/elsewhere", [this](const httplib::Request&, httplib::Response& res) {
            ++elsewhere_;
            res.set_content(R"({"access_token":"theirs","refresh_token":"theirs"})",
                            "application/json");
        });
        for (const auto* path : {"/oauth/user/info", "/v1/userinfo", "/v1.0/me"}) {
            // The Authorization header is kept so each lookup can be checked for its token scheme.
            server_.get(path, [this](const httplib::Request& req, httplib::Response& res) {
                authorization_ = req.get_header_value("Authorization");
                res.status = status_;
                res.set_content(answer_, "application/json");
            });
        }
        server_.start();
    }

    // Sets the status and body returned from now on by every token and user-info handler.
    void answer(int status, std::string body) {
        status_ = status;
        answer_ = std::move(body);
    }

    testing_support::ScopedProviderClients clients_;
    LoopbackServer server_;
    int status_ = 200;
    std::string answer_;
    std::string location_;
    std::string body_;
    std::string authorization_;
    // Atomic because the handler runs on a server thread while the test reads the count.
    std::atomic<int> elsewhere_{0};
};

// Each provider has its own field order, checked as exact strings. Google sends code first and
// includes the client secret. Microsoft sends its scope list and no secret. Zoho puts grant_type
// before code. Reserved characters are percent-encoded, with spaces as %20.
TEST_F(ProviderRequests, ExchangeFormsCarryTheirFieldsInOrder) {
    answer(200, R"({"access_token":"a","refresh_token":"r","expires_in":10})");
    ASSERT_TRUE(oauth::exchange_code("c/1", "v", "http://127.0.0.1:5"));
    EXPECT_EQ(body_, "code=c%2F1&client_id=client-1&client_secret=secret-1"
                     "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5&grant_type=authorization_code"
                     "&code_verifier=v");
    ASSERT_TRUE(msoauth::exchange_code("c", "v", "http://localhost:5"));
    EXPECT_EQ(body_, "client_id=client-1&scope=https%3A%2F%2Fgraph.microsoft.com%2FCalendars.Read"
                     "%20https%3A%2F%2Fgraph.microsoft.com%2FUser.Read%20offline_access&code=c"
                     "&redirect_uri=http%3A%2F%2Flocalhost%3A5&grant_type=authorization_code"
                     "&code_verifier=v");
    // zoho::exchange_code takes no redirect address, and its form names the callback on port 8765.
    ASSERT_TRUE(zoho::exchange_code("c", "v"));
    EXPECT_EQ(body_, "client_id=client-1&client_secret=secret-1&grant_type=authorization_code"
                     "&code=c&redirect_uri=http%3A%2F%2F127.0.0.1%3A8765%2Fcallback"
                     "&code_verifier=v");
}

// Both exchange functions must turn each answer into the same grant or the same error. An
// expires_in that is a string, negative or fractional falls back to 3600, and a null refresh_token
// becomes nullopt. A JSON array is treated like an object without access_token.
TEST_F(ProviderRequests, GoogleAndMicrosoftExchangeAnswers) {
    struct Case {
        int status;
        std::string body;
        std::optional<oauth::TokenGrant> grant;
        std::string error;
    };
    // An error body of 20000 characters is cut to its first 300, followed by an ellipsis.
    const std::string long_body(20000, 'x');
    const std::vector<Case> cases = {
        {200, R"({"access_token":"a","refresh_token":"r","expires_in":120})",
         oauth::TokenGrant{"a", "r", 120}, ""},
        {200, R"({"access_token":"a","refresh_token":null,"expires_in":"120"})",
         oauth::TokenGrant{"a", std::nullopt, 3600}, ""},
        {200, R"({"access_token":"a","expires_in":-5})", oauth::TokenGrant{"a", std::nullopt, 3600}, ""},
        {200, R"({"access_token":"a","expires_in":1.5})", oauth::TokenGrant{"a", std::nullopt, 3600}, ""},
        {200, R"({"refresh_token":"r"})", std::nullopt, "no access_token in response"},
        {200, R"(["access_token"])", std::nullopt, "no access_token in response"},
        {200, "not json", std::nullopt, "bad token response: "},
        {400, R"({"error":"invalid_grant"})", std::nullopt,
         R"(token exchange failed with status 400: {"error":"invalid_grant"})"},
        {500, long_body, std::nullopt, "token exchange failed with status 500: " +
                                           long_body.substr(0, 300) + "\u2026"},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        for (auto exchange : {oauth::exchange_code, msoauth::exchange_code}) {
            const auto got = exchange("c", "v", "http://127.0.0.1:5");
            if (c.grant) {
                ASSERT_TRUE(got) << c.body << ": " << got.error();
                EXPECT_EQ(got->access_token, c.grant->access_token);
                EXPECT_EQ(got->refresh_token, c.grant->refresh_token);
                EXPECT_EQ(got->expires_in, c.grant->expires_in);
            } else {
                ASSERT_FALSE(got) << c.body;
                // Errors are matched by prefix because the JSON parse error carries the parser's
                // text after the expected start.
                EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
            }
        }
    }
}

// The code, its verifier and the client secret go to the provider's token host alone: a redirect
// to another host fails the sign-in, and that host receives nothing.
TEST_F(ProviderRequests, ExchangeNeverFollowsARedirectToAnotherHost) {
    // A 307 from the token endpoint points at a different host. Each exchange must fail with the
    // redirect refused, and the counter checked at the end shows that host received no request.
    answer(307, "{}");
    location_ = "https://elsewhere.example.test/elsewhere";
    for (auto exchange : {oauth::exchange_code, msoauth::exchange_code}) {
        const auto got = exchange("c", "v", "http://127.0.0.1:5");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), "token exchange request failed: redirect to another host refused");
    }
    // Zoho wraps the same reason in its own wording, so only the reason is searched for.
    const auto zoho_got = zoho::exchange_code("c", "v");
    ASSERT_FALSE(zoho_got);
    EXPECT_NE(zoho_got.error().find("redirect to another host refused"), std::string::npos)
        << zoho_got.error();
    EXPECT_EQ(elsewhere_, 0);
}

TEST(ExchangeTransport, WithoutAnAnswerTheAddressIsLeftOut) {
    // Nothing listens on port 1.
    http_client::set_test_route(
        http_client::TestRoute{{"::127.0.0.1:1"}, LoopbackServer::ca_file().string()});
    const auto got = oauth::exchange_code("c", "v", "http://127.0.0.1:5");
    // The route is cleared before any assertion can end the test, so later tests are not left on
    // the dead port.
    http_client::set_test_route(std::nullopt);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().starts_with("token exchange request failed: ")) << got.error();
    // The transport error keeps its prefix but must not name the token host.
    EXPECT_EQ(got.error().find("oauth2.googleapis.com"), std::string::npos) << got.error();
}

// Zoho trims spaces, including a non-breaking space, lowercases the address, requires an @ and
// reads only the key Email. Google returns email untouched. Microsoft prefers mail and falls back
// to userPrincipalName when mail is null.
TEST_F(ProviderRequests, AccountEmailLookups) {
    struct Case {
        const char* provider;
        int status;
        std::string body;
        std::string expected;  // the address, or the error's beginning
        bool ok;
    };
    const std::vector<Case> cases = {
        {"zoho", 200, R"({"Email":"  Pat@Example.ORG\u00a0"})", "pat@example.org", true},
        {"zoho", 200, R"({"Email":"pat.example.org"})", "Zoho did not return an email address",
         false},
        {"zoho", 200, R"({"email":"pat@example.org"})", "Zoho did not return an email address",
         false},
        {"zoho", 401, "{}", "profile lookup failed: status code 401", false},
        {"google", 200, R"({"email":" Pat@Example.org"})", " Pat@Example.org", true},
        {"google", 200, R"({"email":null})", "no email in userinfo response", false},
        {"google", 200, "<html>", "bad userinfo response: ", false},
        {"google", 403, "{}", "userinfo fetch failed: status code 403", false},
        {"microsoft", 200, R"({"mail":"m@example.org","userPrincipalName":"u@example.org"})",
         "m@example.org", true},
        {"microsoft", 200, R"({"mail":null,"userPrincipalName":"u@example.org"})",
         "u@example.org", true},
        {"microsoft", 200, R"({"mail":null})", "no email/UPN in profile response", false},
        {"microsoft", 200, "[", "bad profile response: ", false},
        {"microsoft", 500, "{}", "profile fetch failed: status code 500", false},
    };
    for (const auto& c : cases) {
        answer(c.status, c.body);
        const std::string provider = c.provider;
        // Anything other than zoho or google goes to the Microsoft lookup.
        const auto got = provider == "zoho"     ? zoho::fetch_account_email("tok")
                         : provider == "google" ? oauth::fetch_account_email("tok")
                                                : msoauth::fetch_account_email("tok");
        if (c.ok) {
            ASSERT_TRUE(got) << c.body << ": " << got.error();
            EXPECT_EQ(*got, c.expected);
        } else {
            ASSERT_FALSE(got) << c.body;
            EXPECT_TRUE(got.error().starts_with(c.expected)) << got.error();
        }
        // Zoho sends the token under the Zoho-oauthtoken scheme, the other two under Bearer.
        EXPECT_EQ(authorization_, provider == "zoho" ? "Zoho-oauthtoken tok" : "Bearer tok");
    }
}

}  // namespace
