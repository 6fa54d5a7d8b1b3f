// Inspection program: reads an .ics file and prints the events of the coming week, one JSON
// object per line. The local zone comes from TZ; --now fixes the current time; --repeat N
// parses N times and prints the median time of one parse to standard error.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <date/date.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "calendar/ics_events.hpp"
#include "calendar/tz.hpp"
#include "platform/fs.hpp"

namespace {

using std::chrono::nanoseconds;

int usage() {
    std::fprintf(stderr, "usage: ics_inspect [--now <RFC 3339>] [--repeat N] <file.ics>\n");
    return 2;
}

// "YYYY-MM-DDTHH:MM:SS", an optional fraction, then "Z" or "+HH:MM" / "-HH:MM".
std::optional<core::SystemTime> parse_rfc3339(const std::string& text) {
    int y, mo, d, h, mi, s, consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s,
                    &consumed) != 6 || consumed != 19) {
        return std::nullopt;
    }
    const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                   date::day{static_cast<unsigned>(d)}};
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    std::string_view rest = std::string_view(text).substr(19);
    nanoseconds fraction{0};
    if (rest.starts_with('.')) {
        rest.remove_prefix(1);
        long long scale = 100'000'000, value = 0;
        std::size_t n = 0;
        while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') {
            if (scale > 0) value += (rest[n] - '0') * scale;
            scale /= 10;
            ++n;
        }
        if (n == 0) return std::nullopt;
        fraction = nanoseconds{value};
        rest.remove_prefix(n);
    }
    std::chrono::seconds offset{0};
    if (rest == "Z" || rest == "z") {
    } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        const int oh = std::atoi(std::string(rest.substr(1, 2)).c_str());
        const int om = std::atoi(std::string(rest.substr(4, 2)).c_str());
        offset = std::chrono::hours{oh} + std::chrono::minutes{om};
        if (rest[0] == '-') offset = -offset;
    } else {
        return std::nullopt;
    }
    const auto utc = date::sys_days{ymd} + std::chrono::hours{h} + std::chrono::minutes{mi} +
                     std::chrono::seconds{s} - offset;
    return std::chrono::time_point_cast<core::SystemTime::duration>(utc + fraction);
}

std::string rfc3339(const calendar::LocalDateTime& t) {
    const auto wall = date::local_seconds{t.utc.time_since_epoch() +
                                          std::chrono::seconds{t.offset_secs}};
    std::string out = date::format("%FT%T", wall);
    if (t.nanos != 0) out += fmt::format(".{:09}", t.nanos);
    const int offset = t.offset_secs;
    const int magnitude = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600,
                       magnitude % 3600 / 60);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<core::SystemTime> now;
    int repeat = 0;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--now" && i + 1 < argc) {
            now = parse_rfc3339(argv[++i]);
            if (!now) return usage();
        } else if (arg == "--repeat" && i + 1 < argc) {
            repeat = std::max(1, std::atoi(argv[++i]));
        } else if (path.empty() && !arg.starts_with("--")) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();
    auto text = platform::read_file(path);
    if (!text) {
        std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), text.error().message().c_str());
        return 1;
    }
    const auto at = now.value_or(std::chrono::system_clock::now());
    const auto zone = tz::computer_zone();

    auto events = calendar::parse_ics_events(*text, at, zone);
    if (repeat > 0) {
        std::vector<double> millis;
        for (int i = 0; i < repeat; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            auto again = calendar::parse_ics_events(*text, at, zone);
            const auto t1 = std::chrono::steady_clock::now();
            millis.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::sort(millis.begin(), millis.end());
        std::fprintf(stderr, "median %.3f ms over %d runs\n", millis[millis.size() / 2], repeat);
    }
    if (!events) {
        std::fprintf(stderr, "%s\n", events.error().text().c_str());
        return 1;
    }
    for (const auto& e : *events) {
        nlohmann::ordered_json line;
        line["id"] = e.id;
        line["title"] = e.title;
        line["start"] = rfc3339(e.start);
        line["end"] = e.end ? nlohmann::ordered_json(rfc3339(*e.end)) : nullptr;
        line["join_link"] = e.join_link ? nlohmann::ordered_json(*e.join_link) : nullptr;
        std::cout << line.dump() << '\n';
    }
    return 0;
}
