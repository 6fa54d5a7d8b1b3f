#include "config/http.hpp"

#include <gtest/gtest.h>

namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    const struct {
        const char* input;
        const char* expected;
    } rows[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b+c/d:e", "a%20b%2Bc%2Fd%3Ae"},
        {"*?&=#%", "%2A%3F%26%3D%23%25"},
        {"\xC3\xA9", "%C3%A9"},
        {"user@example.com", "user%40example.com"},
    };
    for (const auto& row : rows) EXPECT_EQ(http::percent_encode(row.input), row.expected);
}

TEST(FailureTexts, NeverCarryTheRequestUrl) {
    const std::string url = "https://cal.example.com/feeds/secret-token.ics";
    const struct {
        http::Failure failure;
        const char* message;  // failure_message("token refresh", failure)
    } rows[] = {
        {http::Failure::status(401), "token refresh failed: status code 401"},
        {http::Failure::transport(url + ": connection refused", url),
         "token refresh failed: connection refused"},
        {http::Failure::transport("timed out", url), "token refresh failed: timed out"},
        {http::Failure::transport("dns error: no such host"),
         "token refresh failed: dns error: no such host"},
        // a second mention is cut down rather than kept
        {http::Failure::transport(url + ": redirect to " + url + " refused", url),
         "token refresh failed: redirect to https://cal.example.com/<redacted> refused"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(http::failure_message("token refresh", row.failure), row.message);
    }
    EXPECT_EQ(http::error_text(http::Failure::status(503)), "status code 503");
}

}  // namespace
