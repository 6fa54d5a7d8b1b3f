// The outcome of a successful token request, shared by every account provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct TokenGrant {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_in = 3600;  // seconds
};
