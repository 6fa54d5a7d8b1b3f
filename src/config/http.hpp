// Texts of HTTP requests shared by the account clients and the browser sign-in: query and form
// values, and one-line failure messages that never carry the request URL (which can hold
// account identifiers or tokens), since they end up in logs and in status.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace http {

// A failed request as the HTTP client reports it: an answer with an unsuccessful status code,
// or a transport failure (no connection, time-out, TLS, ...) with the client's own text, which
// may begin with the request URL.
class Failure {
public:
    struct Status {
        std::uint16_t code = 0;
    };
    struct Transport {
        std::string text;
        std::optional<std::string> url;
    };

    static Failure status(std::uint16_t code) { return Failure(Status{code}); }
    static Failure transport(std::string text, std::optional<std::string> url = std::nullopt) {
        return Failure(Transport{std::move(text), std::move(url)});
    }

    const Status* status_failure() const { return std::get_if<Status>(&kind_); }
    const Transport* transport_failure() const { return std::get_if<Transport>(&kind_); }

    // The client's full text: "status code 401", or the transport text as reported.
    std::string full_text() const;

private:
    explicit Failure(std::variant<Status, Transport> kind) : kind_(std::move(kind)) {}
    std::variant<Status, Transport> kind_;
};

// RFC 3986 percent-encoding of the UTF-8 bytes: A-Z a-z 0-9 - . _ ~ stay, every other byte
// becomes %XX in upper-case hexadecimal (a blank is %20, never "+").
std::string percent_encode(std::string_view text);

// "{operation} failed: status code {code}" or "{operation} failed: {error_text}".
std::string failure_message(std::string_view operation, const Failure& failure);

// The failure's text without its request URL.
std::string error_text(const Failure& failure);

}  // namespace http
