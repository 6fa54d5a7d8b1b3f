#include "config/http.hpp"

#include <fmt/format.h>

#include "config/logging.hpp"

namespace http {

std::string Failure::full_text() const {
    if (const auto* s = status_failure()) return fmt::format("status code {}", s->code);
    return std::get<Transport>(kind_).text;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        const bool unreserved = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') ||
                                (b >= '0' && b <= '9') || b == '-' || b == '.' || b == '_' ||
                                b == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

std::string failure_message(std::string_view operation, const Failure& failure) {
    if (const auto* s = failure.status_failure()) {
        return fmt::format("{} failed: status code {}", operation, s->code);
    }
    return fmt::format("{} failed: {}", operation, error_text(failure));
}

std::string error_text(const Failure& failure) {
    std::string text = failure.full_text();
    const auto* transport = failure.transport_failure();
    if (!transport || !transport->url || transport->url->empty()) return text;
    const std::string& url = *transport->url;
    if (const auto at = text.find(url + ": "); at != std::string::npos) {
        text.erase(at, url.size() + 2);
    }
    // Any further mention of the URL is cut down to its scheme and host, so that a token in
    // its path or query never reaches a log line or status.json.
    const std::string redacted = logging::redact_urls(url);
    for (auto at = text.find(url); at != std::string::npos; at = text.find(url, at + redacted.size())) {
        text.replace(at, url.size(), redacted);
    }
    return text;
}

}  // namespace http
