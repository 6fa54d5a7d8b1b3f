#include "calendar/ical.hpp"

#include <array>
#include <cstring>
#include <unordered_map>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/unicode.hpp"

namespace ical {
namespace {

constexpr std::size_t npos = std::string_view::npos;

bool starts_with_ascii_ci(std::string_view text, std::string_view upper_prefix) {
    if (text.size() < upper_prefix.size()) return false;
    for (std::size_t i = 0; i < upper_prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != upper_prefix[i]) return false;
    }
    return true;
}

constexpr std::array<bool, 128> kAsciiNameChars = [] {
    std::array<bool, 128> t{};
    for (int c = 'A'; c <= 'Z'; ++c) t[c] = true;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = true;
    for (int c = '0'; c <= '9'; ++c) t[c] = true;
    for (char c : std::string_view("-,./_")) t[static_cast<unsigned char>(c)] = true;
    return t;
}();

// Unicode alphabetic or numeric (general categories Nd, Nl, No).
bool is_name_code_point(UChar32 c) {
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Length in bytes of the run of name characters at the start of the text. Bytes that are not
// well-formed UTF-8 end the run.
std::size_t name_length(std::string_view text) {
    std::size_t i = 0;
    const auto n = static_cast<int32_t>(std::min<std::size_t>(text.size(), INT32_MAX));
    while (i < static_cast<std::size_t>(n)) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (!kAsciiNameChars[b]) break;
            ++i;
            continue;
        }
        auto pos = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, n, c);
        if (c < 0 || !is_name_code_point(c)) break;
        i = static_cast<std::size_t>(pos);
    }
    return i;
}

std::string_view take_name(std::string_view& text) {
    const auto len = name_length(text);
    auto name = text.substr(0, len);
    text.remove_prefix(len);
    return name;
}

std::string_view skip_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
        ++i;
    }
    return text.substr(i);
}

std::string_view skip_spaces_and_tabs(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    return text.substr(i);
}

// Consumes one CR LF or LF when the text begins with it.
std::string_view skip_one_line_end(std::string_view text) {
    if (text.starts_with("\r\n")) return text.substr(2);
    if (text.starts_with('\n')) return text.substr(1);
    return text;
}

template <class T>
std::span<T> allocate(Arena& arena, std::size_t n) {
    if (n == 0) return {};
    return {static_cast<T*>(arena.allocate(n * sizeof(T), alignof(T))), n};
}

// Copies a list into the arena at its final size.
template <class T>
std::span<const T> copy_to(Arena& arena, const std::vector<T>& list) {
    auto out = allocate<T>(arena, list.size());
    std::uninitialized_copy(list.begin(), list.end(), out.begin());
    return out;
}

// One pass of TEXT unescaping into the arena; a produced character never starts another escape.
std::string_view unescape_text(std::string_view value, Arena& arena) {
    auto out = allocate<char>(arena, value.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size()) {
            const char next = value[i + 1];
            if (next == '\\' || next == ',' || next == ';' || next == ':') {
                out[n++] = next;
                ++i;
                continue;
            }
            if (next == 'N' || next == 'n') {
                out[n++] = '\n';
                ++i;
                continue;
            }
        }
        out[n++] = c;
    }
    return {out.data(), n};
}

// The parser's view of the whole input, with a cached forward search. A quoted parameter value
// ends at the next double quote anywhere later; searching afresh for each line would make a file
// with an unclosed quote on every line quadratic. Searches move forward through the text, so one
// remembered answer serves every position up to it.
class Scanner {
public:
    Scanner(std::string_view whole, Arena& arena) : whole_(whole), arena_(arena) {
        // Never reallocated, so a component may hold on to its level's list while nested
        // components use theirs.
        levels_.reserve(kMaxNesting + 1);
    }

    // Offset within `text` of the first occurrence of the needle at or after its start, or npos.
    std::size_t find_quote(std::string_view text) { return find(text, quote_, "\""); }

    // Reusable lists: the lines and nested components of each open component, and the
    // parameters of a line, are collected here and copied into the arena once at their final
    // size.
    struct Item {
        std::size_t offset;
        int reach;  // the deepest level that reading the item tried
    };
    struct Level {
        std::vector<IcalProperty> properties;
        std::vector<IcalComponent> components;
        std::vector<Item> items;
    };
    Level& level(int depth) {
        if (levels_.size() < static_cast<std::size_t>(depth)) {
            levels_.resize(static_cast<std::size_t>(depth));
        }
        return levels_[static_cast<std::size_t>(depth) - 1];
    }
    std::vector<IcalParameter>& parameters() { return parameters_; }

    Arena& arena() const { return arena_; }

    std::size_t offset(std::string_view text) const {
        return static_cast<std::size_t>(text.data() - whole_.data());
    }
    std::string_view text_at(std::size_t offset) const { return whole_.substr(offset); }

    // What was already read, by offset. The grammar backtracks: a nested component that fails
    // softly is read again as a line, and when that line is read without error the enclosing
    // level goes on through the same text. Without memory each unclosed level doubles the work.
    // A result holds at any nesting level whose reach stays within the limit: only the limit
    // depends on the level.
    struct Done {
        IcalComponent component;
        std::size_t rest;
        int reach;  // relative to the level it was read at
    };
    const Done* done_component(std::size_t offset) const {
        auto it = done_.find(offset);
        return it == done_.end() ? nullptr : &it->second;
    }
    void remember_component(std::size_t offset, Done done) { done_.emplace(offset, done); }
    // The reach (relative) of a body that ends softly when read from this item on.
    std::optional<int> soft_from(std::size_t offset) const {
        auto it = soft_.find(offset);
        if (it == soft_.end()) return std::nullopt;
        return it->second;
    }
    void remember_soft(std::size_t offset, int reach) { soft_.emplace(offset, reach); }

    // The deepest nesting level tried, measured over a stretch of reading.
    void reached(int depth) { reach_ = std::max(reach_, depth); }
    int begin_reach(int depth) { return std::exchange(reach_, depth); }
    int end_reach(int saved) {
        const int measured = reach_;
        reach_ = std::max(saved, measured);
        return measured;
    }

private:
    struct Cache {
        std::size_t from = npos;  // the answer below holds for every start in [from, at]
        std::size_t at = npos;
    };

    std::size_t find(std::string_view text, Cache& cache, std::string_view needle) {
        const auto start = static_cast<std::size_t>(text.data() - whole_.data());
        if (cache.from == npos || start < cache.from || (cache.at != npos && start > cache.at)) {
            const auto found = whole_.find(needle, start);
            cache.from = start;
            cache.at = found;
        }
        return cache.at == npos ? npos : cache.at - start;
    }

    std::string_view whole_;
    Arena& arena_;
    Cache quote_;
    std::vector<Level> levels_;
    std::vector<IcalParameter> parameters_;
    std::unordered_map<std::size_t, Done> done_;
    std::unordered_map<std::size_t, int> soft_;
    int reach_ = 0;
};

Parsed<IcalProperty> property_at(Scanner& scanner, std::string_view text);

Parsed<IcalComponent> component_at(Scanner& scanner, std::string_view text, int depth) {
    text = skip_line_endings(text);
    if (!starts_with_ascii_ci(text, "BEGIN:")) return core::fail(Failure::Soft);
    scanner.reached(depth);
    const auto start = scanner.offset(text);
    if (const auto* done = scanner.done_component(start)) {
        if (depth + done->reach > kMaxNesting) return core::fail(Failure::Hard);
        scanner.reached(depth + done->reach);
        return std::pair{done->component, scanner.text_at(done->rest)};
    }
    text.remove_prefix(6);
    IcalComponent component;
    component.name = take_name(text);
    if (depth > kMaxNesting) return core::fail(Failure::Hard);
    // Stays valid while nested components use deeper levels: the level list never reallocates.
    auto& level = scanner.level(depth);
    level.properties.clear();
    level.components.clear();
    level.items.clear();
    const int outer_reach = scanner.begin_reach(depth);
    // The body ends softly: every item read on the way ends softly too when read again.
    const auto soft = [&](int tail_reach) -> Parsed<IcalComponent> {
        int reach = tail_reach;
        for (auto it = level.items.rbegin(); it != level.items.rend(); ++it) {
            reach = std::max(reach, it->reach);
            scanner.remember_soft(it->offset, reach - depth);
        }
        scanner.end_reach(outer_reach);
        return core::fail(Failure::Soft);
    };
    while (true) {
        text = skip_line_endings(text);
        if (starts_with_ascii_ci(text, "END:")) {
            auto after = text.substr(4);
            if (!after.starts_with(component.name)) return core::fail(Failure::Hard);
            after.remove_prefix(component.name.size());
            component.properties = copy_to(scanner.arena(), level.properties);
            component.components = copy_to(scanner.arena(), level.components);
            const auto rest = skip_line_endings(after);
            const int reach = scanner.end_reach(outer_reach);
            scanner.remember_component(start, {component, scanner.offset(rest), reach - depth});
            return std::pair{component, rest};
        }
        const auto item = scanner.offset(text);
        if (const auto known = scanner.soft_from(item)) {
            if (depth + *known > kMaxNesting) return core::fail(Failure::Hard);
            return soft(depth + *known);
        }
        if (text.empty()) return soft(depth);
        const int before = scanner.begin_reach(depth);
        auto nested = component_at(scanner, text, depth + 1);
        std::optional<std::string_view> rest;
        if (nested) {
            level.components.push_back(nested->first);
            rest = nested->second;
        } else if (nested.error() == Failure::Hard) {
            return core::fail(Failure::Hard);
        } else {
            auto property = property_at(scanner, text);
            if (!property) return core::fail(Failure::Hard);
            if (property->second.size() < text.size()) {
                level.properties.push_back(property->first);
                rest = property->second;
            }
        }
        level.items.push_back({item, scanner.end_reach(before)});
        if (!rest) return soft(depth);  // the item consumed nothing
        text = *rest;
    }
}

// The value type that decides unescaping: the first VALUE parameter when it names a known type,
// else the default type of the property name.
std::optional<IcalValueType> type_for_unescaping(std::string_view name,
                                                 std::span<const IcalParameter> params) {
    for (const auto& p : params) {
        if (p.name != "VALUE") continue;
        if (p.value) {
            if (auto t = value_type_from_text(*p.value)) return t;
        }
        break;
    }
    return default_value_type(name);
}

enum class FullForm { Ok, Failed, Hard };

FullForm full_form(Scanner& scanner, std::string_view& text, IcalProperty& out) {
    auto t = skip_white_space(text);
    if (t.starts_with("END") || t.starts_with("BEGIN")) return FullForm::Hard;
    out.name = take_name(t);
    auto& params = scanner.parameters();
    params.clear();
    while (t.starts_with(';')) {
        t = skip_spaces_and_tabs(t.substr(1));
        IcalParameter param;
        param.name = take_name(t);
        if (t.starts_with('=')) {
            t.remove_prefix(1);
            bool quoted = false;
            if (t.starts_with('"')) {
                const auto close = scanner.find_quote(t.substr(1));
                if (close != npos && close >= 1) {
                    param.value = t.substr(1, close);
                    t.remove_prefix(close + 2);
                    quoted = true;
                }
            }
            if (!quoted) {
                const auto end = std::min(t.find_first_of(":;"), t.size());
                if (end > 0) param.value = t.substr(0, end);
                t.remove_prefix(end);
            }
        }
        params.push_back(param);
        if (!t.starts_with(';') && !t.starts_with(':')) return FullForm::Failed;
    }
    if (!t.starts_with(':')) return FullForm::Failed;
    t.remove_prefix(1);
    // A value ends with its line, at a lone LF as at CR LF: a raw line feed cannot stand inside
    // a value (it is written as \n), and a file with LF line ends may hold one stray CR LF.
    const auto end = std::min(t.find('\n'), t.size());
    const auto cut = end > 0 && end < t.size() && t[end - 1] == '\r' ? end - 1 : end;
    const auto raw = t.substr(0, cut);
    text = skip_one_line_end(t.substr(cut));
    out.value = raw;
    if (raw.find('\\') != std::string_view::npos &&
        type_for_unescaping(out.name, params) == IcalValueType::Text) {
        out.value = unescape_text(raw, scanner.arena());
    }
    out.params = copy_to(scanner.arena(), params);
    return FullForm::Ok;
}

Parsed<IcalProperty> property_at(Scanner& scanner, std::string_view text) {
    IcalProperty property;
    auto rest = text;
    switch (full_form(scanner, rest, property)) {
        case FullForm::Ok: return std::pair{property, rest};
        case FullForm::Hard: return core::fail(Failure::Hard);
        case FullForm::Failed: break;
    }
    // The no-value form: the name alone, from where the property began.
    IcalProperty bare;
    rest = text;
    bare.name = take_name(rest);
    return std::pair{bare, skip_one_line_end(rest)};
}

struct TypeName {
    std::string_view name;
    IcalValueType type;
};

constexpr TypeName kTypeNames[] = {
    {"BINARY", IcalValueType::Binary},
    {"BOOLEAN", IcalValueType::Boolean},
    {"CAL-ADDRESS", IcalValueType::CalAddress},
    {"DATE", IcalValueType::Date},
    {"DATE-TIME", IcalValueType::DateTime},
    {"DURATION", IcalValueType::Duration},
    {"FLOAT", IcalValueType::Float},
    {"INTEGER", IcalValueType::Integer},
    {"PERIOD", IcalValueType::Period},
    {"RECUR", IcalValueType::Recur},
    {"TEXT", IcalValueType::Text},
    {"TIME", IcalValueType::Time},
    {"URI", IcalValueType::Uri},
    {"UTC-OFFSET", IcalValueType::UtcOffset},
};

constexpr TypeName kDefaultTypes[] = {
    {"CALSCALE", IcalValueType::Text},
    {"METHOD", IcalValueType::Text},
    {"PRODID", IcalValueType::Text},
    {"VERSION", IcalValueType::Text},
    {"CATEGORIES", IcalValueType::Text},
    {"CLASS", IcalValueType::Text},
    {"COMMENT", IcalValueType::Text},
    {"DESCRIPTION", IcalValueType::Text},
    {"LOCATION", IcalValueType::Text},
    {"RESOURCES", IcalValueType::Text},
    {"STATUS", IcalValueType::Text},
    {"SUMMARY", IcalValueType::Text},
    {"TRANSP", IcalValueType::Text},
    {"TZID", IcalValueType::Text},
    {"TZNAME", IcalValueType::Text},
    {"CONTACT", IcalValueType::Text},
    {"RELATED-TO", IcalValueType::Text},
    {"UID", IcalValueType::Text},
    {"ACTION", IcalValueType::Text},
    {"REQUEST-STATUS", IcalValueType::Text},
    {"COMPLETED", IcalValueType::DateTime},
    {"DTEND", IcalValueType::DateTime},
    {"DUE", IcalValueType::DateTime},
    {"DTSTART", IcalValueType::DateTime},
    {"RECURRENCE-ID", IcalValueType::DateTime},
    {"EXDATE", IcalValueType::DateTime},
    {"RDATE", IcalValueType::DateTime},
    {"CREATED", IcalValueType::DateTime},
    {"DTSTAMP", IcalValueType::DateTime},
    {"LAST-MODIFIED", IcalValueType::DateTime},
    {"ATTACH", IcalValueType::Uri},
    {"TZURL", IcalValueType::Uri},
    {"URL", IcalValueType::Uri},
    {"PERCENT-COMPLETE", IcalValueType::Integer},
    {"PRIORITY", IcalValueType::Integer},
    {"REPEAT", IcalValueType::Integer},
    {"SEQUENCE", IcalValueType::Integer},
    {"ATTENDEE", IcalValueType::CalAddress},
    {"ORGANIZER", IcalValueType::CalAddress},
    {"DURATION", IcalValueType::Duration},
    {"TRIGGER", IcalValueType::Duration},
    {"TZOFFSETFROM", IcalValueType::UtcOffset},
    {"TZOFFSETTO", IcalValueType::UtcOffset},
    {"GEO", IcalValueType::Float},
    {"FREEBUSY", IcalValueType::Period},
    {"RRULE", IcalValueType::Recur},
};

constexpr std::string_view kMultiValued[] = {
    "ATTACH", "ATTENDEE", "CATEGORIES", "COMMENT", "CONTACT", "EXDATE", "FREEBUSY", "RDATE",
    "RESOURCES",
};

// Exactly `count` ASCII digits at `pos`, as a number; -1 otherwise.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<date::year_month_day> read_date(std::string_view text) {
    const int y = digits(text, 0, 4), m = digits(text, 4, 2), d = digits(text, 6, 2);
    if (y < 0 || m < 0 || d < 0) return std::nullopt;
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(m)},
                                   date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok()) return std::nullopt;
    return ymd;
}

// "YYYYMMDDTHHMMSS", optionally followed by "Z" when `utc`; nothing before or after.
std::optional<WallTime> read_date_time(std::string_view text, bool utc) {
    if (text.size() != (utc ? 16u : 15u)) return std::nullopt;
    if (text[8] != 'T' || (utc && text[15] != 'Z')) return std::nullopt;
    const auto day = read_date(text.substr(0, 8));
    const int h = digits(text, 9, 2), mi = digits(text, 11, 2), s = digits(text, 13, 2);
    if (!day || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 60) return std::nullopt;
    WallTime wall;
    wall.leap_second = s == 60;
    wall.time = date::local_days{*day} + std::chrono::hours{h} + std::chrono::minutes{mi} +
                std::chrono::seconds{wall.leap_second ? 59 : s};
    return wall;
}

}  // namespace

std::string_view trim_white_space(std::string_view text) {
    return core::unicode::trim_white_space(text);
}

namespace {

// Writes the unfolded text to `out`, which has room for the whole text; returns its length.
std::size_t unfold_into(std::string_view text, char* out) {
    // One left-to-right pass gives the same result as four passes (CR LF space, LF space, CR LF
    // tab, LF tab) each inside the pieces of the previous one: the markers can only overlap where
    // a CR precedes the LF of a shorter marker, and the longer marker is taken there; removed
    // text is never rescanned, so markers that form across a removal stay.
    std::size_t n = 0;
    std::size_t copied = 0;
    std::size_t pos = 0;
    const auto copy = [&](std::size_t from, std::size_t to) {
        std::memcpy(out + n, text.data() + from, to - from);
        n += to - from;
    };
    while ((pos = text.find('\n', pos)) != npos) {
        if (pos + 1 < text.size() && (text[pos + 1] == ' ' || text[pos + 1] == '\t')) {
            std::size_t start = pos;
            if (pos > copied && text[pos - 1] == '\r') start = pos - 1;
            copy(copied, start);
            copied = pos + 2;
            pos += 2;
        } else {
            ++pos;
        }
    }
    copy(copied, text.size());
    return n;
}

}  // namespace

std::string unfold_lines(std::string_view text) {
    std::string out(text.size(), '\0');
    out.resize(unfold_into(text, out.data()));
    return out;
}

std::string_view skip_line_endings(std::string_view text) {
    while (true) {
        if (text.starts_with("\r\n")) {
            text.remove_prefix(2);
        } else if (text.starts_with('\n')) {
            text.remove_prefix(1);
        } else {
            return text;
        }
    }
}

Parsed<IcalComponent> parse_component(std::string_view text, Arena& arena) {
    Scanner scanner(text, arena);
    return component_at(scanner, text, 1);
}

Parsed<IcalProperty> parse_property(std::string_view text, Arena& arena) {
    Scanner scanner(text, arena);
    return property_at(scanner, text);
}

core::Result<IcalDocument, ParseFailure> parse_calendar_text(std::string_view text) {
    IcalDocument doc;
    doc.unfolded = std::make_unique<const std::string>(unfold_lines(text));
    const std::string_view unfolded = *doc.unfolded;
    // The tree and the records built from it take about three and a half times the text. One
    // first block of that size, kept below the size from which the C library hands big blocks
    // back to the system at once, is reused from one parse to the next.
    constexpr std::size_t kLargestFirstBlock = 31u << 20;
    doc.arena = std::make_unique<std::pmr::monotonic_buffer_resource>(
        std::clamp<std::size_t>(text.size() / 2 * 7, 4096, kLargestFirstBlock));
    Scanner scanner(unfolded, *doc.arena);
    auto parsed = component_at(scanner, unfolded, 1);
    if (!parsed) {
        if (parsed.error() == Failure::Hard) return core::fail(ParseFailure{});
        return doc;
    }
    if (parsed->second.empty()) doc.components.push_back(parsed->first);
    return doc;
}

std::optional<IcalValueType> value_type_from_text(std::string_view text) {
    for (const auto& t : kTypeNames) {
        if (t.name == text) return t.type;
    }
    return std::nullopt;
}

std::optional<IcalValueType> default_value_type(std::string_view property_name) {
    // Asked for every content line of a document, so looked up in a sorted copy of the table.
    // Never destroyed: a watcher thread may still be reading a calendar while the process exits.
    static const auto& sorted = *[] {
        auto* v = new std::vector<TypeName>(std::begin(kDefaultTypes), std::end(kDefaultTypes));
        std::sort(v->begin(), v->end(),
                  [](const TypeName& a, const TypeName& b) { return name_less(a.name, b.name); });
        return v;
    }();
    auto it = std::lower_bound(
        sorted.begin(), sorted.end(), property_name,
        [](const TypeName& t, std::string_view name) { return name_less(t.name, name); });
    if (it != sorted.end() && it->name == property_name) return it->type;
    return std::nullopt;
}

bool is_multi_valued(std::string_view property_name) {
    return std::binary_search(std::begin(kMultiValued), std::end(kMultiValued), property_name);
}

IcalComponentRecord build_property_map(IcalComponent component, Arena& arena) {
    std::size_t multi_count = 0;
    for (const auto& property : component.properties) {
        if (is_multi_valued(property.name)) ++multi_count;
    }
    auto singles = allocate<IcalPropertyRecord>(arena, component.properties.size() - multi_count);
    auto multis = allocate<IcalPropertyRecord>(arena, multi_count);
    std::size_t single_at = 0, multi_at = 0;
    for (const auto& property : component.properties) {
        auto params = allocate<IcalParameterRecord>(arena, property.params.size());
        for (std::size_t i = 0; i < params.size(); ++i) {
            const auto& p = property.params[i];
            new (&params[i]) IcalParameterRecord{p.name, p.value.value_or("")};
        }
        auto& slot = is_multi_valued(property.name) ? multis[multi_at++] : singles[single_at++];
        new (&slot) IcalPropertyRecord{property.name, property.value,
                                       SortedMap<IcalParameterRecord>::from_last_wins(params)};
    }

    // Every occurrence of a multi-valued name, grouped by name in input order.
    SortedMap<IcalPropertyRecord>::sort_stable(multis);
    std::size_t groups = 0;
    for (std::size_t i = 0; i < multis.size(); ++i) {
        if (i == 0 || multis[i].name != multis[i - 1].name) ++groups;
    }
    auto lists = allocate<IcalPropertyList>(arena, groups);
    std::size_t group = 0;
    for (std::size_t i = 0; i < multis.size();) {
        std::size_t j = i;
        while (j < multis.size() && multis[j].name == multis[i].name) ++j;
        new (&lists[group++]) IcalPropertyList{multis[i].name, multis.subspan(i, j - i)};
        i = j;
    }

    auto nested = allocate<IcalComponentRecord>(arena, component.components.size());
    for (std::size_t i = 0; i < nested.size(); ++i) {
        new (&nested[i]) IcalComponentRecord(build_property_map(component.components[i], arena));
    }
    return IcalComponentRecord{component.name, nested,
                               SortedMap<IcalPropertyRecord>::from_last_wins(singles),
                               SortedMap<IcalPropertyList>::of_sorted(lists)};
}

std::optional<std::string_view> find_parameter(const IcalPropertyRecord& record,
                                               std::string_view name) {
    if (const auto* param = record.params.find(name)) return param->value;
    return std::nullopt;
}

IcalDateValue parse_date_value(const IcalPropertyRecord& record) {
    std::optional<IcalValueType> type;
    if (auto v = find_parameter(record, "VALUE")) type = value_type_from_text(*v);
    if (!type) type = default_value_type(record.name);
    const auto value = record.value;
    if (type == IcalValueType::Date) {
        if (value.size() != 8) return std::monostate{};
        if (auto day = read_date(value)) return DateOnly{*day};
        return std::monostate{};
    }
    if (auto tzid = find_parameter(record, "TZID")) {
        if (auto wall = read_date_time(value, false)) return Zoned{*tzid, *wall};
        return std::monostate{};
    }
    return parse_date_time_text(value);
}

IcalDateValue parse_date_time_text(std::string_view text) {
    if (auto wall = read_date_time(text, false)) return Floating{*wall};
    if (auto wall = read_date_time(text, true)) return Utc{*wall};
    return std::monostate{};
}

}  // namespace ical
