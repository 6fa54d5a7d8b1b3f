// What a successful token request of an account provider gives, and when its access token is to
// be refreshed. Shared by the Google, Microsoft and Zoho clients.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.hpp"

namespace accounts {

struct TokenGrant {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::uint64_t expires_in = 3600;  // seconds
};

// A lifetime longer than this is taken as this: the refresh deadline stays far below what the
// monotonic clock can hold.
inline constexpr std::uint64_t kMaxExpiresIn = 366ull * 24 * 3600;

// When a token with this lifetime is to be refreshed: 60 s before it ends, not before now.
inline core::MonoTime refresh_deadline(core::MonoTime now, std::uint64_t expires_in) {
    const auto secs = std::min(expires_in, kMaxExpiresIn);
    return secs < 60 ? now : now + std::chrono::seconds(secs - 60);
}

}  // namespace accounts
