#include "platform/error_text.hpp"

#include <locale.h>
#include <string.h>

namespace platform {
namespace {

// Made once and never freed: any thread may describe an error until the process ends.
locale_t c_locale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

}  // namespace

std::string error_text(const std::error_code& ec) {
    const auto& category = ec.category();
    if (category != std::generic_category() && category != std::system_category()) {
        return ec.message();
    }
    const locale_t locale = c_locale();
    if (locale == static_cast<locale_t>(0)) return ec.message();
    return ::strerror_l(ec.value(), locale);
}

}  // namespace platform
