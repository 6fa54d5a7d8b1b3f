/*
 * Performs HTTP exchanges through libcurl with one easy handle, and so one fresh connection, per
 * call. perform makes a single perform_once call in which libcurl follows redirects itself, or,
 * for a request with a body, a loop of perform_once calls that checks each redirect before
 * repeating the request. perform_once fills a Transfer on its stack through the header, body and
 * progress callbacks. It then turns libcurl's result code, the status and the Transfer's flags
 * into a Response or a Failure. A process-wide test route, read under its mutex on every call, can
 * redirect connections and supply a CA file.
 */
#include "accounts/http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "build_settings.hpp"
#include "core/utf8.hpp"

namespace http_client {
namespace {

// Used for libcurl's own redirect limit and for the loop in perform, so both follow five redirects
// and fail on the sixth.
constexpr long kMaxRedirects = 5;

// Read by every request, on watcher threads too, so never destroyed: a request may still run
// while the process exits.
struct RouteSlot {
    std::mutex mutex;
    std::optional<TestRoute> route;
};
// The slot is allocated on first use and never deleted, so no static destructor can run while a
// request still reads it; initialization of the function-local static is thread-safe.
RouteSlot& route_slot() {
    static RouteSlot* slot = new RouteSlot;
    return *slot;
}

// call_once runs libcurl's global setup for the first request from any thread; callers that arrive
// meanwhile wait until it has finished.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Case folding covers ASCII only: "Content-Type" equals "content-type", but bytes outside A–Z must
// match exactly.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

// Header lines arrive with their CRLF and libcurl's error text may end in a newline, so the back
// also drops CR and LF; the front drops only spaces and tabs.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() &&
           (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

using Steady = std::chrono::steady_clock;

// State shared by the three callbacks of one perform_once call. It lives on that call's stack, and
// its function pointers point into the Request, so both must outlive curl_easy_perform.
struct Transfer {
    CURL* easy = nullptr;
    Steady::time_point last_byte;  // of the answer, head or body
    // Zero keeps on_progress from ever reporting a stall.
    std::chrono::seconds stall_limit{0};
    bool stalled = false;
    const std::function<bool()>* stop = nullptr;
    std::string body;
    // Null, or pointing at an empty function, means the body is buffered in `body`.
    const std::function<bool(std::string_view)>* sink = nullptr;
    std::size_t received = 0;  // bytes handed to the sink
    // One byte cap for both the buffered body and the sink's running total.
    std::size_t limit = 0;
    bool cut_at_limit = false;
    bool too_large = false;
    // Set when the body was cut at the limit; perform_once then accepts libcurl's write error as a
    // completed read.
    bool cut = false;
    bool head_complete = false;  // the final answer's status line and headers arrived
    std::vector<std::pair<std::string, std::string>> headers;
};

// Returning anything but n makes libcurl abort with a write error, which is how the cap, the cut
// and a sink's refusal stop reading. Only a 200 answer is streamed to the sink; any other status
// is buffered, so an error answer's body can reach Failure::body. Cut example: limit 10, 8 bytes
// held, a 5-byte chunk arrives; 2 bytes are appended, the body holds exactly 10 and cut is set.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_byte = Steady::now();
    if (t->sink && *t->sink) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
            // The sink path never cuts: passing the limit there fails as TooLarge even when
            // cut_at_limit is set.
            if (t->received + n > t->limit) {
                t->too_large = true;
                return 0;
            }
            t->received += n;
            return (*t->sink)(std::string_view(data, n)) ? n : 0;
        }
    }
    if (t->body.size() + n > t->limit) {
        if (t->cut_at_limit) {
            t->body.append(data, t->limit - t->body.size());
            t->cut = true;
        } else {
            t->too_large = true;
        }
        return 0;  // aborts the transfer: nothing past the limit is read
    }
    t->body.append(data, n);
    return n;
}

// Each status line, including those of interim 1xx answers and of followed redirects, clears what
// was collected, so only the last answer's headers remain. A blank line ends a head, and lines
// without a colon are dropped. Returning n tells libcurl the line was consumed.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->last_byte = Steady::now();
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t->headers.clear();  // a new answer (after a redirect or an interim 1xx)
        t->head_complete = false;
    } else if (line == "\r\n" || line == "\n") {
        t->head_complete = true;
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        t->headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1))));
    }
    return n;
}

// Called about once a second, and whenever bytes arrive. Nonzero stops the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A stop request is checked before the stall. Either returns 1, which aborts the transfer as a
    // Transport failure. Example: stall_limit 30 s and the last byte came 31 s ago, so stalled is
    // set and the transfer ends.
    auto* t = static_cast<Transfer*>(user);
    if (t->stop && *t->stop && (*t->stop)()) return 1;
    if (t->stall_limit.count() > 0 && Steady::now() - t->last_byte > t->stall_limit) {
        t->stalled = true;
        return 1;
    }
    return 0;
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;

// curl_slist_append returns the list's head, which is a new node only when the list was empty.
// Releasing before reset keeps the unique_ptr from freeing a head it is about to own again. When
// it returns null the item is not added and the list stays as it was.
void append(List& list, const std::string& item) {
    curl_slist* grown = curl_slist_append(list.get(), item.c_str());
    if (grown) {
        (void)list.release();
        list.reset(grown);
    }
}

// The short name of a failure while the body was being read.
std::string body_failure_kind(CURLcode code) {
    // Maps the codes that a body read usually fails with to the short names
    // Failure::body_read_failure describes; any other code falls back to libcurl's own text.
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "timed out";
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR: return "connection reset";
        case CURLE_PARTIAL_FILE: return "unexpected end of file";
        case CURLE_BAD_CONTENT_ENCODING: return "invalid content encoding";
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "protocol error";
        default: return curl_easy_strerror(code);
    }
}

Failure transport(std::string url, std::string detail) {
    Failure f;
    f.kind = Failure::Kind::Transport;
    f.url = std::move(url);
    f.detail = std::move(detail);
    return f;
}

}  // namespace

// Linear scan in arrival order, so among duplicate headers the first one wins.
std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

std::string Failure::text() const {
    switch (kind) {
        case Kind::Status: {
            std::string t = fmt::format("{}: status code {}", url, status);
            if (redirected_from) t += fmt::format(" (redirected from {})", *redirected_from);
            return t;
        }
        case Kind::Transport:
        case Kind::TooLarge:
        case Kind::NotUtf8:
            return fmt::format("{}: {}", url, detail);
    }
    return {};
}

// A Status failure keeps only its code; every other kind hands over the full text and the address
// separately.
http::Failure Failure::as_http_failure() const {
    if (kind == Kind::Status) return http::Failure::status(status);
    return http::Failure::transport(text(), url);
}

namespace {

// One exchange. `follow` lets libcurl follow redirects; otherwise a 3xx answer comes back as it
// is, and `redirect_to` (when given) receives the absolute address it points to.
core::Result<Response, Failure> perform_once(const Request& request, bool follow,
                                             std::string* redirect_to) {
    global_init();
    // EasyDeleter frees the handle on every return path, after the last getinfo call.
    Easy easy(curl_easy_init());
    if (!easy) return core::fail(transport(request.url, "could not create an HTTP client"));
    CURL* c = easy.get();

    Transfer t;
    t.easy = c;
    t.sink = &request.body_sink;
    t.limit = request.body_limit;
    t.cut_at_limit = request.cut_at_limit;
    t.stop = &request.stop_requested;
    t.stall_limit = request.stall_limit;
    // libcurl writes its message here on failure; zeroing it lets errors[0] tell whether a message
    // was written.
    char errors[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errors);
    // Keeps libcurl from using signals for its time-outs, since requests run on several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    // Both values are in milliseconds; the default deadline of 30000 ends the whole exchange, body
    // and redirects included, after 30 s.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.deadline.count()));
    // An empty proxy turns off the proxy variables of the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    const std::string agent = fmt::format("wrenbell/{}", build_settings::version);
    // With client_default_headers, both options are skipped together, so libcurl sends only its
    // own defaults.
    if (!request.client_default_headers) {
        curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
        curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");  // the cap applies to the decoded bytes
    }
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
    if (request.http_1_1_only) curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    // libcurl compares MAXFILESIZE with an announced length before reading and fails with
    // CURLE_FILESIZE_EXCEEDED. A cut request must still read up to the limit, so it relies on
    // on_body alone.
    if (!request.cut_at_limit) {
        curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.body_limit));
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    // A std::function tests true only when it holds a target, so the progress callback is
    // installed only for a stop check or a stall limit. NOPROGRESS 0 is what makes libcurl call
    // it.
    if (request.stop_requested || request.stall_limit.count() > 0) {
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    }

    if (follow) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
        // Never from https down to plain http.
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                         request.url.starts_with("https://") ? "https" : "http,https");
    } else {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    }

    // HEAD neither sends nor reads a body, and a plain GET needs no option. Setting POSTFIELDS
    // makes libcurl send a POST, so only other methods need CUSTOMREQUEST, which renames the
    // method while keeping the body.
    if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.method != "GET" || request.body) {
        if (request.method != "POST") {
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        if (request.body) {
            // The explicit size sends a body containing NUL bytes whole instead of stopping at the
            // first one.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
        }
    }

    // The header lists stay in locals until the function returns, because libcurl reads them
    // during curl_easy_perform.
    List headers;
    for (const auto& h : request.headers) append(headers, h);
    if (headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    List connect_to;
    std::string ca_file;
    {
        // The route is copied under the lock, which is released before the transfer.
        // set_test_route therefore never waits for a running request, and each request sees one
        // consistent route.
        auto& slot = route_slot();
        std::lock_guard lock(slot.mutex);
        if (slot.route) {
            for (const auto& entry : slot.route->connect_to) append(connect_to, entry);
            ca_file = slot.route->ca_file;
        }
    }
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    if (!ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file.c_str());

    // The wait for the answer's first byte counts as a read too.
    t.last_byte = Steady::now();
    const CURLcode code = curl_easy_perform(c);

    Response response;
    // The status stays 0 when no answer came; after followed redirects, it and the effective URL
    // belong to the last answer.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    long redirects = 0;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_COUNT, &redirects);
    response.redirects = static_cast<int>(redirects);
    char* effective = nullptr;
    curl_easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective ? effective : request.url;
    // With following off, REDIRECT_URL gives the absolute target of a 3xx answer. perform's loop
    // needs it to compare origins.
    if (redirect_to) {
        char* target = nullptr;
        curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &target);
        *redirect_to = target ? target : "";
    }

    // Order of checks: the cap first, because an aborted write also leaves an error code; then
    // other transport errors unless the body was deliberately cut; then error statuses. Everything
    // else succeeds, including a 3xx answer that was not followed.
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        Failure f = transport(
            request.url, fmt::format("response body is larger than {} bytes", request.body_limit));
        f.kind = Failure::Kind::TooLarge;
        f.answer_status = response.status;
        return core::fail(std::move(f));
    }
    if (code != CURLE_OK && !t.cut) {
        // libcurl's buffer text is used when present; a stall replaces it with the configured
        // limit, e.g. "no data received for 30 seconds".
        std::string detail = errors[0] ? std::string(trim(errors)) : curl_easy_strerror(code);
        if (t.stalled) {
            detail = fmt::format("no data received for {} seconds", request.stall_limit.count());
        }
        Failure f = transport(request.url, std::move(detail));
        // A body-read failure is named only when the final head was complete and a status was
        // read, so failures during connect or TLS carry none.
        if (t.head_complete && response.status != 0) {
            f.body_read_failure = t.stalled ? "timed out" : body_failure_kind(code);
        }
        f.answer_status = response.status;
        return core::fail(std::move(f));
    }
    if (response.status >= 400) {
        Failure f;
        f.kind = Failure::Kind::Status;
        f.status = static_cast<std::uint16_t>(response.status);
        f.url = response.url;
        // The first address is recorded only when libcurl actually followed a redirect.
        if (response.redirects > 0) f.redirected_from = request.url;
        f.body = std::move(t.body);
        return core::fail(std::move(f));
    }
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    return response;
}

// Scheme, host and port of an absolute address, as libcurl reads it (the port filled in from
// the scheme); nothing when it cannot be read.
std::optional<std::string> origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    std::optional<std::string> origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            std::string text = fmt::format("{}://{}:{}", scheme, host, port);
            std::transform(text.begin(), text.end(), text.begin(), [](char ch) {
                return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
            });
            origin = std::move(text);
        }
        // curl_free accepts null, so parts left unset by a failed get need no check.
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

// 300 and 304 do not count as redirects here, so they come back as ordinary answers.
bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// Without Follow, or without a body, one call does all the work. In the loop, followed is 0 on the
// first request, and a redirect seen when it already equals 5 fails, so at most five are followed.
core::Result<Response, Failure> perform(const Request& request) {
    if (request.redirects != Redirects::Follow || !request.body) {
        return perform_once(request, request.redirects == Redirects::Follow, nullptr);
    }
    // A body can carry a secret (a client secret, a refresh token, a sign-in code and its
    // verifier), and libcurl would send it on to wherever a 307 points. Such a request follows
    // only 307 and 308, which repeat it unchanged, and only on its own scheme, host and port;
    // any other redirect is its failure.
    const auto origin = origin_of(request.url);
    Request hop = request;
    for (int followed = 0;; ++followed) {
        std::string target;
        auto answer = perform_once(hop, false, &target);
        // A 3xx answer without a target address leaves target empty and is returned as an ordinary
        // answer.
        if (answer && is_redirect(answer->status) && !target.empty()) {
            // An unreadable first address leaves origin empty, so every redirect of that request
            // is refused.
            if (!origin || origin_of(target) != origin) {
                return core::fail(transport(request.url, "redirect to another host refused"));
            }
            if (answer->status != 307 && answer->status != 308) {
                return core::fail(
                    transport(request.url, "redirect that changes the request refused"));
            }
            if (followed == kMaxRedirects) {
                return core::fail(transport(
                    request.url, fmt::format("Maximum ({}) redirects followed", kMaxRedirects)));
            }
            // The hop keeps its method, headers and body and changes only its address, so a 307 or
            // 308 repeats the request exactly.
            hop.url = std::move(target);
            continue;
        }
        // perform_once with following off always reports zero redirects, so the loop's count
        // replaces it.
        if (answer) {
            answer->redirects = followed;
        } else if (followed > 0 && answer.error().kind == Failure::Kind::Status) {
            answer.error().redirected_from = request.url;
        }
        return answer;
    }
}

// A default Request means GET, Follow, kTextBodyLimit and no body, so libcurl follows redirects in
// one call. UTF-8 is checked only after a successful read, so a too-large or failed answer keeps
// its own kind.
core::Result<std::string, Failure> get_text(std::string_view url) {
    Request request;
    request.url = std::string(url);
    auto response = perform(request);
    if (!response) return core::fail(std::move(response.error()));
    if (!core::utf8::is_valid(response->body)) {
        Failure f = transport(request.url, "response body is not valid UTF-8");
        f.kind = Failure::Kind::NotUtf8;
        return core::fail(std::move(f));
    }
    return std::move(response->body);
}

// Passing nothing removes the route, and requests that start afterwards connect normally.
void set_test_route(std::optional<TestRoute> route) {
    auto& slot = route_slot();
    std::lock_guard lock(slot.mutex);
    slot.route = std::move(route);
}

}  // namespace http_client
