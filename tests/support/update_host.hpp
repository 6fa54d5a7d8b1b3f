// Test doubles of the publisher's side of updates: signing keys made with libsodium, manifests
// built as JSON and signed like the publisher's tool does, and a loopback stand-in for the update
// host that serves whatever the test last gave it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.hpp"

namespace testing_support {

// A fresh Ed25519 key pair.
class TestSigner {
  public:
    TestSigner();
    // The public key as the key table holds it: 64 hexadecimal digits.
    std::string public_hex() const;
    // The signature file's text: base32 of the signature over `context`, a zero byte and the
    // manifest, in upper case without padding. No context at all signs the bare manifest.
    std::string sign(std::string_view manifest) const;
    std::string sign(std::string_view manifest, std::optional<std::string_view> context) const;

  private:
    unsigned char public_[32];
    unsigned char secret_[64];
};

// The SHA-256 of the bytes in lower-case hexadecimal, as a manifest's asset names it.
std::string sha256_hex(std::string_view bytes);

// RFC 4648 base32 without padding.
std::string base32(std::string_view bytes);

// A valid manifest signed at `now` and expiring a week later: floor 0.1.20, latest `latest`,
// entries 0.1.20, 0.1.22 and every version from 0.1.23 up to `latest`, each with a Linux and a
// Windows download on the update host.
nlohmann::ordered_json sample_manifest(std::int64_t now, std::string_view latest = "0.1.23");

// One version entry as sample_manifest writes it.
nlohmann::ordered_json sample_entry(std::string_view version);

// The update host on loopback: GET /releases.json and /releases.json.sig answer with the body
// and status the test last set (404 until then), and so does every path under /download/.
class UpdateHost {
  public:
    UpdateHost();
    ~UpdateHost();
    void serve(std::string manifest, std::string signature);
    void serve_manifest(std::string body, int status = 200);
    void serve_signature(std::string body, int status = 200);
    // `path` begins with "/download/".
    void serve_download(const std::string& path, std::string body, int status = 200);
    // Downloads send their first `bytes` bytes, then wait for release_downloads() (10 s at most).
    void hold_downloads_after(std::size_t bytes);
    void release_downloads();
    int requests() const { return server_.requests(); }
    // Requests for that path so far.
    int requests_for(const std::string& path);
    // The header lines of the last request for that path, as "Name: value", by name.
    std::vector<std::string> headers_of_last(const std::string& path);
    int https_port() const { return server_.https_port(); }

  private:
    struct Answer {
        std::string body;
        int status = 404;
    };
    void answer(const Answer& which, httplib::Response& res);
    void answer_download(const httplib::Request& req, httplib::Response& res);
    void note_headers(const httplib::Request& req);

    std::mutex mutex_;
    std::condition_variable released_;
    Answer manifest_;
    Answer signature_;
    std::map<std::string, Answer> downloads_;
    std::map<std::string, int> download_requests_;
    std::map<std::string, std::vector<std::string>> last_headers_;
    std::optional<std::size_t> hold_after_;
    LoopbackServer server_;
};

}  // namespace testing_support
