/*
 * A TLS server on a kernel-chosen loopback port that accepts any HTTP method, records each
 * request, and answers it with whatever the test's handler returns. The constructor loads a
 * certificate, opens the listener, points the HTTP client's test route at the port, and starts one
 * thread that runs serve. serve takes one connection at a time and hands it to serve_one, which
 * parses one request and writes one response. The recorded requests are shared with the test
 * thread under mutex_. The destructor clears the route and joins the thread before it frees the
 * socket and TLS context.
 */
#include "support/any_method_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "accounts/http_client.hpp"
#include "support/loopback_server.hpp"

namespace testing_support {
namespace {

// Compares case-insensitively. The cast to unsigned char keeps std::tolower defined for bytes
// above 127.
bool iequals(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool write_all(SSL* ssl, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // Caps each write at 1 MiB so the length fits SSL_write's int. A 3 MiB body therefore
        // takes at least three calls, and each call may also write less than asked.
        const int chunk = static_cast<int>(std::min<std::size_t>(data.size() - done, 1 << 20));
        const int n = SSL_write(ssl, data.data() + done, chunk);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

// Header names match case-insensitively and the first match wins, so a repeated header yields its
// earliest value.
std::optional<std::string> RawRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (iequals(key, name)) return value;
    }
    return std::nullopt;
}

AnyMethodServer::AnyMethodServer(std::vector<std::string> hosts, Handler handler)
    : handler_(std::move(handler)) {
    // The client may hang up in the middle of a long answer; that must not end the test.
    signal(SIGPIPE, SIG_IGN);
    // localhost is always added to the certificate, so the certificate also covers the plain
    // loopback name.
    hosts.push_back("localhost");
    const TestCertificate cert = test_certificate(hosts);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx, cert.cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        if (ctx) SSL_CTX_free(ctx);
        throw std::runtime_error("the stand-in cannot load its certificate");
    }
    tls_ = ctx;

    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose. getsockname below reads back the port it chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0) close(listener_);
        SSL_CTX_free(ctx);
        throw std::runtime_error("the stand-in cannot listen on loopback");
    }
    const int port = ntohs(address.sin_port);
    // From here on, the HTTP client uses this port together with the CA file path taken from
    // LoopbackServer.
    http_client::set_test_route(http_client::TestRoute{
        {"::127.0.0.1:" + std::to_string(port)}, LoopbackServer::ca_file().string()});
    thread_ = std::thread([this] { serve(); });
}

AnyMethodServer::~AnyMethodServer() {
    // The route is cleared first so the client stops coming here. The listener and context are
    // freed only after the join, because serve and serve_one still use them until the thread ends.
    http_client::set_test_route(std::nullopt);
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
    SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<RawRequest> AnyMethodServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void AnyMethodServer::serve() {
    while (!stop_) {
        pollfd wait{listener_, POLLIN, 0};
        // The 50 ms poll means stop_ is checked at least that often while idle. Shutdown still
        // waits for any connection being served.
        if (poll(&wait, 1, 50) <= 0) continue;
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Five-second send and receive timeouts keep a silent client from holding the single
        // serving thread forever.
        timeval limit{5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        serve_one(client);
        close(client);
    }
}

void AnyMethodServer::serve_one(int client) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    SSL_set_fd(ssl, client);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string data;
    char buffer[16384];
    std::size_t head_end = std::string::npos;
    // Reads until the blank line that ends the head. Body bytes that came in the same reads stay
    // in data.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) {
            SSL_free(ssl);
            return;
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }

    RawRequest request;
    std::size_t line_end = data.find("\r\n");
    const std::string request_line = data.substr(0, line_end);
    const auto first_space = request_line.find(' ');
    // For "PROPFIND /cal/ HTTP/1.1", method becomes "PROPFIND" and target becomes "/cal/".
    const auto second_space = request_line.find(' ', first_space + 1);
    request.method = request_line.substr(0, first_space);
    request.target = request_line.substr(first_space + 1, second_space - first_space - 1);
    // Each pass reads one line and moves past its CRLF. The loop stops once the next line would
    // start at the blank line.
    for (std::size_t at = line_end + 2; at < head_end; at = line_end + 2) {
        line_end = data.find("\r\n", at);
        const std::string line = data.substr(at, line_end - at);
        const auto colon = line.find(':');
        // Lines without a colon are skipped. Names keep their spelling, and values lose leading
        // spaces but keep trailing ones.
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        request.headers.emplace_back(line.substr(0, colon), value);
    }
    request.host = request.header("Host").value_or("");
    std::size_t length = 0;
    // Without Content-Length the length is 0, and the body is whatever followed the head.
    if (const auto given = request.header("Content-Length")) length = std::stoul(*given);
    request.body = data.substr(head_end + 4);
    while (request.body.size() < length) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        // A read error or timeout ends the loop, and whatever body has arrived is recorded.
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        // The request is recorded before the handler runs, so it shows up in requests() even if
        // writing the answer fails.
        requests_.push_back(request);
    }

    const RawResponse response = handler_(request);
    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " Stand-in\r\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
    // With claimed_length 100 and a 10-byte body, the client waits for 90 more bytes, then the
    // connection closes.
    head += "Content-Length: " +
            std::to_string(response.claimed_length.value_or(response.body.size())) + "\r\n";
    // Connection: close matches the one-request-per-connection loop.
    head += "Connection: close\r\n\r\n";
    if (write_all(ssl, head)) (void)write_all(ssl, response.body);
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

}  // namespace testing_support
