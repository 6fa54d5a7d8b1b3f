// The signature file and manifest readers on arbitrary bytes: everything before the first zero
// byte is the signature text, everything after it the manifest. A manifest that reads is checked
// and listed as the notice thread and the updates page would.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.hpp"
#include "fuzz_support.hpp"
#include "tray/updater.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silence_logs();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto zero = input.find('\0');
    const std::string_view signature_text = input.substr(0, zero);
    const std::string_view manifest_bytes =
        zero == std::string_view::npos ? std::string_view{} : input.substr(zero + 1);

    if (const auto signature = updater::decode_signature(signature_text)) {
        // No key of ours signed fuzzer input, and a zero key is not even a key.
        FUZZ_CHECK(!updater::signed_by(manifest_bytes, *signature, {}));
    }

    const auto manifest = update::read_manifest(manifest_bytes);
    if (!manifest) return 0;
    FUZZ_CHECK(core::utf8::is_valid(manifest_bytes));
    const std::int64_t now = manifest->signed_at;
    const bool valid = updater::check_content(*manifest, now).has_value();
    const auto listed =
        updater::available_releases(*manifest, update::Version{0, 1, 22}, "linux-x64");
    for (const auto& listing : listed) {
        FUZZ_CHECK(update::parse_version(listing.version).has_value());
        FUZZ_CHECK(core::utf8::decode(listing.date).size() <= 40);
        FUZZ_CHECK(core::utf8::is_valid(listing.notes));
        FUZZ_CHECK(!listing.installable || listing.download_size > 0 || !valid);
    }
    if (valid) FUZZ_CHECK(!listed.empty());
    return 0;
}
