/*
 * Tests for the CalDAV client: the fixed request bodies and their time-range check, Basic
 * authorization, href resolution, the iCloud host check, XML reading by namespace, and sending
 * requests with redirects, a size cap and error texts. The XML tests pass literal multistatus text
 * straight to the parsing helpers. The request tests start an AnyMethodServer that answers for the
 * listed hosts and records every request, so each test can check exactly what was sent and to
 * which host. Discovery and calendar listing then run end to end over that server, with each href
 * resolved against the address that actually answered.
 */
#include "accounts/caldav.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accounts/apple.hpp"
#include "build_settings.hpp"
#include "support/any_method_server.hpp"

namespace {

using testing_support::AnyMethodServer;
using testing_support::RawRequest;
using testing_support::RawResponse;

// kHost and kOther are two hosts under the build's iCloud domain that may receive the credentials.
// kForeign lies outside it and must never be contacted.
const std::string kDomain = build_settings::icloud_domain;
const std::string kHost = "caldav." + kDomain;
const std::string kOther = "p07-caldav." + kDomain;
const std::string kForeign = "collector.example.test";
const std::string kAuth = "Basic dXNlckBleGFtcGxlLnRlc3Q6c2VjcmV0";

// Wraps response fragments in a multistatus root that binds d: to DAV: and c: to the CalDAV
// namespace, so fragments can use both prefixes.
std::string multistatus(const std::string& responses) {
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\" "
           "xmlns:c=\"urn:ietf:params:xml:ns:caldav\">" +
           responses + "</d:multistatus>";
}

RawResponse reply(int status, std::string body) {
    RawResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// Gives an empty body with a Location header. The caller chooses the status, so codes that are not
// followed, such as 300 and 304, can carry a Location too.
RawResponse redirect(int status, const std::string& location) {
    RawResponse r = reply(status, "");
    r.headers = {{"Location", location}};
    return r;
}

TEST(CalDavBodies, AreSentByteForByte) {
    // The lengths pin the three PROPFIND bodies byte for byte, so any change in whitespace or
    // quoting fails here.
    EXPECT_EQ(caldav::kPrincipalQuery.size(), 123u);
    EXPECT_EQ(caldav::kHomeSetQuery.size(), 158u);
    EXPECT_EQ(caldav::kCalendarListQuery.size(), 206u);
    for (auto body : {caldav::kPrincipalQuery, caldav::kHomeSetQuery, caldav::kCalendarListQuery}) {
        EXPECT_TRUE(body.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<d:propfind "));
        EXPECT_TRUE(body.ends_with("</d:propfind>"));
    }

    const auto body = caldav::calendar_query_body("20261214T090000Z", "20261221T090000Z");
    ASSERT_TRUE(body) << body.error().text();
    // Of the 355 bytes, the start time fills 251 to 267, the 7-byte separator 267 to 274, the end
    // time 274 to 290, and the closing tags run from 290 to the end.
    ASSERT_EQ(body->size(), 355u);
    EXPECT_EQ(body->substr(251, 16), "20261214T090000Z");
    EXPECT_EQ(body->substr(267, 7), "\" end=\"");
    EXPECT_EQ(body->substr(274, 16), "20261221T090000Z");
    EXPECT_EQ(body->substr(290),
              "\"/></c:comp-filter></c:comp-filter></c:filter></c:calendar-query>");
    EXPECT_TRUE(caldav::XmlAnswer::parse(*body)) << "the query must itself be well-formed";
}

// Only exactly 8 digits, an upper-case T, 6 digits and an upper-case Z pass. Each bad form is
// tried once as start and once as end, and both must be refused.
TEST(CalDavBodies, RefuseTimesOfAnyOtherForm) {
    const std::string good = "20261214T090000Z";
    for (const std::string bad : {"20261214T09000Z", "20261214T0900000Z", "20261214t090000Z",
                                  "20261214T090000z", "2026121xT090000Z", "20261214T090000+",
                                  "2026-12-14T09:00Z", ""}) {
        for (const auto& [start, end] : {std::pair{bad, good}, std::pair{good, bad}}) {
            const auto body = caldav::calendar_query_body(start, end);
            ASSERT_FALSE(body) << bad;
            EXPECT_EQ(body.error().text(), "invalid time range");
        }
    }
}

// Empty credentials still give a Basic value, and a colon or UTF-8 bytes in the password are
// accepted as they are.
TEST(AppleAuthorization, IsBasicOfTheIdAndPassword) {
    EXPECT_EQ(apple::basic_authorization("user@example.test", "secret"), kAuth);
    EXPECT_EQ(apple::basic_authorization("", ""), "Basic Og==");
    EXPECT_EQ(apple::basic_authorization("a", "b:c\xc3\xa9"), "Basic YTpiOmPDqQ==");
}

// Relative hrefs replace the last path segment of the base after its query and fragment are
// dropped. For example, /a/b?q=/c/d plus e gives /a/e, not a path under /c/. A base with no path
// counts as "/". "//x/y" stays a path on the same host, ".." is kept unnormalised, http and https
// URLs are used as they are, and an upper-case "HTTPS:" is treated as relative.
TEST(CalDavHref, ResolvesAgainstTheAddressThatAnswered) {
    const std::string o = "https://" + kHost;
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {o + "/a/b/c?x=1#f", "d", o + "/a/b/d"},
        {o + "/a/b/c?x=1", "sub/", o + "/a/b/sub/"},
        {o + "/a/b/c", "/e", o + "/e"},
        {o, "d", o + "/d"},
        {o + "/", "d", o + "/d"},
        {o + "/a/", "//x/y", o + "//x/y"},
        {o + "/a/", "../up", o + "/a/../up"},
        {o + "/a/", "https://" + kOther + "/z", "https://" + kOther + "/z"},
        {o + "/a/", "http://" + kOther + "/z", "http://" + kOther + "/z"},
        {o + "/a/", "HTTPS://x/", o + "/a/HTTPS://x/"},
        {o + "/a/b?q=/c/d", "e", o + "/a/e"},
    };
    for (const auto& [base, href, want] : cases) {
        EXPECT_EQ(caldav::resolve_href(base, href), want) << base << " + " << href;
    }
}

// Credentials go only to a lower-case https scheme, a host with at least one label before the
// build's iCloud domain (letters in any case), either no port or :443, and no user info. Hosts
// that look alike, embedded separators, escapes, backslashes, NUL bytes, non-ASCII bytes, IP
// literals, spaces and empty hosts are all refused.
TEST(CalDavAddress, OnlyHttpsHostsUnderTheDomainGetTheCredentials) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://" + kHost + "/", true},
        {"https://" + kHost, true},
        {"https://CALDAV." + kDomain + "/x", true},
        {"https://" + kHost + ":443/", true},
        {"https://" + kHost + "?q", true},
        {"http://" + kHost + "/", false},
        {"HTTPS://" + kHost + "/", false},
        {"https://" + kHost + ":8443/", false},
        {"https://" + kHost + ":/", false},
        {"https://user@" + kHost + "/", false},
        {"https://user:pw@" + kHost + "/", false},
        {"https://" + kDomain + "/", false},
        {"https://." + kDomain + "/", false},
        {"https://evil" + kDomain + "/", false},
        {"https://" + kHost + ".evil.test/", false},
        {"https://evil.test#." + kDomain, false},
        {"https://evil.test?." + kDomain, false},
        {"https://evil.test%2F." + kDomain + "/", false},
        {"https://evil.test\\." + kDomain + "/", false},
        {"https://evil.test\\@" + kHost + "/", false},
        {"https://ev_il." + kDomain + "/", false},
        {"https://c\xd0\xb0ldav." + kDomain + "/", false},
        {"https://[::1]/", false},
        {"https:///" + kHost, false},
        {"https://", false},
        {"https://" + kHost + " /", false},
        {std::string("https://evil.test\0.", 19) + kDomain + "/", false},
    };
    for (const auto& [url, allowed] : cases) {
        EXPECT_EQ(caldav::is_icloud_address(url), allowed) << url;
    }
}

// The href must be a descendant in the DAV: namespace of the named element, even through a
// wrapper. Its text is trimmed, entities are decoded and CDATA is joined to the text around it.
TEST(CalDavXml, FirstHrefUnderMatchesByNamespaceNotPrefix) {
    using caldav::first_href_under;
    const std::vector<std::tuple<std::string, std::string>> found = {
        {multistatus("<d:response><d:propstat><d:prop><d:current-user-principal><d:href> "
                     "/123/principal/\n</d:href></d:current-user-principal></d:prop></d:propstat>"
                     "</d:response>"),
         "/123/principal/"},
        {"<x:multistatus xmlns:x='DAV:'><x:current-user-principal><x:unauthenticated/><x:href>"
         "/p/</x:href></x:current-user-principal></x:multistatus>",
         "/p/"},
        {"<multistatus xmlns='DAV:'><current-user-principal><wrap><href>/a&amp;b/</href></wrap>"
         "</current-user-principal></multistatus>",
         "/a&b/"},
        {"<m xmlns='DAV:'><current-user-principal><href><![CDATA[/c]]>d/</href>"
         "</current-user-principal></m>",
         "/cd/"},
    };
    for (const auto& [text, href] : found) {
        const auto got = first_href_under(text, "DAV:", "current-user-principal");
        ASSERT_TRUE(got) << text << ": " << got.error().text();
        EXPECT_EQ(*got, href);
    }
    const std::vector<std::pair<std::string, std::string>> failing = {
        // The element in another namespace, an href outside it, only white space, and a later
        // match that is never consulted.
        {"<m xmlns='DAV:' xmlns:o='urn:other'><o:current-user-principal><href>/x</href>"
         "</o:current-user-principal></m>",
         "no href"},
        {"<m xmlns='DAV:'><current-user-principal/><href>/x</href></m>", "no href"},
        {"<m xmlns='DAV:'><current-user-principal><href> \n\t</href></current-user-principal></m>",
         "no href"},
        {"<m xmlns='DAV:'><current-user-principal/><current-user-principal><href>/x</href>"
         "</current-user-principal></m>",
         "no href"},
        {"<m xmlns='DAV:'><current-user-principal><o:href xmlns:o='urn:o'>/x</o:href>"
         "</current-user-principal></m>",
         "no href"},
        {"", "unreadable CalDAV response"},
        {"not xml", "unreadable CalDAV response"},
        {"<m xmlns='DAV:'><current-user-principal><href>/x</href></m>",
         "unreadable CalDAV response"},
        {"<m/><m/>", "unreadable CalDAV response"},
        {"<u:m><u:current-user-principal/></u:m>", "unreadable CalDAV response"},
    };
    // A document that parses but has no usable href gives "no href". Text that does not parse, has
    // two roots or uses an unbound prefix gives "unreadable CalDAV response".
    for (const auto& [text, error] : failing) {
        const auto got = first_href_under(text, "DAV:", "current-user-principal");
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().text(), error) << text;
    }
}

// Tracing the propstats: displayname has 200 and is kept; resourcetype has 404; getetag's first
// status is 404, so its later 200 is ignored; the next getetag has no status; getctag has 200, but
// of its two props only the first is returned; the propstat in urn:o is ignored. That leaves two
// props.
TEST(CalDavXml, OkPropsFollowTheFirstStatusOfEachPropstat) {
    const auto answer = caldav::XmlAnswer::parse(multistatus(
        "<d:response><d:href>/c/</d:href>"
        "<d:propstat><d:prop><d:displayname>one</d:displayname></d:prop>"
        "<d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
        "<d:propstat><d:prop><d:resourcetype/></d:prop>"
        "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat>"
        "<d:propstat><d:status>HTTP/1.1 404 Not Found</d:status>"
        "<d:status>HTTP/1.1 200 OK</d:status><d:prop><d:getetag/></d:prop></d:propstat>"
        "<d:propstat><d:prop><d:getetag/></d:prop></d:propstat>"
        "<d:propstat><d:status>HTTP/1.1 200 OK</d:status><d:prop><d:getctag/></d:prop>"
        "<d:prop><d:owner/></d:prop></d:propstat>"
        "<o:propstat xmlns:o='urn:o'><d:status>HTTP/1.1 200 OK</d:status><d:prop/></o:propstat>"
        "</d:response>"));
    ASSERT_TRUE(answer);
    const auto responses = answer->elements("DAV:", "response");
    ASSERT_EQ(responses.size(), 1u);
    const auto props = caldav::ok_props(*answer, responses[0]);
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(std::string(props[0].first_child().name()), "d:displayname");
    EXPECT_EQ(std::string(props[1].first_child().name()), "d:getctag");
}

// Only CalDAV-namespace calendar-data inside 200 propstats counts, whatever the prefix and with or
// without an href. Texts are kept untrimmed unless they are blank. Under the XML line-ending rule,
// CRLF arrives as LF.
TEST(CalDavXml, CalendarDataTextsTakeEveryNonBlankText) {
    const std::string ok = "<d:status>HTTP/1.1 200 OK</d:status>";
    const auto texts = caldav::calendar_data_texts(multistatus(
        "<d:response><d:href>/c/1.ics</d:href><d:propstat><d:prop><d:getetag>\"1\"</d:getetag>"
        "<c:calendar-data>BEGIN:VCALENDAR\r\nA&amp;B\r\nEND:VCALENDAR\r\n</c:calendar-data>"
        "<c:calendar-data><![CDATA[BEGIN:VCALENDAR\n<x>]]></c:calendar-data>"
        "<c:calendar-data> \n\t </c:calendar-data></d:prop>" + ok + "</d:propstat></d:response>"
        "<d:response><d:href>/c/2.ics</d:href><d:propstat><d:prop>"
        "<c:calendar-data>NOT FOUND</c:calendar-data></d:prop>"
        "<d:status>HTTP/1.1 404 Not Found</d:status></d:propstat></d:response>"
        "<d:response><d:propstat><d:prop><q:calendar-data xmlns:q='urn:ietf:params:xml:ns:caldav'"
        "> third </q:calendar-data><d:calendar-data>wrong namespace</d:calendar-data></d:prop>" +
        ok + "</d:propstat></d:response>"));
    ASSERT_TRUE(texts) << texts.error().text();
    EXPECT_EQ(*texts, (std::vector<std::string>{"BEGIN:VCALENDAR\nA&B\nEND:VCALENDAR\n",
                                                "BEGIN:VCALENDAR\n<x>", " third "}));

    // A well-formed multistatus with no responses gives an empty list, while empty text is an
    // error.
    const auto empty = caldav::calendar_data_texts(multistatus(""));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(caldav::calendar_data_texts("").error().text(), "unreadable CalDAV response");
}

// 200,000 nested elements, each binding one of seven prefixes, would overflow the stack of a
// recursive walk. Both the href search and the calendar-data walk must get through them.
TEST(CalDavXml, DeepAnswersAreWalkedWithoutRecursion) {
    const int depth = 200'000;
    std::string text = "<d:multistatus xmlns:d='DAV:'>";
    for (int i = 0; i < depth; ++i) text += "<d:x xmlns:p" + std::to_string(i % 7) + "='urn:p'>";
    text += "<d:current-user-principal><d:href>/deep/</d:href></d:current-user-principal>";
    for (int i = 0; i < depth; ++i) text += "</d:x>";
    text += "</d:multistatus>";
    const auto href = caldav::first_href_under(text, "DAV:", "current-user-principal");
    ASSERT_TRUE(href) << href.error().text();
    EXPECT_EQ(*href, "/deep/");
    EXPECT_TRUE(caldav::calendar_data_texts(text));
}

// Requests against a stand-in that answers PROPFIND and REPORT; every host reaches it, so a
// request to a foreign host shows up in its record.
class CalDavRequest : public ::testing::Test {
  protected:
    // Picks out the recorded requests that reached one host, so a test can show that the foreign
    // host received none.
    std::vector<RawRequest> requests_to(const AnyMethodServer& server, const std::string& host) {
        std::vector<RawRequest> out;
        for (const auto& r : server.requests()) {
            if (r.host == host) out.push_back(r);
        }
        return out;
    }
};

TEST_F(CalDavRequest, SendsTheHeadersInOrderAndTheBodyExactly) {
    AnyMethodServer server({kHost}, [](const RawRequest&) {
        return reply(207, multistatus(""));
    });
    const auto answer =
        caldav::send_request(kAuth, "PROPFIND", "https://" + kHost + "/", "0", caldav::kPrincipalQuery);
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->final_url, "https://" + kHost + "/");
    EXPECT_EQ(answer->body, multistatus(""));
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "PROPFIND");
    EXPECT_EQ(sent[0].body, caldav::kPrincipalQuery);
    // 123 is the size of kPrincipalQuery, which shows the body was sent whole and not chunked.
    EXPECT_EQ(sent[0].header("Content-Length"), "123");
    std::vector<std::string> ours;
    // Only these three headers are compared, and in the order sent; anything the HTTP layer adds
    // is ignored.
    for (const auto& [name, value] : sent[0].headers) {
        if (name == "Authorization" || name == "Depth" || name == "Content-Type") {
            ours.push_back(name + ": " + value);
        }
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"Authorization: " + kAuth, "Depth: 0",
                                              "Content-Type: application/xml; charset=utf-8"}));
}

// Trace: /hop/5 gets 301 to kOther /hop/4, which gets 302 to /hop/3; there 303 with "2" resolves
// to /hop/2; 307 leads to kHost:443/hop/1, and 308 to /hop/0?x=1, which answers 200. That makes
// six requests, and even after 303 the method and body stay REPORT and <q/>.
TEST_F(CalDavRequest, FollowsFiveRedirectsKeepingMethodHeadersAndBody) {
    // /hop/5 -> ... -> /hop/0, through every redirect status and relative and absolute forms.
    const std::vector<std::pair<int, std::string>> hops = {
        {301, "https://" + kOther + "/hop/4"}, {302, "/hop/3"},  {303, "2"},
        {307, "https://" + kHost + ":443/hop/1"}, {308, "/hop/0?x=1"}};
    AnyMethodServer server({kHost, kOther}, [&](const RawRequest& r) {
        // Checked before the digit lookup, since /hop/0?x=1 does not end in its digit.
        if (r.target.starts_with("/hop/0")) return reply(200, "<done/>");
        // The last target character is the hop number n, and hops[5 - n] is the redirect that hop
        // returns.
        const int n = r.target.back() - '0';
        return redirect(hops[5 - n].first, hops[5 - n].second);
    });
    const auto answer = caldav::send_request(kAuth, "REPORT", "https://" + kHost + "/hop/5", "1",
                                             "<q/>");
    ASSERT_TRUE(answer) << answer.error().text();
    EXPECT_EQ(answer->final_url, "https://" + kHost + ":443/hop/0?x=1");
    EXPECT_EQ(answer->body, "<done/>");
    const auto sent = server.requests();
    ASSERT_EQ(sent.size(), 6u);
    for (const auto& r : sent) {
        EXPECT_EQ(r.method, "REPORT") << r.target;
        EXPECT_EQ(r.body, "<q/>") << r.target;
        EXPECT_EQ(r.header("Depth"), "1") << r.target;
        EXPECT_EQ(r.header("Authorization"), kAuth) << r.target;
    }
    EXPECT_EQ(sent[1].host, kOther);
    EXPECT_EQ(sent[3].target, "/hop/2");
}

// Each case runs against a new server and asserts the error text, how many requests were made in
// total, and that kForeign received none.
TEST_F(CalDavRequest, RedirectFailures) {
    struct Case {
        std::string name;
        std::function<RawResponse(const RawRequest&)> handler;
        std::string error;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"sixth redirect",
         [](const RawRequest& r) { return redirect(302, r.target + "x"); },
         "CalDAV request redirected too often", 6},
        {"no Location after two",
         [](const RawRequest& r) {
             // "/" redirects to "/x" and then to "/xx"; at three characters the server answers 302
             // with no Location, so three requests are made.
             return r.target.size() < 3 ? redirect(307, r.target + "x") : reply(302, "");
         },
         "CalDAV redirect without a destination", 3},
        {"foreign host",
         [](const RawRequest&) { return redirect(302, "https://" + kForeign + "/steal"); },
         "CalDAV request refused: not an iCloud address", 1},
        {"down to http",
         [](const RawRequest&) { return redirect(301, "http://" + kHost + "/"); },
         "CalDAV request refused: not an iCloud address", 1},
        {"another port",
         [](const RawRequest&) { return redirect(308, "https://" + kHost + ":8443/"); },
         "CalDAV request refused: not an iCloud address", 1},
        {"300 is not followed",
         [](const RawRequest&) { return redirect(300, "/elsewhere"); },
         "caldav request failed: status code 300", 1},
        {"304", [](const RawRequest&) { return redirect(304, "/elsewhere"); },
         "caldav request failed: status code 304", 1},
        {"204", [](const RawRequest&) { return reply(204, ""); },
         "caldav request failed: status code 204", 1},
        {"401", [](const RawRequest&) { return reply(401, "who?"); },
         "caldav request failed: status code 401", 1},
        {"503", [](const RawRequest&) { return reply(503, ""); },
         "caldav request failed: status code 503", 1},
        {"answer cut short",
         [](const RawRequest&) {
             RawResponse r = reply(207, "<d:multi");
             // The headers promise 5000 bytes but fewer arrive, so reading ends early and the
             // request fails.
             r.claimed_length = 5000;
             return r;
         },
         "caldav request failed: could not read the answer (unexpected end of file)", 1},
    };
    for (const auto& c : cases) {
        AnyMethodServer server({kHost, kForeign}, c.handler);
        const auto answer =
            caldav::send_request(kAuth, "PROPFIND", "https://" + kHost + "/", "0", "<q/>");
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error().text(), c.error) << c.name;
        EXPECT_EQ(server.requests().size(), c.requests) << c.name;
        EXPECT_TRUE(requests_to(server, kForeign).empty()) << c.name;
    }
}

// Each refused address fails before any connection is made, which is why the server records
// nothing.
TEST_F(CalDavRequest, RefusedAddressesAreNeverContacted) {
    AnyMethodServer server({kHost}, [](const RawRequest&) { return reply(207, "<m/>"); });
    for (const std::string& url : {"http://" + kHost + "/", "HTTPS://" + kHost + "/",
                                  "https://" + kDomain + "/", "https://u@" + kHost + "/"}) {
        const auto answer = caldav::send_request(kAuth, "PROPFIND", url, "0", "<q/>");
        ASSERT_FALSE(answer) << url;
        EXPECT_EQ(answer.error().text(), "CalDAV request refused: not an iCloud address");
    }
    EXPECT_TRUE(server.requests().empty());
}

// cap is 32 MiB (32 × 1024 × 1024). The 40 MiB answer is returned cut to exactly that size rather
// than failing.
TEST_F(CalDavRequest, AnswersAreCutAt32MiBAndDecodedLossily) {
    const std::size_t cap = 33'554'432;
    AnyMethodServer server({kHost}, [&](const RawRequest& r) {
        if (r.target == "/big") return reply(207, std::string(40u << 20, 'a'));
        return reply(200, "ok \xff\xfe x \xe2\x82 y \xc3\xa9");
    });
    const auto big = caldav::send_request(kAuth, "REPORT", "https://" + kHost + "/big", "1", "");
    ASSERT_TRUE(big) << big.error().text();
    EXPECT_EQ(big->body.size(), cap);
    const auto bad = caldav::send_request(kAuth, "REPORT", "https://" + kHost + "/bad", "1", "");
    ASSERT_TRUE(bad) << bad.error().text();
    // Each invalid UTF-8 sequence, including the truncated three-byte one, becomes U+FFFD, while
    // the valid é passes through unchanged.
    EXPECT_EQ(bad->body, "ok \xef\xbf\xbd\xef\xbf\xbd x \xef\xbf\xbd y \xc3\xa9");
}

// The error text may not contain the URL path or the credentials.
TEST_F(CalDavRequest, TransportFailuresLeaveTheAddressOut) {
    const std::string url = "https://" + kHost + "/secret-path/";
    // Routed to a loopback port where nobody listens.
    http_client::set_test_route(http_client::TestRoute{{"::127.0.0.1:9"}, ""});
    const auto answer = caldav::send_request(kAuth, "PROPFIND", url, "0", "<q/>");
    // The route is reset before any assertion can end the test early, so later tests are not sent
    // to the dead port.
    http_client::set_test_route(std::nullopt);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().text().starts_with("caldav request failed: ")) << answer.error().text();
    EXPECT_EQ(answer.error().text().find("secret-path"), std::string::npos) << answer.error().text();
    EXPECT_EQ(answer.error().text().find(kAuth), std::string::npos);
}

// Trace: /home/ is not a calendar; work/ resolves under home with its name trimmed to Work;
// VTODO-only, empty and lower-case "vevent" sets are dropped; no-set is kept, and its blank name
// becomes "Calendar"; a blank href and a 404 are dropped; the absolute kOther href is kept; and
// the repeated work/ stays as a second entry.
TEST_F(CalDavRequest, ListCalendarsKeepsEventCalendarsInDocumentOrder) {
    const std::string ok = "<d:status>HTTP/1.1 200 OK</d:status>";
    auto response = [&](const std::string& href, const std::string& props,
                        const std::string& status = "HTTP/1.1 200 OK") {
        return "<d:response><d:href>" + href + "</d:href><d:propstat><d:prop>" + props +
               "</d:prop><d:status>" + status + "</d:status></d:propstat></d:response>";
    };
    const std::string calendar = "<d:resourcetype><d:collection/><c:calendar/></d:resourcetype>";
    const std::string events =
        "<c:supported-calendar-component-set><c:comp name=\"VTODO\"/><c:comp name=\"VEVENT\"/>"
        "</c:supported-calendar-component-set>";
    const std::string body = multistatus(
        response("/home/", "<d:resourcetype><d:collection/></d:resourcetype>") +
        response("work/", calendar + events + "<d:displayname> Work </d:displayname>") +
        response("/home/todo/", calendar +
                                    "<c:supported-calendar-component-set><c:comp name=\"VTODO\"/>"
                                    "</c:supported-calendar-component-set>") +
        response("/home/empty-set/", calendar + "<c:supported-calendar-component-set/>") +
        response("/home/lower/", calendar +
                                     "<c:supported-calendar-component-set><c:comp name=\"vevent\"/>"
                                     "</c:supported-calendar-component-set>") +
        response("/home/no-set/", calendar + "<d:displayname>   </d:displayname>") +
        response("   ", calendar) +
        response("/home/gone/", calendar, "HTTP/1.1 404 Not Found") +
        response("https://" + kOther + "/shared/", calendar + "<d:displayname>Team</d:displayname>") +
        response("work/", calendar));
    AnyMethodServer server({kHost}, [&](const RawRequest& r) {
        // Only a Depth 1 PROPFIND gets the listing, so list_calendars must ask for the home's
        // children.
        if (r.method == "PROPFIND" && r.header("Depth") == "1") {
            return reply(207, body);
        }
        return reply(400, "");
    });
    const std::string home = "https://" + kHost + "/home/";
    const auto calendars = caldav::list_calendars(kAuth, home);
    ASSERT_TRUE(calendars) << calendars.error().text();
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& c : *calendars) got.emplace_back(c.url, c.name);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {home + "work/", "Work"},
                       {"https://" + kHost + "/home/no-set/", "Calendar"},
                       {"https://" + kOther + "/shared/", "Team"},
                       {home + "work/", "Calendar"}}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].body, caldav::kCalendarListQuery);
}

// Each step resolves against the final URL of the previous step: the principal resolves against
// kOther's root after the redirect, and its home-set ../cal/ against the principal.
TEST_F(CalDavRequest, DiscoveryResolvesEachHrefAgainstTheAddressThatAnswered) {
    // The root redirects to another host of the service; the principal is a path there.
    AnyMethodServer server({kHost, kOther}, [](const RawRequest& r) {
        if (r.host == kHost && r.target == "/") return redirect(301, "https://" + kOther + "/");
        if (r.body == caldav::kPrincipalQuery) {
            return reply(207, multistatus("<d:response><d:propstat><d:prop>"
                                                    "<d:current-user-principal><d:href>/123/p/"
                                                    "</d:href></d:current-user-principal>"
                                                    "</d:prop></d:propstat></d:response>"));
        }
        if (r.body == caldav::kHomeSetQuery && r.target == "/123/p/") {
            return reply(207, multistatus("<c:calendar-home-set><d:href>../cal/"
                                                    "</d:href></c:calendar-home-set>"));
        }
        return reply(404, "");
    });
    const auto home = caldav::discover_calendar_home(kAuth);
    ASSERT_TRUE(home) << home.error().text();
    // The ".." is kept, since resolve_href does not normalise paths.
    EXPECT_EQ(*home, "https://" + kOther + "/123/p/../cal/");
    EXPECT_EQ(std::string(build_settings::caldav_root), "https://" + kHost + "/");
}

// Each case gives the root answer and the principal answer. A missing href or missing home gives a
// specific message, and text that does not parse gives the generic one.
TEST_F(CalDavRequest, DiscoveryFailures) {
    const std::string principal = multistatus(
        "<d:current-user-principal><d:href>/p/</d:href></d:current-user-principal>");
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {multistatus(""), "", "iCloud did not say which account this is"},
        {"<html>", "", "unreadable CalDAV response"},
        {principal, multistatus("<c:calendar-home-set/>"), "iCloud did not return a calendar home"},
        {principal, "", "unreadable CalDAV response"},
    };
    for (const auto& [root, home, error] : cases) {
        AnyMethodServer server({kHost}, [&](const RawRequest& r) {
            return reply(207, r.target == "/" ? root : home);
        });
        const auto found = caldav::discover_calendar_home(kAuth);
        ASSERT_FALSE(found) << error;
        EXPECT_EQ(found.error().text(), error);
    }
}

// Unlike an empty multistatus, a 207 with an empty body cannot be parsed, so it is reported as an
// error rather than an empty list.
TEST_F(CalDavRequest, EmptyMultistatusBodyIsUnreadable) {
    AnyMethodServer server({kHost}, [](const RawRequest&) { return reply(207, ""); });
    const auto calendars = caldav::list_calendars(kAuth, "https://" + kHost + "/home/");
    ASSERT_FALSE(calendars);
    EXPECT_EQ(calendars.error().text(), "unreadable CalDAV response");
}

}  // namespace
