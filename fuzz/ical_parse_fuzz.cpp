// The iCalendar parser on arbitrary bytes: the document, its lookup records and every date value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "calendar/ical.hpp"
#include "fuzz_support.hpp"

namespace {

void walk(const ical::IcalComponentRecord& record, int depth) {
    FUZZ_CHECK(depth <= ical::kMaxNesting);
    for (const auto& property : record.properties) {
        // Each single property must be exactly what a lookup by its name returns, so names in this
        // list are unique.
        FUZZ_CHECK(record.property(property.name) == &property);
        (void)ical::parse_date_value(property);
    }
    for (const auto& list : record.multi_properties) {
        // A multi-property list exists only with at least one record, and every record carries the
        // list's name.
        FUZZ_CHECK(!list.records.empty());
        for (const auto& property : list.records) {
            FUZZ_CHECK(property.name == list.name);
            (void)ical::parse_date_value(property);
        }
    }
    for (const auto& nested : record.components) walk(nested, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silence_logs();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Unfolding must never make the text longer.
    FUZZ_CHECK(ical::unfold_lines(text).size() <= text.size());
    auto doc = ical::parse_calendar_text(text);
    if (!doc) return 0;
    // A parsed document holds at most one top-level component, which is walked from depth 1 using
    // the document's arena.
    FUZZ_CHECK(doc->components.size() <= 1);
    for (const auto& component : doc->components) {
        walk(ical::build_property_map(component, *doc->arena), 1);
    }
    (void)ical::trim_white_space(text);
    return 0;
}
