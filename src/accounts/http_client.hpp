// The one HTTPS client of the program: every request gets a fresh connection, a 10 s connect
// time-out and a 30 s deadline for the whole exchange, no proxy from the environment, a redirect
// policy, and a cap on the answer's size that stops the transfer instead of buffering it all.
// Requests name the program as their User-Agent and take compressed answers, unless they ask
// for the client's defaults only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/http.hpp"
#include "core/result.hpp"

namespace http_client {

// Bodies read as text are limited to 10 MiB.
inline constexpr std::size_t kTextBodyLimit = 10 * 1024 * 1024;

enum class Redirects {
    // At most 5; from https only to https, from http to either. A request with a body follows
    // only 307 and 308 on its own scheme, host and port (the body may hold a secret): any other
    // redirect fails it as Transport.
    Follow,
    None,    // a 3xx answer is returned as it is
    Manual,  // likewise: the caller follows Location itself
};

struct Request {
    std::string method = "GET";
    std::string url{};
    std::vector<std::string> headers{};  // "Name: value"
    std::optional<std::string> body{};
    Redirects redirects = Redirects::Follow;
    std::size_t body_limit = kTextBodyLimit;
    // A body past body_limit is cut there, the rest left unread, and the answer kept; otherwise
    // such an answer fails as TooLarge.
    bool cut_at_limit = false;
    bool http_1_1_only = false;  // no HTTP/2 even where the server offers it
    std::chrono::milliseconds connect_timeout{10'000};
    std::chrono::milliseconds deadline{30'000};
    // The body of a 200 answer goes here piece by piece as it arrives, instead of into
    // Response::body (body_limit still counts it). Returning false stops the transfer, which then
    // fails as Transport; the receiver knows why.
    std::function<bool(std::string_view)> body_sink{};
    // Polled about once a second and whenever bytes arrive: true stops the transfer at once
    // (a Transport failure), even while the server sends nothing.
    std::function<bool()> stop_requested{};
    // Each read's limit: a transfer that receives no byte for this long fails as Transport,
    // however slowly bytes came before (0: no such limit).
    std::chrono::seconds stall_limit{0};
    // Send only the client's own default headers: no User-Agent and no Accept-Encoding of ours.
    bool client_default_headers = false;
};

struct Response {
    long status = 0;
    std::string url;  // the address that answered, after redirects
    int redirects = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final answer
    std::string body;

    // The first header of that name (ASCII case-insensitive).
    std::optional<std::string> header(std::string_view name) const;
};

struct Failure {
    enum class Kind {
        Status,     // an answer of 400 or more
        Transport,  // no answer: connection, TLS, time-out, refused redirect, ...
        TooLarge,   // the body went past the cap
        NotUtf8,    // a text body that is not UTF-8
    };
    Kind kind = Kind::Transport;
    std::uint16_t status = 0;  // Status only
    // Status: the address that answered; otherwise the address requested.
    std::string url;
    // Status after followed redirects: the address first requested.
    std::optional<std::string> redirected_from;
    // What went wrong, without any address (not for Status).
    std::string detail;
    // Status only: the answer's body, capped like any body; some services say there why.
    std::string body;
    // Transport only, when the answer's head had arrived and reading its body failed: the short
    // name of the failure's kind ("timed out", "connection reset", "unexpected end of file").
    std::optional<std::string> body_read_failure;
    // Transport and TooLarge: the status of an answer whose body then failed (a time-out or the
    // cap while reading); 0 when no answer came at all.
    long answer_status = 0;

    // "{url}: status code {n}" plus " (redirected from {first})"; "{url}: {detail}" otherwise.
    // Carries the address: write it only where addresses are allowed.
    std::string text() const;

    // The failure as the HTTP texts read it: a status code, or this text with its address, so
    // that http::failure_message and http::error_text can leave the address out.
    http::Failure as_http_failure() const;
};

core::Result<Response, Failure> perform(const Request& request);

// One GET of a text document: redirects followed, 10 MiB cap, UTF-8 required.
core::Result<std::string, Failure> get_text(std::string_view url);

// Tests point every host at a loopback server: `connect_to` entries in libcurl's
// "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" form, and a CA file that signs its certificate.
// Addresses keep their real shape. Nothing outside tests sets this.
struct TestRoute {
    std::vector<std::string> connect_to;
    std::string ca_file;
};
void set_test_route(std::optional<TestRoute> route);

}  // namespace http_client
