// The event reader on arbitrary bytes, at a fixed time in a zone with summer time.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/ics_events.hpp"
#include "calendar/tz.hpp"
#include "core/utf8.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silence_logs();
    // Built once for all runs; it falls back to UTC when Berlin cannot be found.
    static const tz::Zone zone = tz::find_zone("Europe/Berlin").value_or(tz::utc_zone());
    // Monday 2025-06-02 08:00:00.5 UTC.
    static const core::SystemTime now =
        std::chrono::sys_seconds{std::chrono::seconds{1'748'851'200}} +
        std::chrono::milliseconds{500};
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto events = calendar::parse_ics_events(text, now, zone);
    if (!events) {
        // Any rejection must be the parse error and no other kind.
        FUZZ_CHECK(events.error() == calendar::CalendarError::parse());
        return 0;
    }
    const auto from = calendar::LocalDateTime{
        std::chrono::floor<std::chrono::seconds>(now), 500'000'000, 0};
    auto to = from;
    // The window is one week: 604,800 s is 7 × 86,400.
    to.utc += std::chrono::seconds{604'800};
    for (std::size_t i = 0; i < events->size(); ++i) {
        const auto& e = (*events)[i];
        // Every event starts inside [now, now + 7 days], in ascending order, ends after it starts
        // when it has an end, and has valid UTF-8 in its title and id.
        FUZZ_CHECK(from <= e.start && e.start <= to);
        FUZZ_CHECK(i == 0 || (*events)[i - 1].start <= e.start);
        FUZZ_CHECK(!e.end || e.start < *e.end);
        FUZZ_CHECK(core::utf8::is_valid(e.title) && core::utf8::is_valid(e.id));
    }
    return 0;
}
