// A stand-in HTTPS server on loopback for WebDAV methods (PROPFIND, REPORT, ...), which the
// other stand-in's library refuses before any handler sees them. One connection at a time, one
// request per connection, every request recorded with its headers in the order they came. While
// it runs, the program's HTTPS client sends every host here, so addresses keep their real shape.
// It stops when it goes out of scope.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

struct RawRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string host;    // the Host header
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::optional<std::string> header(const std::string& name) const;
};

struct RawResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // Announce this length instead of the body's, then close: the answer ends early.
    std::optional<std::size_t> claimed_length;
};

class AnyMethodServer {
  public:
    using Handler = std::function<RawResponse(const RawRequest&)>;

    AnyMethodServer(std::vector<std::string> hosts, Handler handler);
    ~AnyMethodServer();
    AnyMethodServer(const AnyMethodServer&) = delete;
    AnyMethodServer& operator=(const AnyMethodServer&) = delete;

    std::vector<RawRequest> requests() const;

  private:
    void serve();
    void serve_one(int client);

    Handler handler_;
    void* tls_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<RawRequest> requests_;
    std::thread thread_;
};

}  // namespace testing_support
