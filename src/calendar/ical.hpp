// The iCalendar text parser: unfolding, a lenient component/property grammar with soft and hard
// failures, TEXT unescaping, the lookup form of a component and the reading of date values.
//
// Texts of the parse tree are slices of the text that was parsed (for parse_calendar_text, of the
// unfolded copy that the IcalDocument holds). Lists, and the texts that unescaping produced, are
// allocated from an arena (a std::pmr::memory_resource, normally monotonic) that must outlive
// them: a large calendar is hundreds of thousands of small pieces that all die together, so
// they are views that need no destructor. Everything here is pure and safe to call from several
// threads at once, each with its own arena.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <memory_resource>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <date/date.h>

#include "core/result.hpp"

namespace ical {

using Arena = std::pmr::memory_resource;

struct IcalParameter {
    std::string_view name;
    std::optional<std::string_view> value;  // absent: no "=", or nothing after it
};

struct IcalProperty {
    std::string_view name;
    std::span<const IcalParameter> params;
    std::string_view value;  // unescaped for TEXT values
};

struct IcalComponent {
    std::string_view name;
    std::span<const IcalProperty> properties;
    std::span<const IcalComponent> components;
};

// Nested components deeper than this fail hard: hostile input must not exhaust the stack of the
// watcher thread that parses it.
inline constexpr int kMaxNesting = 64;

enum class Failure {
    Soft,  // no component here; the document yields nothing
    Hard,  // the document is rejected
};

template <class T>
using Parsed = core::Result<std::pair<T, std::string_view>, Failure>;

// The text without Unicode white space (the White_Space property) at either end.
std::string_view trim_white_space(std::string_view text);

// Removes the four fold markers CR LF space, LF space, CR LF tab and LF tab.
std::string unfold_lines(std::string_view text);

// The rest of the text after any number of CR LF and LF line ends.
std::string_view skip_line_endings(std::string_view text);

// One component from BEGIN: to its END: line, and the rest of the text.
Parsed<IcalComponent> parse_component(std::string_view text, Arena& arena);

// One content line and the rest of the text. Fails only hard.
Parsed<IcalProperty> parse_property(std::string_view text, Arena& arena);

// A parsed document: its arena, the unfolded text in it, and at most one top-level component.
// Movable; the component and records built in its arena stay valid for the document's lifetime.
struct IcalDocument {
    std::unique_ptr<std::pmr::monotonic_buffer_resource> arena;
    std::string_view unfolded;
    std::vector<IcalComponent> components;
};

struct ParseFailure {
    friend bool operator==(ParseFailure, ParseFailure) = default;
};

// Unfolds and parses a whole document. An empty component list means the text was not exactly
// one component followed only by line ends.
core::Result<IcalDocument, ParseFailure> parse_calendar_text(std::string_view text);

enum class IcalValueType : std::uint8_t {
    Binary = 0,
    Boolean = 1,
    CalAddress = 2,
    Date = 3,
    DateTime = 4,
    Duration = 5,
    Float = 6,
    Integer = 7,
    Period = 8,
    Recur = 9,
    Text = 10,
    Time = 11,
    Uri = 12,
    UtcOffset = 13,
};

std::optional<IcalValueType> value_type_from_text(std::string_view text);
std::optional<IcalValueType> default_value_type(std::string_view property_name);

// Byte-wise order of names, cheap for the short names of iCalendar.
inline bool name_less(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0]) {
        return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    }
    return a < b;
}

// A read-only map ordered byte-wise by its text keys, which are unique; its entries live in an
// arena.
template <class V>
class SortedMap {
public:
    using Entry = std::pair<std::string_view, V>;

    SortedMap() = default;

    const V* find(std::string_view key) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const Entry& e, std::string_view k) {
                                       return name_less(e.first, k);
                                   });
        return it != entries_.end() && it->first == key ? &it->second : nullptr;
    }
    std::size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    // Sorts entries given in input order, in place, and keeps the last entry of a repeated key.
    static SortedMap from_last_wins(std::span<Entry> in) {
        sort_stable(in);
        std::size_t out = 0;
        for (std::size_t i = 0; i < in.size(); ++i) {
            if (out > 0 && in[out - 1].first == in[i].first) {
                in[out - 1].second = in[i].second;
            } else {
                in[out++] = in[i];
            }
        }
        SortedMap m;
        m.entries_ = in.first(out);
        return m;
    }

    // Stable sort by key: an insertion sort for the handful of entries most maps hold, which
    // needs no scratch memory; n log n for hostile components with thousands of lines.
    template <class E>
    static void sort_stable(std::span<E> in) {
        const auto less = [](const E& a, const E& b) { return name_less(a.first, b.first); };
        if (in.size() <= 32) {
            for (std::size_t i = 1; i < in.size(); ++i) {
                for (std::size_t j = i; j > 0 && less(in[j], in[j - 1]); --j) {
                    std::swap(in[j], in[j - 1]);
                }
            }
        } else {
            std::stable_sort(in.begin(), in.end(), less);
        }
    }

    static SortedMap of_sorted(std::span<const Entry> entries) {
        SortedMap m;
        m.entries_ = entries;
        return m;
    }

private:
    std::span<const Entry> entries_;
};

struct IcalPropertyRecord {
    std::string_view name;
    std::string_view value;
    SortedMap<std::string_view> params;  // an absent parameter value is the empty text
};

// The names whose every occurrence is kept, in input order.
bool is_multi_valued(std::string_view property_name);

struct IcalComponentRecord {
    std::string_view name;
    std::span<const IcalComponentRecord> components;
    SortedMap<IcalPropertyRecord> properties;
    SortedMap<std::span<const IcalPropertyRecord>> multi_properties;

    const IcalPropertyRecord* property(std::string_view key) const { return properties.find(key); }
    std::span<const IcalPropertyRecord> multi(std::string_view key) const {
        const auto* list = multi_properties.find(key);
        return list ? *list : std::span<const IcalPropertyRecord>();
    }
};

// The lookup form of a component and its nested components, allocated in the arena.
IcalComponentRecord build_property_map(IcalComponent component, Arena& arena);

std::optional<std::string_view> find_parameter(const IcalPropertyRecord& record,
                                               std::string_view name);

// A wall-clock date and time without zone. A seconds field of 60 is kept as second 59 of that
// minute with leap_second set.
struct WallTime {
    date::local_seconds time;
    bool leap_second = false;
    friend bool operator==(const WallTime&, const WallTime&) = default;
};

struct DateOnly {
    date::year_month_day day;
    friend bool operator==(const DateOnly&, const DateOnly&) = default;
};
struct Floating {
    WallTime wall;
    friend bool operator==(const Floating&, const Floating&) = default;
};
struct Utc {
    WallTime wall;  // the UTC date and time
    friend bool operator==(const Utc&, const Utc&) = default;
};
struct Zoned {
    std::string_view tzid;  // passed on unresolved
    WallTime wall;
    friend bool operator==(const Zoned&, const Zoned&) = default;
};

// std::monostate: the value could not be read.
using IcalDateValue = std::variant<std::monostate, DateOnly, Floating, Utc, Zoned>;

IcalDateValue parse_date_value(const IcalPropertyRecord& record);

// "YYYYMMDDTHHMMSS" gives Floating, the same with a final "Z" gives Utc; anything else none.
IcalDateValue parse_date_time_text(std::string_view text);

}  // namespace ical
