// The CalDAV client of the iCloud account: one WebDAV request under our safety rules (https
// only, hosts under the iCloud domain only, redirects followed here and tested again, a capped
// answer), the discovery of the account's calendar home, the list of its event calendars, and
// the iCalendar texts of a calendar query. No state and no log lines: every failure is a text
// for the caller. The settings program's account check uses the request and the href readers too.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "accounts/http_client.hpp"
#include "core/result.hpp"

namespace caldav {

inline constexpr std::string_view kDavNs = "DAV:";
inline constexpr std::string_view kCalDavNs = "urn:ietf:params:xml:ns:caldav";

// Answers are read up to 32 MiB; the rest is left unread.
inline constexpr std::size_t kAnswerLimit = 32 * 1024 * 1024;
// Redirects followed by one request at most.
inline constexpr int kMaxRedirects = 5;

// The request bodies, sent byte for byte: the XML declaration, one line feed, the element, and
// no final line end.
inline constexpr std::string_view kPrincipalQuery =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\"><d:prop><d:current-user-principal/></d:prop></d:propfind>";
inline constexpr std::string_view kHomeSetQuery =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
    "<c:calendar-home-set/></d:prop></d:propfind>";
inline constexpr std::string_view kCalendarListQuery =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<d:propfind xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
    "<d:displayname/><d:resourcetype/><c:supported-calendar-component-set/></d:prop>"
    "</d:propfind>";

// What a request that ended in 200 or 207 gives.
struct CalDavAnswer {
    std::string final_url;  // the address that answered; relative hrefs resolve against it
    std::string body;       // cut at kAnswerLimit, invalid UTF-8 replaced by U+FFFD
};

struct CalDavCalendar {
    std::string url;   // absolute
    std::string name;  // never empty
};

// True when the address may be sent the account's credentials: "https://" exactly, a host of
// letters, digits, dots and hyphens under "." + the iCloud domain, no user information, no port
// but 443. The host is judged as libcurl parses the address, so the text cannot say one host to
// us and another to the client.
bool is_icloud_address(std::string_view url);

// One PROPFIND or REPORT with its redirects (at most 5, each target tested again, method, headers
// and body kept, 303 included).
core::Result<CalDavAnswer> send_request(std::string_view authorization, std::string_view method,
                                        std::string_view url, std::string_view depth,
                                        std::string_view body);

// One answer of the client, whatever its status: status code, first Location, body text.
struct RawAnswer {
    long status = 0;
    std::optional<std::string> location;
    std::string body;
};
core::Result<RawAnswer> read_response(
    const core::Result<http_client::Response, http_client::Failure>& exchange);

// An href made absolute against the address that gave it; no dot-segment removal, no
// percent-coding. Cannot fail.
std::string resolve_href(std::string_view base_url, std::string_view href);

// A parsed answer whose elements know their namespace URI and local name, resolved by us from
// the xmlns declarations in scope (prefixes in the answer do not matter).
class XmlAnswer {
  public:
    // "unreadable CalDAV response" for text that is not well-formed XML.
    static core::Result<XmlAnswer> parse(std::string_view text);

    bool is(pugi::xml_node node, std::string_view ns, std::string_view local) const;
    // Every element with that name, in document order.
    std::vector<pugi::xml_node> elements(std::string_view ns, std::string_view local) const;
    pugi::xml_node first_child(pugi::xml_node parent, std::string_view ns,
                               std::string_view local) const;
    // First such element in the subtree below `top` (not `top` itself), in document order.
    pugi::xml_node first_descendant(pugi::xml_node top, std::string_view ns,
                                    std::string_view local) const;

  private:
    struct Name {
        std::string_view ns;
        std::string_view local;
    };
    XmlAnswer() = default;
    std::unique_ptr<pugi::xml_document> doc_;
    std::vector<pugi::xml_node> order_;  // every element, in document order
    std::unordered_map<const void*, Name> names_;
};

// All character data inside the element, in document order, CDATA included.
std::string element_text(pugi::xml_node element);

// The prop elements of a DAV response whose propstat's first status says " 200".
std::vector<pugi::xml_node> ok_props(const XmlAnswer& answer, pugi::xml_node response);

// The trimmed text of the first DAV href inside the first element of that name; the error
// "no href" when there is none or it is empty.
core::Result<std::string> first_href_under(std::string_view answer, std::string_view ns,
                                           std::string_view local);

core::Result<std::string> discover_calendar_home(std::string_view authorization);

core::Result<std::vector<CalDavCalendar>> list_calendars(std::string_view authorization,
                                                         std::string_view home_url);

// The calendar query for the range between two compact UTC times (YYYYMMDDTHHMMSSZ); "invalid
// time range" for any other form.
core::Result<std::string> calendar_query_body(std::string_view start, std::string_view end);

// The non-blank calendar-data texts of a calendar query's answer, untrimmed, in document order.
core::Result<std::vector<std::string>> calendar_data_texts(std::string_view answer);

}  // namespace caldav
