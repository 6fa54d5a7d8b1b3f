#include "tray/updater.hpp"

#include <sodium.h>

#include "build_settings.hpp"
#include "config/paths.hpp"
#include "core/unicode.hpp"
#include "platform/fs.hpp"
#include "tray/request_files.hpp"

namespace update {

std::optional<Version> parse_version(std::string_view text) {
    std::array<std::uint32_t, 3> parts{};
    std::size_t index = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (index >= parts.size() || part.empty() || part.size() > 9) return std::nullopt;
        if (part.size() > 1 && part[0] == '0') return std::nullopt;
        std::uint32_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
        }
        parts[index++] = value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (index != parts.size()) return std::nullopt;
    return Version{parts[0], parts[1], parts[2]};
}

Version running_version() {
    auto parsed = parse_version(build_settings::version);
    return parsed ? *parsed : Version{};
}

}  // namespace update

namespace updater {

std::vector<std::array<unsigned char, 32>> verifying_keys() {
    std::vector<std::array<unsigned char, 32>> keys;
    std::string_view rest = build_settings::update_keys;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto piece = core::unicode::trim_white_space(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        std::array<unsigned char, 32> key{};
        std::size_t length = 0;
        if (sodium_base642bin(key.data(), key.size(), piece.data(), piece.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
            length == key.size()) {
            keys.push_back(key);
        }
    }
    return keys;
}

bool updates_available_in_build() { return !verifying_keys().empty(); }

std::optional<std::string> read_update_notice(const std::filesystem::path& folder,
                                              update::Version running) {
    auto text = tray::read_state_file(folder / "update.available");
    if (!text) return std::nullopt;
    auto version = update::parse_version(*text);
    if (!version || *version <= running) return std::nullopt;
    return std::to_string(version->major) + "." + std::to_string(version->minor) + "." +
           std::to_string(version->patch);
}

std::optional<std::string> read_update_notice() {
    auto folder = config::product_dir_checked();
    if (!folder) return std::nullopt;
    return read_update_notice(*folder, update::running_version());
}

core::Result<void, std::error_code> write_update_notice(const std::filesystem::path& folder,
                                                        const std::optional<std::string>& version) {
    std::error_code ec;
    const auto path = folder / "update.available";
    if (!version) {
        std::filesystem::remove(path, ec);
        if (ec) return core::fail(ec);
        return {};
    }
    std::filesystem::create_directories(folder, ec);
    if (ec) return core::fail(ec);
    return platform::write_file_atomic(path, *version + "\n");
}

}  // namespace updater
