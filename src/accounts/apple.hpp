// The iCloud account: HTTP Basic authorization from the Apple ID and its app-specific password.
#pragma once

#include <string>
#include <string_view>

namespace apple {

// "Basic " and the standard Base64 (with padding) of "{apple_id}:{password}"; nothing escaped.
std::string basic_authorization(std::string_view apple_id, std::string_view password);

}  // namespace apple
