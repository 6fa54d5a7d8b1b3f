// A stand-in web server for tests: HTTPS and plain HTTP on loopback ports, with a certificate
// signed by the build tree's test CA for the host names a test asks for. While it runs, the
// program's HTTPS client sends every host there (http on port 80 to the plain listener, all else
// to the TLS one), so addresses keep their real shape. It stops when it goes out of scope.
#pragma once

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A server certificate (PEM) and its key for the host names and 127.0.0.1, signed by the build
// tree's test CA; made once per process and host list.
struct TestCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
};
TestCertificate test_certificate(const std::vector<std::string>& hosts);

class LoopbackServer {
  public:
    explicit LoopbackServer(std::vector<std::string> hosts = {"calendar.example.test"});
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Add handlers before start(); a GET handler serves both listeners.
    void get(const std::string& pattern, httplib::Server::Handler handler);
    httplib::Server& https() { return *https_; }
    httplib::Server& http() { return http_; }

    // Binds both listeners to 127.0.0.1 and routes the HTTPS client to them.
    void start();

    int https_port() const { return https_port_; }
    int http_port() const { return http_port_; }
    // Requests answered so far, over both listeners.
    int requests() const { return requests_.load(); }

    static std::filesystem::path ca_file();

  private:
    std::unique_ptr<httplib::SSLServer> https_;
    httplib::Server http_;
    std::thread https_thread_;
    std::thread http_thread_;
    int https_port_ = 0;
    int http_port_ = 0;
    std::atomic<int> requests_{0};
};

}  // namespace testing_support
