#include "accounts/apple.hpp"

#include <sodium.h>

namespace apple {

std::string basic_authorization(std::string_view apple_id, std::string_view password) {
    std::string plain;
    plain.reserve(apple_id.size() + 1 + password.size());
    plain.append(apple_id).append(":").append(password);
    std::string encoded(sodium_base64_ENCODED_LEN(plain.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(),
                      reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    encoded.resize(encoded.size() - 1);  // the terminating NUL
    return "Basic " + encoded;
}

}  // namespace apple
