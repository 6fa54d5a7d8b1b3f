// What both programs know of software updates without asking the update site: whether this build
// can offer updates at all (it carries signing keys), the version numbers, and the marker
// `update.available` that announces a newer version to the settings window's header.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.hpp"

namespace update {

// major.minor.patch; versions compare field by field.
struct Version {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    friend auto operator<=>(const Version&, const Version&) = default;
};

// Exactly three dot-separated parts of 1 to 9 ASCII digits without a leading zero ("0" allowed).
std::optional<Version> parse_version(std::string_view text);

// The running program's version.
Version running_version();

}  // namespace update

namespace updater {

// The built-in update-signing public keys (32 bytes each); keys that do not decode are skipped.
std::vector<std::array<unsigned char, 32>> verifying_keys();

// True when the build carries at least one signing key.
bool updates_available_in_build();

// The version announced in `update.available` of the data folder, as "{}.{}.{}", when it is newer
// than the running version.
std::optional<std::string> read_update_notice();
std::optional<std::string> read_update_notice(const std::filesystem::path& folder,
                                              update::Version running);

// Writes "{version}\n" to `update.available` in the folder (created when missing), or removes the
// file for no version.
core::Result<void, std::error_code> write_update_notice(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& version);

}  // namespace updater
