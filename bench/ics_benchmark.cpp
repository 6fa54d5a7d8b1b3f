// Our whole reader (parse, zones, recurrences, join links) against libical's parser alone on the
// same synthetic calendar, in one run; prints the ratio of the two at the end.
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <libical/ical.h>
#include <sys/resource.h>

#include "calendar/ics_events.hpp"
#include "calendar/tz.hpp"
#include "synthetic_calendar.hpp"

namespace {

const std::string& calendar_text() {
    static const std::string text = bench::synthetic_calendar(bench::kBenchNow);
    return text;
}

void ParseIcsEvents(benchmark::State& state) {
    const auto zone = tz::find_zone("Europe/Berlin").value_or(tz::utc_zone());
    std::size_t events = 0;
    for (auto _ : state) {
        auto result = calendar::parse_ics_events(calendar_text(), bench::kBenchNow, zone);
        events = result ? result->size() : 0;
        benchmark::DoNotOptimize(result);
    }
    state.counters["events"] = static_cast<double>(events);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * calendar_text().size()));
}

void LibicalParseString(benchmark::State& state) {
    for (auto _ : state) {
        icalcomponent* component = icalparser_parse_string(calendar_text().c_str());
        benchmark::DoNotOptimize(component);
        // Only the parse is measured; freeing the tree is not.
        state.PauseTiming();
        icalcomponent_free(component);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * calendar_text().size()));
}

BENCHMARK(ParseIcsEvents)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(LibicalParseString)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Remembers the mean real time of each benchmark to print the ratio after the run.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                means_[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    const std::map<std::string, double>& means() const { return means_; }

private:
    std::map<std::string, double> means_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "synthetic calendar: %zu bytes\n", calendar_text().size());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& m = reporter.means();
    if (m.contains("ParseIcsEvents") && m.contains("LibicalParseString")) {
        std::printf("ratio parse_ics_events / icalparser_parse_string = %.3f\n",
                    m.at("ParseIcsEvents") / m.at("LibicalParseString"));
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory of the benchmark process: %ld KiB\n", usage.ru_maxrss);
    benchmark::Shutdown();
    return 0;
}
