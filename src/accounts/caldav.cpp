/*
 * Implements the CalDAV side of the iCloud account: address checks, a request loop that follows
 * redirects itself, an XML reader that resolves namespaces, and the discovery, listing and query
 * readers built on them. send_request tests each address with is_icloud_address before the
 * Authorization header goes out and turns the client's result into a RawAnswer through
 * read_response. discover_calendar_home chains two PROPFINDs through href_of, while list_calendars
 * and calendar_data_texts parse the answer with XmlAnswer::parse and keep only props that ok_props
 * accepts. Nodes handed out by an XmlAnswer point into the document it owns, so they are usable
 * only while that XmlAnswer lives; nothing is kept between calls.
 */
#include "accounts/caldav.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>

#include "build_settings.hpp"
#include "config/http.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"

namespace caldav {
namespace {

constexpr std::string_view kUnreadable = "unreadable CalDAV response";
// href_of compares error texts with this exact value to swap in its own message, so changing it
// here changes which errors get replaced.
constexpr std::string_view kNoHref = "no href";

// Lets a unique_ptr release a CURLU handle with curl_url_cleanup on every return path.
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Owns a string that curl_url_get allocated and frees it with curl_free when the scope ends, early
// returns included.
struct CurlText {
    char* text = nullptr;
    ~CurlText() { curl_free(text); }
};

// One part of a parsed address, or nothing when the address has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
    CurlText value;
    // With flags 0, a part the address does not state, such as an absent port, comes back as an
    // error and so as nullopt.
    if (curl_url_get(url, part, &value.text, 0) != CURLUE_OK || !value.text) return std::nullopt;
    return std::string(value.text);
}

// Only A to Z change; other bytes, non-ASCII ones included, pass through, so the result never
// depends on the locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
    return out;
}

bool host_chars_ok(std::string_view host) {
    // An empty host fails, and so does any byte outside ASCII letters, digits, dot and hyphen,
    // such as a percent sign.
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '-';
    });
}

// A label, a dot and the domain: the domain alone is not a host of the service.
bool under_domain(std::string_view host) {
    const std::string suffix = "." + ascii_lower(build_settings::icloud_domain);
    // The host must be longer than the dotted suffix: with a domain "x.com", "p1.x.com" passes,
    // "x.com" fails on size and "foox.com" fails because the dot is part of the suffix.
    return host.size() > suffix.size() && host.ends_with(suffix);
}

// The authority as the text says it, lower-cased, without a ":443".
bool text_authority_ok(std::string_view url) {
    std::string_view rest = url.substr(std::string_view("https://").size());
    std::string authority = ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
    if (authority.empty()) return false;
    if (authority.ends_with(":443")) authority.resize(authority.size() - 4);
    if (authority.find_first_of("@:") != std::string::npos) return false;
    return under_domain(authority);
}

// The same rules on the address as libcurl reads it, which is what the request will use.
bool parsed_host_ok(std::string_view url) {
    // curl_url returns null when it cannot allocate a handle, which counts as a refusal.
    std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
    if (!parsed) return false;
    const std::string text(url);
    if (text.size() != url.size()) return false;  // an embedded NUL
    // CURLU_NON_SUPPORT_SCHEME lets libcurl parse any scheme, so the scheme test below, not the
    // parser, decides.
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return false;
    }
    if (url_part(parsed.get(), CURLUPART_SCHEME) != "https") return false;
    // User name, password or login options in the address all reject, so no credentials other than
    // the Authorization header can travel with it.
    if (url_part(parsed.get(), CURLUPART_USER) || url_part(parsed.get(), CURLUPART_PASSWORD) ||
        url_part(parsed.get(), CURLUPART_OPTIONS)) {
        return false;
    }
    // No port given is accepted; a stated port must be exactly "443".
    if (const auto port = url_part(parsed.get(), CURLUPART_PORT); port && *port != "443") {
        return false;
    }
    const auto host = url_part(parsed.get(), CURLUPART_HOST);
    // The host is lower-cased first because under_domain compares with a lower-cased suffix.
    return host && host_chars_ok(*host) && under_domain(ascii_lower(*host));
}

bool is_redirect(long status) {
    // Only these codes count as redirects; 300 and 304 fall through to the status failure in
    // send_request.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The next node after `node` in document order that lies inside `top`'s subtree.
pugi::xml_node next_in_subtree(pugi::xml_node node, pugi::xml_node top) {
    // Pre-order walk: descend first, then the next sibling, else climb; climbing stops at `top`,
    // so its own siblings are never visited. For top with children A(B) and C, the calls give A,
    // B, C, then a null node.
    if (node.first_child()) return node.first_child();
    while (node && node != top) {
        if (node.next_sibling()) return node.next_sibling();
        node = node.parent();
    }
    return {};
}

}  // namespace

bool is_icloud_address(std::string_view url) {
    // The prefix test must come first because text_authority_ok cuts it off unchecked; the textual
    // reading and libcurl's reading must both pass, so they cannot disagree on the host.
    return url.starts_with("https://") && text_authority_ok(url) && parsed_host_ok(url);
}

core::Result<RawAnswer> read_response(
    const core::Result<http_client::Response, http_client::Failure>& exchange) {
    RawAnswer raw;
    const std::string* body = nullptr;
    if (exchange) {
        raw.status = exchange->status;
        raw.location = exchange->header("Location");
        body = &exchange->body;
    } else if (exchange.error().kind == http_client::Failure::Kind::Status) {
        raw.status = exchange.error().status;
        body = &exchange.error().body;
    } else if (exchange.error().body_read_failure) {
        return core::fail_text(fmt::format("caldav request failed: could not read the answer ({})",
                                           *exchange.error().body_read_failure));
    } else {
        return core::fail_text(fmt::format("caldav request failed: {}",
                                           http::error_text(exchange.error().as_http_failure())));
    }
    // Invalid UTF-8 is replaced so the body can go to the XML parser as text.
    raw.body = core::utf8::lossy(*body);
    return raw;
}

core::Result<CalDavAnswer> send_request(std::string_view authorization, std::string_view method,
                                        std::string_view url, std::string_view depth,
                                        std::string_view body) {
    // Holds the address being tried; after redirects it becomes the final_url that relative hrefs
    // resolve against.
    std::string current(url);
    for (int followed = 0;;) {
        // Tested on every pass, so a redirect target outside the iCloud domain is refused before
        // the credentials are sent to it.
        if (!is_icloud_address(current)) {
            return core::fail_text("CalDAV request refused: not an iCloud address");
        }
        http_client::Request request;
        request.method = std::string(method);
        request.url = current;
        request.headers = {fmt::format("Authorization: {}", authorization),
                           fmt::format("Depth: {}", depth),
                           "Content-Type: application/xml; charset=utf-8"};
        request.body = std::string(body);
        // Manual redirects keep the client from following on its own, which would skip the address
        // test above.
        request.redirects = http_client::Redirects::Manual;
        request.body_limit = kAnswerLimit;
        // A body over kAnswerLimit is cut rather than failing the request.
        request.cut_at_limit = true;
        request.http_1_1_only = true;
        auto raw = read_response(http_client::perform(request));
        if (!raw) return core::fail(std::move(raw.error()));

        if (is_redirect(raw->status)) {
            if (!raw->location) return core::fail_text("CalDAV redirect without a destination");
            // The Location is resolved against the address that redirected. `followed` counts
            // redirects taken: five are followed, and the sixth fails once the count reaches
            // kMaxRedirects.
            std::string target = resolve_href(current, *raw->location);
            if (followed == kMaxRedirects) {
                return core::fail_text("CalDAV request redirected too often");
            }
            ++followed;
            current = std::move(target);
            continue;
        }
        if (raw->status == 200 || raw->status == 207) {
            return CalDavAnswer{std::move(current), std::move(raw->body)};
        }
        return core::fail_text(fmt::format("caldav request failed: status code {}", raw->status));
    }
}

std::string resolve_href(std::string_view base_url, std::string_view href) {
    if (href.starts_with("https://") || href.starts_with("http://")) return std::string(href);
    const auto scheme = base_url.find("://");
    const auto slash = base_url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
    const std::string_view origin = base_url.substr(0, slash);
    if (href.starts_with("/")) return fmt::format("{}{}", origin, href);
    std::string_view path = base_url.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    const auto last = path.rfind('/');
    const std::string_view directory =
        last == std::string_view::npos ? std::string_view() : path.substr(0, last);
    return fmt::format("{}{}/{}", origin, directory, href);
}

core::Result<XmlAnswer> XmlAnswer::parse(std::string_view text) {
    XmlAnswer answer;
    // The document lives on the heap, so the string views in names_ and the nodes in order_ stay
    // valid when the XmlAnswer is moved into the Result.
    answer.doc_ = std::make_unique<pugi::xml_document>();
    // parse_ws_pcdata keeps whitespace-only text nodes, so element_text returns calendar data
    // untrimmed and blank text beside the root reaches the check below.
    const auto parsed = answer.doc_->load_buffer(text.data(), text.size(),
                                                 pugi::parse_default | pugi::parse_ws_pcdata,
                                                 pugi::encoding_utf8);
    if (!parsed) return core::fail_text(std::string(kUnreadable));

    // Exactly one root element, and nothing but white space beside it.
    int roots = 0;
    for (pugi::xml_node top : answer.doc_->children()) {
        if (top.type() == pugi::node_element) ++roots;
        if (top.type() == pugi::node_pcdata &&
            !core::unicode::trim_white_space(top.value()).empty()) {
            return core::fail_text(std::string(kUnreadable));
        }
    }
    // Zero roots or more than one both fail.
    if (roots != 1) return core::fail_text(std::string(kUnreadable));

    // Names in document order with the declarations in scope: one stack of URIs per prefix and
    // an undo list, so neither depth nor the number of declarations costs more than their count.
    // The walk keeps its own stack instead of recursing, since answers come from outside.
    std::unordered_map<std::string_view, std::vector<std::string_view>> scope;
    std::vector<std::string_view> declared;  // prefixes, in the order of their declaration
    std::vector<std::size_t> marks;          // declared.size() on entering each open element
    // Closing an element undoes only the declarations it made, restoring outer bindings: in <a
    // xmlns:d="X"><b xmlns:d="Y"/><c/></a> the prefix d means Y inside b and X again in c.
    auto leave = [&] {
        for (auto n = declared.size() - marks.back(); n > 0; --n) {
            scope[declared.back()].pop_back();
            declared.pop_back();
        }
        marks.pop_back();
    };
    pugi::xml_node node = answer.doc_->first_child();
    while (node) {
        if (node.type() == pugi::node_element) {
            // The mark is pushed before reading attributes so an element's own xmlns declarations
            // apply to its own name.
            marks.push_back(declared.size());
            for (pugi::xml_attribute a : node.attributes()) {
                const std::string_view name = a.name();
                if (name == "xmlns" || name.starts_with("xmlns:")) {
                    const std::string_view prefix =
                        name == "xmlns" ? std::string_view() : name.substr(6);
                    scope[prefix].push_back(a.value());
                    declared.push_back(prefix);
                }
            }
            const std::string_view qname = node.name();
            const auto colon = qname.find(':');
            const std::string_view prefix =
                colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
            const std::string_view local =
                colon == std::string_view::npos ? qname : qname.substr(colon + 1);
            const auto bound = scope.find(prefix);
            std::string_view ns;
            // With no prefix and no default declaration, or after xmlns="", the namespace is
            // empty; a non-empty prefix with no binding fails the whole parse.
            if (bound != scope.end() && !bound->second.empty()) {
                ns = bound->second.back();
            } else if (!prefix.empty()) {
                return core::fail_text(std::string(kUnreadable));  // a prefix nobody declared
            }
            // Keyed by the node's internal pointer, which is the same for every pugi handle to
            // that node.
            answer.names_.emplace(node.internal_object(), Name{ns, local});
            answer.order_.push_back(node);
            // Descending leaves the element open; a leaf element is closed at once.
            if (node.first_child()) {
                node = node.first_child();
                continue;
            }
            leave();
        }
        // Text and comment nodes skip the element branch and arrive here; each parent closed on
        // the way up is left, and reaching the document node ends the walk.
        while (node && !node.next_sibling()) {
            node = node.parent();
            if (!node || node.type() == pugi::node_document) return answer;
            leave();
        }
        if (node) node = node.next_sibling();
    }
    return answer;
}

bool XmlAnswer::is(pugi::xml_node node, std::string_view ns, std::string_view local) const {
    // Nodes the walk never recorded, such as text nodes, answer false.
    const auto found = names_.find(node.internal_object());
    return found != names_.end() && found->second.ns == ns && found->second.local == local;
}

std::vector<pugi::xml_node> XmlAnswer::elements(std::string_view ns,
                                                std::string_view local) const {
    std::vector<pugi::xml_node> out;
    for (pugi::xml_node node : order_) {
        if (is(node, ns, local)) out.push_back(node);
    }
    return out;
}

pugi::xml_node XmlAnswer::first_child(pugi::xml_node parent, std::string_view ns,
                                      std::string_view local) const {
    // Only direct children are searched, not deeper descendants.
    for (pugi::xml_node child : parent.children()) {
        if (is(child, ns, local)) return child;
    }
    return {};
}

pugi::xml_node XmlAnswer::first_descendant(pugi::xml_node top, std::string_view ns,
                                           std::string_view local) const {
    // Starting from next_in_subtree(top, top) keeps `top` itself out of the search.
    for (pugi::xml_node node = next_in_subtree(top, top); node; node = next_in_subtree(node, top)) {
        if (is(node, ns, local)) return node;
    }
    return {};
}

std::string element_text(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node node = next_in_subtree(element, element); node;
         node = next_in_subtree(node, element)) {
        // Text of nested elements is joined too, whitespace-only nodes included.
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            text += node.value();
        }
    }
    return text;
}

std::vector<pugi::xml_node> ok_props(const XmlAnswer& answer, pugi::xml_node response) {
    std::vector<pugi::xml_node> props;
    for (pugi::xml_node propstat : response.children()) {
        if (!answer.is(propstat, kDavNs, "propstat")) continue;
        const pugi::xml_node status = answer.first_child(propstat, kDavNs, "status");
        // A propstat counts when its first DAV status contains " 200" anywhere, as "HTTP/1.1 200
        // OK" does and "HTTP/1.1 404 Not Found" does not; only its first prop is taken.
        if (!status || element_text(status).find(" 200") == std::string::npos) continue;
        if (const pugi::xml_node prop = answer.first_child(propstat, kDavNs, "prop")) {
            props.push_back(prop);
        }
    }
    return props;
}

core::Result<std::string> first_href_under(std::string_view answer, std::string_view ns,
                                           std::string_view local) {
    auto parsed = XmlAnswer::parse(answer);
    if (!parsed) return core::fail(std::move(parsed.error()));
    const auto matches = parsed->elements(ns, local);
    // No matching element, no href under it, or an href of only white space all give the kNoHref
    // error.
    if (matches.empty()) return core::fail_text(std::string(kNoHref));
    const pugi::xml_node href = parsed->first_descendant(matches.front(), kDavNs, "href");
    if (!href) return core::fail_text(std::string(kNoHref));
    const std::string text = element_text(href);
    const std::string_view trimmed = core::unicode::trim_white_space(text);
    if (trimmed.empty()) return core::fail_text(std::string(kNoHref));
    return std::string(trimmed);
}

namespace {

// The href under the element, resolved against the address that answered; `missing` replaces
// the "no href" error.
core::Result<std::string> href_of(const CalDavAnswer& answer, std::string_view ns,
                                  std::string_view local, std::string_view missing) {
    auto href = first_href_under(answer.body, ns, local);
    if (!href) {
        // Only the exact "no href" error is replaced; parse errors pass through unchanged.
        if (href.error().text() == kNoHref) return core::fail_text(std::string(missing));
        return core::fail(std::move(href.error()));
    }
    return resolve_href(answer.final_url, *href);
}

}  // namespace

core::Result<std::string> discover_calendar_home(std::string_view authorization) {
    // Two Depth 0 PROPFINDs: the configured root names the principal, and the principal names the
    // calendar home. Each href resolves against the address that actually answered, and the
    // principal address is tested again by send_request.
    auto root = send_request(authorization, "PROPFIND", build_settings::caldav_root, "0",
                             kPrincipalQuery);
    if (!root) return core::fail(std::move(root.error()));
    auto principal = href_of(*root, kDavNs, "current-user-principal",
                             "iCloud did not say which account this is");
    if (!principal) return principal;
    auto home = send_request(authorization, "PROPFIND", *principal, "0", kHomeSetQuery);
    if (!home) return core::fail(std::move(home.error()));
    return href_of(*home, kCalDavNs, "calendar-home-set", "iCloud did not return a calendar home");
}

core::Result<std::vector<CalDavCalendar>> list_calendars(std::string_view authorization,
                                                         std::string_view home_url) {
    // Depth 1 returns the home and its direct members, each as one DAV response.
    auto answer = send_request(authorization, "PROPFIND", home_url, "1", kCalendarListQuery);
    if (!answer) return core::fail(std::move(answer.error()));
    auto parsed = XmlAnswer::parse(answer->body);
    if (!parsed) return core::fail(std::move(parsed.error()));

    std::vector<CalDavCalendar> calendars;
    for (pugi::xml_node response : parsed->elements(kDavNs, "response")) {
        const pugi::xml_node href_element = parsed->first_child(response, kDavNs, "href");
        if (!href_element) continue;
        const std::string href_text = element_text(href_element);
        const std::string_view href = core::unicode::trim_white_space(href_text);
        if (href.empty()) continue;

        const auto props = ok_props(*parsed, response);
        bool calendar = false;
        pugi::xml_node components;
        pugi::xml_node display_name;
        // Properties are gathered across all accepted propstats; the first component set and
        // display name win, and any resourcetype containing a CalDAV calendar marks the response
        // as a calendar.
        for (pugi::xml_node prop : props) {
            for (pugi::xml_node child : prop.children()) {
                if (parsed->is(child, kDavNs, "resourcetype") &&
                    parsed->first_child(child, kCalDavNs, "calendar")) {
                    calendar = true;
                }
                if (!components &&
                    parsed->is(child, kCalDavNs, "supported-calendar-component-set")) {
                    components = child;
                }
                if (!display_name && parsed->is(child, kDavNs, "displayname")) {
                    display_name = child;
                }
            }
        }
        if (!calendar) continue;
        // A calendar without a component set is kept; with one, it needs a VEVENT comp.
        if (components) {
            bool events = false;
            for (pugi::xml_node comp : components.children()) {
                // The name attribute has no namespace: a prefixed one is another attribute.
                if (parsed->is(comp, kCalDavNs, "comp") &&
                    std::string_view(comp.attribute("name").value()) == "VEVENT") {
                    events = true;
                    break;
                }
            }
            if (!events) continue;
        }
        std::string name;
        if (display_name) {
            const std::string text = element_text(display_name);
            name = std::string(core::unicode::trim_white_space(text));
        }
        // The fallback keeps CalDavCalendar::name non-empty when the display name is missing or
        // blank.
        if (name.empty()) name = "Calendar";
        calendars.push_back({resolve_href(answer->final_url, href), std::move(name)});
    }
    return calendars;
}

core::Result<std::string> calendar_query_body(std::string_view start, std::string_view end) {
    auto compact = [](std::string_view t) {
        // Exactly 16 characters: eight digits, 'T', six digits, 'Z'; only the form is checked.
        // Because the times go into the XML unescaped, this keeps any other character out of the
        // body.
        if (t.size() != 16 || t[8] != 'T' || t[15] != 'Z') return false;
        for (std::size_t i = 0; i < 15; ++i) {
            if (i != 8 && (t[i] < '0' || t[i] > '9')) return false;
        }
        return true;
    };
    if (!compact(start) || !compact(end)) return core::fail_text("invalid time range");
    return fmt::format(
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<c:calendar-query xmlns:d=\"DAV:\" xmlns:c=\"urn:ietf:params:xml:ns:caldav\"><d:prop>"
        "<d:getetag/><c:calendar-data/></d:prop><c:filter><c:comp-filter name=\"VCALENDAR\">"
        "<c:comp-filter name=\"VEVENT\"><c:time-range start=\"{}\" end=\"{}\"/></c:comp-filter>"
        "</c:comp-filter></c:filter></c:calendar-query>",
        start, end);
}

core::Result<std::vector<std::string>> calendar_data_texts(std::string_view answer) {
    auto parsed = XmlAnswer::parse(answer);
    if (!parsed) return core::fail(std::move(parsed.error()));
    std::vector<std::string> texts;
    for (pugi::xml_node response : parsed->elements(kDavNs, "response")) {
        // Only props from propstats with a 200 status are read; blank calendar-data is dropped,
        // while kept texts retain their white space.
        for (pugi::xml_node prop : ok_props(*parsed, response)) {
            for (pugi::xml_node child : prop.children()) {
                if (!parsed->is(child, kCalDavNs, "calendar-data")) continue;
                std::string text = element_text(child);
                if (!core::unicode::trim_white_space(text).empty()) {
                    texts.push_back(std::move(text));
                }
            }
        }
    }
    return texts;
}

}  // namespace caldav
