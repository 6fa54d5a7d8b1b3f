// Empty licence texts for the probe that the real texts are made from.
#include <cstddef>

namespace assets {
extern const unsigned char font_licenses[];
extern const std::size_t font_licenses_size;
extern const unsigned char third_party_licenses[];
extern const std::size_t third_party_licenses_size;
const unsigned char font_licenses[] = {0};
const std::size_t font_licenses_size = 0;
const unsigned char third_party_licenses[] = {0};
const std::size_t third_party_licenses_size = 0;
}  // namespace assets
