/*
 * Plays the publisher's side of updates for tests. TestSigner makes an Ed25519 key pair, signs the
 * context, a zero byte and the manifest, and renders the signature in base32. sample_entry and
 * sample_manifest build manifests as ordered JSON. UpdateHost registers handlers on a
 * LoopbackServer that run on its threads and, under mutex_, answer with what the serve_ methods
 * last set, count download requests and record headers. A held download blocks on released_ until
 * release_downloads() or ten seconds; the destructor releases first, and server_, declared last,
 * is destroyed before the state its handlers use.
 */
#include "support/update_host.hpp"

#include <sodium.h>

#include <set>
#include <stdexcept>

#include "build_settings.hpp"

namespace testing_support {

TestSigner::TestSigner() {
    // sodium_init returns a negative value only on failure; calling it again after success is
    // harmless, so each signer calls it.
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    crypto_sign_ed25519_keypair(public_, secret_);
}

std::string TestSigner::public_hex() const {
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, public_, sizeof public_);
    return hex;
}

std::string TestSigner::sign(std::string_view manifest) const {
    return sign(manifest, std::string_view(build_settings::update_signing_context));
}

std::string TestSigner::sign(std::string_view manifest,
                             std::optional<std::string_view> context) const {
    std::string message;
    // The zero byte separates context from manifest, so context "a" with manifest "bc" signs a
    // different message from context "ab" with manifest "c".
    if (context) {
        message.append(*context);
        message.push_back('\0');
    }
    message.append(manifest);
    unsigned char signature[64];
    crypto_sign_ed25519_detached(signature, nullptr,
                                 reinterpret_cast<const unsigned char*>(message.data()),
                                 message.size(), secret_);
    // 64 bytes are 512 bits, which base32 turns into 102 full characters and one partial, 103 in
    // all.
    return base32(std::string_view(reinterpret_cast<const char*>(signature), sizeof signature));
}

std::string sha256_hex(std::string_view bytes) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium did not start");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char hex[2 * crypto_hash_sha256_BYTES + 1];
    sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
    return hex;
}

// Pending bits sit at the low end of buffer and the top five are emitted whenever at least five
// are pending; at most 12 are ever pending, so bits shifted out of the 32-bit buffer are never
// needed. One byte 0xFF gives '7' from its top five bits, then its last three padded with two zero
// bits give '4': "74".
std::string base32(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(c);
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(kAlphabet[(buffer >> bits) & 31]);
        }
    }
    if (bits > 0) out.push_back(kAlphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

nlohmann::ordered_json sample_entry(std::string_view version) {
    const std::string host = build_settings::update_host;
    const std::string v(version);
    // The sha256 values are 64 characters, the length of a hex SHA-256, and both assets' URLs are
    // on the update host.
    nlohmann::ordered_json asset_linux = {
        {"url", "https://" + host + "/download/wrenbell-" + v + "-linux-x64"},
        {"sha256", std::string(64, 'a')},
        {"size", 1234567},
    };
    nlohmann::ordered_json asset_windows = {
        {"url", "https://" + host + "/download/wrenbell-" + v + "-setup.exe"},
        {"sha256", std::string(64, 'b')},
        {"size", 2345678},
    };
    return {
        {"version", v},
        {"date", "2026-12-01"},
        {"state_format", 1},
        {"notes", "Release " + v + "\nFixes and improvements."},
        {"assets", {{"linux-x64", asset_linux}, {"windows-x64", asset_windows}}},
    };
}

nlohmann::ordered_json sample_manifest(std::int64_t now, std::string_view latest) {
    nlohmann::ordered_json versions = nlohmann::ordered_json::array();
    versions.push_back(sample_entry("0.1.20"));
    versions.push_back(sample_entry("0.1.22"));
    // Only the number after the last dot counts: latest "0.1.25" adds 0.1.23, 0.1.24 and 0.1.25,
    // while "0.1.22" adds none; no digits there makes std::stoul throw.
    const auto last = std::stoul(std::string(latest.substr(latest.rfind('.') + 1)));
    for (unsigned long patch = 23; patch <= last; ++patch) {
        versions.push_back(sample_entry("0.1." + std::to_string(patch)));
    }
    // A week later, saturating for the tests that run the clock near the end of time.
    constexpr std::int64_t week = 7 * 86400;
    const std::int64_t expires = now > INT64_MAX - week ? INT64_MAX : now + week;
    return {
        {"format", 1},           {"product", "WRNB"}, {"signed_at", now},
        {"expires_at", expires}, {"floor", "0.1.20"}, {"latest", std::string(latest)},
        {"versions", versions},
    };
}

UpdateHost::UpdateHost() : server_({build_settings::update_host}) {
    server_.get("/releases.json", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        note_headers(req);
        answer(manifest_, res);
    });
    server_.get("/releases.json.sig", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        note_headers(req);
        answer(signature_, res);
    });
    // A 3xx download answer sends the client to /moved, which is answered from
    // downloads_["/moved"] by the same code.
    server_.get("/download/.*", [this](const httplib::Request& req, httplib::Response& res) {
        answer_download(req, res);
    });
    server_.get("/moved", [this](const httplib::Request& req, httplib::Response& res) {
        answer_download(req, res);
    });
    server_.start();
}

UpdateHost::~UpdateHost() { release_downloads(); }

void UpdateHost::answer_download(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    // Counted before the lookup, so requests for paths never served are counted too and answered
    // with the default 404.
    ++download_requests_[req.path];
    note_headers(req);
    const auto found = downloads_.find(req.path);
    // Copied so the content provider keeps its own body after the lock is released.
    const Answer which = found == downloads_.end() ? Answer{} : found->second;
    // Only 200 answers are held; errors and redirects go out whole.
    if (which.status != 200 || !hold_after_) {
        answer(which, res);
        return;
    }
    res.status = 200;
    const std::size_t hold = *hold_after_;
    res.set_content_provider(
        which.body.size(), "application/octet-stream",
        [this, body = which.body, hold](std::size_t offset, std::size_t length,
                                        httplib::DataSink& sink) {
            // With a 1000-byte body and hold 300, calls below offset 300 write no further than
            // byte 299; the call at offset 300 waits, then writes up to byte 999. hold is
            // captured, so a later hold_downloads_after does not move this split.
            if (offset >= hold) {
                std::unique_lock wait(mutex_);
                // The lock is held only while waiting; a timeout also falls through to sending the
                // rest.
                released_.wait_for(wait, std::chrono::seconds(10), [&] { return !hold_after_; });
            }
            const std::size_t end = offset < hold ? std::min(hold, offset + length)
                                                  : std::min(body.size(), offset + length);
            return sink.write(body.data() + offset, end - offset);
        });
}

void UpdateHost::serve_download(const std::string& path, std::string body, int status) {
    std::lock_guard lock(mutex_);
    downloads_[path] = {std::move(body), status};
}

void UpdateHost::hold_downloads_after(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    hold_after_ = bytes;
}

void UpdateHost::release_downloads() {
    {
        std::lock_guard lock(mutex_);
        hold_after_.reset();
    }
    released_.notify_all();
}

// The caller holds mutex_; each call replaces that path's list, so only the latest request's
// headers remain, in the order req.headers keeps them.
void UpdateHost::note_headers(const httplib::Request& req) {
    // The server library adds the connection's addresses as headers of its own.
    static const std::set<std::string> added = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR",
                                                "LOCAL_PORT"};
    auto& lines = last_headers_[req.path];
    lines.clear();
    for (const auto& [name, value] : req.headers) {
        if (!added.contains(name)) lines.push_back(name + ": " + value);
    }
}

std::vector<std::string> UpdateHost::headers_of_last(const std::string& path) {
    std::lock_guard lock(mutex_);
    // operator[] gives an empty list, or a count of 0 below, for a path never requested.
    return last_headers_[path];
}

int UpdateHost::requests_for(const std::string& path) {
    std::lock_guard lock(mutex_);
    return download_requests_[path];
}

void UpdateHost::answer(const Answer& which, httplib::Response& res) {
    res.status = which.status;
    // Any 3xx status gets a Location header pointing at /moved on the update host.
    if (which.status >= 300 && which.status < 400) {
        res.set_header("Location",
                       "https://" + std::string(build_settings::update_host) + "/moved");
    }
    res.set_content(which.body, "application/octet-stream");
}

void UpdateHost::serve(std::string manifest, std::string signature) {
    // Each half is set under its own lock, so a request in between can see the new manifest with
    // the old signature.
    serve_manifest(std::move(manifest));
    serve_signature(std::move(signature));
}

void UpdateHost::serve_manifest(std::string body, int status) {
    std::lock_guard lock(mutex_);
    manifest_ = {std::move(body), status};
}

void UpdateHost::serve_signature(std::string body, int status) {
    std::lock_guard lock(mutex_);
    signature_ = {std::move(body), status};
}

}  // namespace testing_support
