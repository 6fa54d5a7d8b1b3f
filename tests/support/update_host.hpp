// Test doubles of the publisher's side of updates: signing keys made with libsodium, manifests
// built as JSON and signed like the publisher's tool does, and a loopback stand-in for the update
// host that serves whatever the test last gave it.
#pragma once

#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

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

// RFC 4648 base32 without padding.
std::string base32(std::string_view bytes);

// A valid manifest signed at `now` and expiring a week later: floor 0.1.20, latest `latest`,
// entries 0.1.20, 0.1.22 and every version from 0.1.23 up to `latest`, each with a Linux and a
// Windows download on the update host.
nlohmann::ordered_json sample_manifest(std::int64_t now, std::string_view latest = "0.1.23");

// One version entry as sample_manifest writes it.
nlohmann::ordered_json sample_entry(std::string_view version);

// The update host on loopback: GET /releases.json and /releases.json.sig answer with the body
// and status the test last set (404 until then).
class UpdateHost {
  public:
    UpdateHost();
    void serve(std::string manifest, std::string signature);
    void serve_manifest(std::string body, int status = 200);
    void serve_signature(std::string body, int status = 200);
    int requests() const { return server_.requests(); }
    int https_port() const { return server_.https_port(); }

  private:
    struct Answer {
        std::string body;
        int status = 404;
    };
    void answer(const Answer& which, httplib::Response& res);

    std::mutex mutex_;
    Answer manifest_;
    Answer signature_;
    LoopbackServer server_;
};

}  // namespace testing_support
