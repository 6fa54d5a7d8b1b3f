#include "support/loopback_server.hpp"

#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>

#include "accounts/http_client.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {
namespace {

// Puts the command name first and runs it with a 20-second limit. A failure to start and a failing
// exit both throw, with the captured error text or the start error.
void openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    auto run = platform::run_process(args, {std::chrono::seconds(20), true});
    if (!run || !run->succeeded()) {
        throw std::runtime_error("openssl failed: " + (run ? run->errors : run.error().text()));
    }
}

}  // namespace

TestCertificate test_certificate(const std::vector<std::string>& hosts) {
    // The cache, its folder and its mutex live for the whole process, so each distinct host list
    // is signed once and later callers get the same files. Lists that hold the same names in a
    // different order are different keys.
    static std::mutex mutex;
    static TempDir dir;
    static std::map<std::vector<std::string>, TestCertificate> made;
    std::lock_guard lock(mutex);
    if (auto it = made.find(hosts); it != made.end()) return it->second;

    // Files are numbered by cache size (leaf0, leaf1, ...), so no entry overwrites another.
    const auto n = std::to_string(made.size());
    TestCertificate leaf{dir / ("leaf" + n + ".pem"), dir / ("leaf" + n + ".key")};
    const auto csr = dir / ("leaf" + n + ".csr");
    std::string names = "subjectAltName=IP:127.0.0.1";
    for (const auto& h : hosts) names += ",DNS:" + h;
    openssl({"req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", leaf.key.string(), "-out", csr.string(), "-subj", "/CN=wrenbell loopback",
             "-addext", names});
    const auto ca = std::filesystem::path(WRENBELL_TEST_CA_DIR);
    openssl({"x509", "-req", "-in", csr.string(), "-CA", (ca / "ca.pem").string(), "-CAkey",
             (ca / "ca.key").string(), "-set_serial", std::to_string(std::random_device{}()),
             "-days", "2", "-copy_extensions", "copy", "-out", leaf.cert.string()});
    made.emplace(hosts, leaf);
    return leaf;
}

std::filesystem::path LoopbackServer::ca_file() {
    return std::filesystem::path(WRENBELL_TEST_CA_DIR) / "ca.pem";
}

LoopbackServer::LoopbackServer(std::vector<std::string> hosts) {
    // localhost is always appended, so the certificate covers that name too and it is part of the
    // cache key.
    hosts.push_back("localhost");
    const TestCertificate leaf = test_certificate(hosts);
    https_ = std::make_unique<httplib::SSLServer>(leaf.cert.c_str(), leaf.key.c_str());
    if (!https_->is_valid()) throw std::runtime_error("the loopback TLS server cannot start");
    // Both listeners call this counter from their own threads, hence the atomic.
    auto count = [this](const httplib::Request&, const httplib::Response&) { ++requests_; };
    https_->set_logger(count);
    http_.set_logger(count);
}

void LoopbackServer::get(const std::string& pattern, httplib::Server::Handler handler) {
    https_->Get(pattern, handler);
    http_.Get(pattern, std::move(handler));
}

void LoopbackServer::start() {
    https_port_ = https_->bind_to_any_port("127.0.0.1");
    http_port_ = http_.bind_to_any_port("127.0.0.1");
    if (https_port_ <= 0 || http_port_ <= 0) throw std::runtime_error("cannot bind to loopback");
    // Bound sockets already queue connections; the accept loops start on their own threads.
    https_thread_ = std::thread([this] { https_->listen_after_bind(); });
    http_thread_ = std::thread([this] { http_.listen_after_bind(); });
    // A server stopped before its loop runs would not notice the stop and never end.
    while (!https_->is_running() || !http_.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    http_client::set_test_route(
        http_client::TestRoute{{":80:127.0.0.1:" + std::to_string(http_port_),
                                "::127.0.0.1:" + std::to_string(https_port_)},
                               ca_file().string()});
}

LoopbackServer::~LoopbackServer() {
    http_client::set_test_route(std::nullopt);
    // stop() does nothing to a listener whose accept loop has not begun yet, which would then run
    // for ever: give a freshly started server a moment to get there.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only threads that were actually started are waited for. After five seconds the stop goes
    // ahead anyway.
    while ((https_thread_.joinable() && !https_->is_running()) ||
           (http_thread_.joinable() && !http_.is_running())) {
        if (std::chrono::steady_clock::now() > limit) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    https_->stop();
    http_.stop();
    if (https_thread_.joinable()) https_thread_.join();
    if (http_thread_.joinable()) http_thread_.join();
}

}  // namespace testing_support
