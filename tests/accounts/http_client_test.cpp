/*
 * Checks http_client against a loopback server that answers for one example host over both TLS and
 * plain HTTP. The fixture registers its routes and starts the server in SetUp. Each test then
 * calls get_text or perform and checks bodies, redirect counts, the Failure kind and its text. Two
 * standalone tests build their own servers to cover the body size cap, the UTF-8 check and the
 * stall timer. Failure text is checked in two forms: text(), which starts with the address, and
 * http::failure_message, which leaves it out.
 */
#include "accounts/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/loopback_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using http_client::Failure;
using testing_support::LoopbackServer;

const std::string kBase = "https://calendar.example.test";

// The default redirect policy follows a 302 to its Location, as the redirect tests below rely on.
void redirect(httplib::Response& res, const std::string& to) {
    res.status = 302;
    res.set_header("Location", to);
}

// Routes registered with server_.get answer on both schemes, which is why /moved also works when
// requested over plain HTTP.
class HttpClient : public ::testing::Test {
  protected:
    void SetUp() override {
        server_.get("/feed.ics", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("BEGIN:VCALENDAR", "text/calendar");
        });
        server_.get("/moved", [](const httplib::Request&, httplib::Response& res) {
            redirect(res, kBase + "/feed.ics");
        });
        server_.get("/moved-to-gone", [](const httplib::Request&, httplib::Response& res) {
            redirect(res, kBase + "/gone");
        });
        server_.get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
            redirect(res, "http://calendar.example.test/feed.ics");
        });
        // Counts down one hop per redirect: /hop/5 needs five redirects to reach "arrived" and
        // /hop/6 needs six, so the test below pins the redirect limit at five.
        server_.get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int n = std::stoi(req.matches[1]);
            if (n == 0) return res.set_content("arrived", "text/plain");
            redirect(res, kBase + "/hop/" + std::to_string(n - 1));
        });
        // Echoes the request's User-Agent, so a test can check the prefix the client sends.
        server_.get("/agent", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        // The same path is registered on each listener separately, so the body reveals which
        // scheme carried the request.
        server_.https().Get("/which", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("tls", "text/plain");
        });
        server_.http().Get("/which", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("plain", "text/plain");
        });
        // Sleeps 1.5 s, well past the 300 ms deadline used in the transport failure cases.
        server_.get("/slow", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        // TLS only; the reply joins Content-Type and body with "|" so one string checks both.
        server_.https().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("Content-Type") + "|" + req.body, "text/plain");
        });
        // Started only after every route is registered.
        server_.start();
    }

    LoopbackServer server_;
};

TEST_F(HttpClient, FetchesTextOverHttpsAndPlainHttp) {
    auto body = http_client::get_text(kBase + "/feed.ics");
    ASSERT_TRUE(body) << body.error().text();
    EXPECT_EQ(*body, "BEGIN:VCALENDAR");
    EXPECT_EQ(http_client::get_text(kBase + "/which").value_or(""), "tls");
    EXPECT_EQ(http_client::get_text("http://calendar.example.test/which").value_or(""), "plain");
    // rfind with position 0 checks for a prefix; a missing header gives an empty body and fails
    // the check.
    EXPECT_EQ(http_client::get_text(kBase + "/agent").value_or("").rfind("wrenbell/", 0), 0u);
}

TEST_F(HttpClient, StatusFailuresNameTheAddressAndTheRedirect) {
    struct Case {
        std::string path;
        std::string text;
    };
    // The second case follows one redirect and then gets 404. Its text names the final address
    // first and the original in parentheses.
    const std::vector<Case> cases = {
        {"/gone", kBase + "/gone: status code 404"},
        {"/moved-to-gone",
         kBase + "/gone: status code 404 (redirected from " + kBase + "/moved-to-gone)"},
    };
    for (const auto& c : cases) {
        auto body = http_client::get_text(kBase + c.path);
        ASSERT_FALSE(body) << c.path;
        EXPECT_EQ(body.error().kind, Failure::Kind::Status);
        EXPECT_EQ(body.error().status, 404);
        EXPECT_EQ(body.error().text(), c.text);
        // failure_message drops both addresses, so both cases give the same one-line message.
        EXPECT_EQ(http::failure_message("calendar list", body.error().as_http_failure()),
                  "calendar list failed: status code 404");
    }
}

TEST_F(HttpClient, RedirectPolicies) {
    auto followed = http_client::perform({.url = kBase + "/moved"});
    ASSERT_TRUE(followed) << followed.error().text();
    EXPECT_EQ(followed->body, "BEGIN:VCALENDAR");
    EXPECT_EQ(followed->url, kBase + "/feed.ics");
    // redirects counts the hops followed, and url is the final address, not the one requested.
    EXPECT_EQ(followed->redirects, 1);

    EXPECT_EQ(http_client::get_text(kBase + "/hop/5").value_or(""), "arrived");
    // Six hops exceed the limit; this is reported as a Transport failure, not as a Status with the
    // last 302.
    auto too_many = http_client::get_text(kBase + "/hop/6");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().kind, Failure::Kind::Transport);

    // Never down from https to plain http; up from http is fine.
    auto downgrade = http_client::get_text(kBase + "/to-plain");
    ASSERT_FALSE(downgrade);
    EXPECT_EQ(downgrade.error().kind, Failure::Kind::Transport);
    // /moved on plain HTTP points at the https feed, so this upgrade is followed.
    EXPECT_EQ(http_client::get_text("http://calendar.example.test/moved").value_or(""),
              "BEGIN:VCALENDAR");

    // Under None and Manual the 302 comes back as the answer itself. The header lookup with a
    // lowercase name finds the "Location" the server set.
    for (const auto policy : {http_client::Redirects::None, http_client::Redirects::Manual}) {
        auto answer = http_client::perform({.url = kBase + "/moved", .redirects = policy});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 302);
        EXPECT_EQ(answer->header("location"), kBase + "/feed.ics");
    }
}

TEST_F(HttpClient, TransportFailuresKeepTheAddressOutOfTheDetail) {
    struct Case {
        const char* name;
        http_client::Request request;
    };
    // Each address carries a token=s3 query, so a leak into the detail would show up as "s3".
    const std::vector<Case> cases = {
        {"certificate for another host", {.url = "https://other.example.test/feed.ics?token=s3"}},
        {"deadline", {.url = kBase + "/slow?token=s3", .deadline = std::chrono::milliseconds(300)}},
        {"not a web address", {.url = "file:///etc/passwd?token=s3"}},
    };
    for (const auto& c : cases) {
        auto answer = http_client::perform(c.request);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().kind, Failure::Kind::Transport) << c.name;
        EXPECT_FALSE(answer.error().detail.empty()) << c.name;
        EXPECT_EQ(answer.error().detail.find("s3"), std::string::npos) << answer.error().detail;
        // The address appears only through text(), which prefixes it to the detail.
        EXPECT_EQ(answer.error().text(), c.request.url + ": " + answer.error().detail);
        // The one-line message of the account clients leaves the address out.
        EXPECT_EQ(http::failure_message("calendar list", answer.error().as_http_failure()),
                  "calendar list failed: " + answer.error().detail);
    }
}

// If the client honoured either variable, the request would go to that address instead of the
// loopback server.
TEST_F(HttpClient, ProxyVariablesOfTheEnvironmentAreIgnored) {
    testing_support::ScopedEnv https_proxy("https_proxy", "http://127.0.0.1:9");
    testing_support::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:9");
    EXPECT_EQ(http_client::get_text(kBase + "/feed.ics").value_or(""), "BEGIN:VCALENDAR");
}

TEST_F(HttpClient, SendsMethodHeadersAndBody) {
    auto answer =
        http_client::perform({.method = "POST",
                              .url = kBase + "/echo",
                              .headers = {"Content-Type: application/x-www-form-urlencoded"},
                              .body = "a=1&b=%20"});
    ASSERT_TRUE(answer) << answer.error().text();
    // The body arrives byte for byte; the percent escape is sent as is and not decoded.
    EXPECT_EQ(answer->body, "application/x-www-form-urlencoded|a=1&b=%20");
}

// Bodies at and past the cap, announced with a length and streamed without one.
TEST(HttpClientBodies, CapAndEncoding) {
    LoopbackServer server;
    // The cap is 10485760 bytes, as the expected message below shows.
    const std::size_t cap = http_client::kTextBodyLimit;
    // set_content sends a Content-Length, so the client can know the size before reading.
    auto sized = [](std::size_t n) {
        return [n](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(n, 'x'), "text/calendar");
        };
    };
    // Chunked with no length, in 64 KiB blocks. For cap + 1 = 10485761 bytes that is 160 full
    // blocks and then a single byte, so the limit is crossed in the middle of reading.
    auto streamed = [](std::size_t n) {
        return [n](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("text/calendar", [n](size_t, httplib::DataSink& sink) {
                const std::string block(64 * 1024, 'x');
                for (std::size_t sent = 0; sent < n;) {
                    const std::size_t k = std::min(block.size(), n - sent);
                    // write returns false once the client has closed the connection, for example
                    // after it stops reading at the cap; returning false ends the provider.
                    if (!sink.write(block.data(), k)) return false;
                    sent += k;
                }
                sink.done();
                return true;
            });
        };
    };
    server.get("/exact", sized(cap));
    server.get("/over", sized(cap + 1));
    server.get("/streamed-exact", streamed(cap));
    server.get("/streamed-over", streamed(cap + 1));
    // Not valid UTF-8, so get_text must refuse it even though it is well under the cap.
    server.get("/latin1", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("SUMMARY:Caf\xE9", "text/calendar");
    });
    server.start();

    // Exactly the cap is accepted, whether or not the length was announced.
    for (const char* path : {"/exact", "/streamed-exact"}) {
        auto body = http_client::get_text(kBase + path);
        ASSERT_TRUE(body) << path << ": " << body.error().text();
        EXPECT_EQ(body->size(), cap);
    }
    // One byte over is TooLarge in both framings, and the message gives the limit in bytes.
    for (const char* path : {"/over", "/streamed-over"}) {
        auto body = http_client::get_text(kBase + path);
        ASSERT_FALSE(body) << path;
        EXPECT_EQ(body.error().kind, Failure::Kind::TooLarge) << path;
        EXPECT_EQ(body.error().text(),
                  kBase + path + ": response body is larger than 10485760 bytes");
    }
    auto latin1 = http_client::get_text(kBase + "/latin1");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error().kind, Failure::Kind::NotUtf8);
}

// The stall limit holds for each read, not as an average: bytes that trickle in slower than one
// a second keep the transfer going, and a transfer that then receives nothing fails once the
// limit has passed since its last byte.
TEST(HttpClientStall, LimitIsTheTimeSinceTheLastByte) {
    using namespace std::chrono_literals;
    // Lets the stalling provider stop once the client has given up, instead of holding its thread
    // for the full 10 s wait.
    std::atomic<bool> finished{false};
    LoopbackServer server;
    // One byte every 1.5 s, `count` times; then, for a stall, nothing until the test ends.
    auto trickle = [&](int count, bool stall) {
        return [&, count, stall](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider(
                "application/octet-stream", [&, count, stall](size_t, httplib::DataSink& sink) {
                    for (int i = 0; i < count; ++i) {
                        std::this_thread::sleep_for(1500ms);
                        if (!sink.write("x", 1)) return false;
                    }
                    // Waits at most 200 × 50 ms = 10 s, checking finished between sleeps.
                    for (int i = 0; stall && i < 200 && !finished; ++i) {
                        std::this_thread::sleep_for(50ms);
                    }
                    sink.done();
                    return true;
                });
        };
    };
    server.get("/trickle", trickle(3, false));
    server.get("/stall", trickle(1, true));
    server.start();

    // Three bytes 1.5 s apart take 4.5 s in all, more than the 3 s limit. Each gap is under it, so
    // the transfer must succeed.
    auto slow = http_client::perform({.url = kBase + "/trickle", .stall_limit = 3s});
    ASSERT_TRUE(slow) << slow.error().text();
    EXPECT_EQ(slow->body, "xxx");

    const auto began = std::chrono::steady_clock::now();
    auto stalled = http_client::perform({.url = kBase + "/stall", .stall_limit = 3s});
    const auto took = std::chrono::steady_clock::now() - began;
    // Set only after perform returns, to release the server's provider thread.
    finished = true;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind, Failure::Kind::Transport);
    EXPECT_EQ(stalled.error().detail, "no data received for 3 seconds");
    // body_read_failure holds the lower-level reason, while detail is the message meant for
    // display.
    EXPECT_EQ(stalled.error().body_read_failure, "timed out");
    // 1.5 s to the byte, then the limit, seen within about a second.
    EXPECT_GE(took, 4500ms);
    // The upper bound stays below the provider's 10 s wait, so a client that ignored the limit
    // would fail here.
    EXPECT_LT(took, 8s);
}

}  // namespace
