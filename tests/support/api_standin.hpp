// A recording stand-in for a provider's web API on the loopback server: handlers by method and
// path, and a list of every request it was sent (host, target with its query, Authorization,
// Content-Type and body), so tests can check what the client sent and in which order.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.hpp"

namespace testing_support {

class ApiStandIn {
  public:
    struct Seen {
        std::string method;
        std::string host;
        std::string target;  // path and query as sent
        std::string path;    // decoded path
        std::string authorization;
        std::string content_type;
        std::string body;
        std::int64_t at = 0;  // the stamp function's value when it came
    };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit ApiStandIn(std::vector<std::string> hosts);

    // Add before start(). Patterns are regular expressions over the decoded path.
    void on_get(const std::string& pattern, Handler handler);
    void on_post(const std::string& pattern, Handler handler);
    void start() { server_.start(); }
    // Stamps each request, for example with the seconds a fake clock has moved.
    void set_stamp(std::function<std::int64_t()> stamp);

    std::vector<Seen> seen() const;
    // The requests whose path begins with the prefix.
    std::vector<Seen> seen_under(std::string_view path_prefix) const;
    // The stamps of the requests whose path begins with the prefix.
    std::vector<std::int64_t> stamps_under(std::string_view path_prefix) const;
    void forget();

  private:
    Handler recording(Handler handler);

    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::vector<Seen> seen_;
    std::function<std::int64_t()> stamp_;
};

// Answers with a JSON text and a status.
void reply_json(httplib::Response& res, const std::string& json, int status = 200);

}  // namespace testing_support
