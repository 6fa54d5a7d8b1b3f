// Crash reports. A broken invariant (WRENBELL_INVARIANT), an exception that reaches
// std::terminate, or a fatal signal writes "crash-{seconds}-{program}.txt" into the data folder,
// keeps the five newest reports, and ends the process. Everything personal in a report is
// redacted; a fatal signal's report is written with async-signal-safe calls only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "platform/crash.hpp"

namespace logging {

struct CrashLocation {
    std::string file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// Where a failure happened and what it says.
struct CrashInfo {
    std::optional<CrashLocation> location;
    std::optional<std::string> message;
};

// "panicked at file:line:column:\nmessage", unredacted. Without a message the ":\nmessage" part
// is left out; without a location the place reads "<unknown>".
std::string crash_description(const CrashInfo& info);

// Logs "panic: {}", writes the report, prunes old ones and logs "crash report written to {}".
// Reports none of its own failures.
void panic_hook(const CrashInfo& info);

// Installs the crash hook for the process: std::terminate and fatal signals. `log_file` is the
// open log, where a fatal signal's report leaves its two lines; negative for none.
void install_panic_hook(platform::crash::Handle log_file = -1);

// Called after panic_hook for a broken invariant or an exception that reaches std::terminate, on
// the failing thread, before the process ends: the settings program tells its user there.
using AfterPanic = void (*)(const CrashInfo& info);
void set_after_panic(AfterPanic observer);

// Reports the broken invariant through panic_hook and ends the process. Use WRENBELL_INVARIANT.
[[noreturn]] void invariant_failed(std::string_view message, std::source_location where);

// A report's file name: valid UTF-8, beginning with "crash-" and ending with ".txt".
bool is_crash_report_name(std::string_view name);

// One step over a folder listing: the next entry that is a crash report, or false at the end.
bool next_crash_report(platform::crash::DirListing& listing, std::string_view& name);

// Deletes all but the `keep` reports with the greatest names (for "crash-{seconds}-..." names,
// the newest). Deletion errors are ignored. Async-signal-safe.
void prune_crash_reports(const char* folder, std::size_t keep = 5);

}  // namespace logging

// Checks an internal invariant; when it does not hold, a crash report is written and the
// process ends.
#define WRENBELL_INVARIANT(condition, message)                                        \
    do {                                                                              \
        if (!(condition)) {                                                           \
            ::logging::invariant_failed((message), std::source_location::current()); \
        }                                                                             \
    } while (false)
