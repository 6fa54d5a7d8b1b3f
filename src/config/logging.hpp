// What every log line passes through before it reaches a file or the console: e-mail addresses
// masked, web addresses cut down to scheme and host. Also the writers that apply it, the line
// layout, the level filter, and the start of logging for a program.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <spdlog/formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "core/result.hpp"
#include "platform/fs.hpp"

namespace logging {

// "alice@example.com" -> "a***@example.com": only the first character before the last "@"
// survives. No "@", or nothing after it, gives "***"; nothing before it gives "***@domain".
std::string mask_email(std::string_view address);

// Every web address becomes scheme://host, plus "/<redacted>" when it had a path, query or
// fragment. User information is dropped, a port is kept. The addresses are those of calendar
// links (http, https, webcal and webcals, in any letter case) and those of any other scheme that
// carry user information ("ftp://name:password@host"). An address runs to white space, or to the
// quote that opened it, since every other character may stand in a URL.
std::string redact_urls(std::string_view text);

// What redact_urls made of a text, and where: each shortened address's bytes in the text
// [from, to) and those of its short form in the result [out_from, out_to), in order.
struct Redacted {
    struct Span {
        std::size_t from, to, out_from, out_to;
    };
    std::string text;
    std::vector<Span> spans;

    // Where the byte at `offset` of a valid UTF-8 text stands in the result. An offset inside a
    // shortened address goes to the start of its short form, or to its end when `end` is set.
    std::size_t moved(std::size_t offset, bool end = false) const;
};
Redacted redact_urls_traced(std::string_view text);

// A web address in the parts redaction reads it in: a scheme (a letter, then letters, digits,
// "+", "-" or "."), "://" and the rest. The authority runs to the first "/", "?" or "#", and user
// information to the authority's last "@". `host` (with its port) is nothing when what follows
// the user information does not look like a host: a raw "/", "?" or "#" in a password ended the
// authority early, so `path` and `query` may hold the rest of that password. `path` runs to the
// first "?" or "#" after the authority, `query` from there (with it) to the end, fragment
// included. Nothing for any other text.
struct AddressParts {
    std::string_view scheme;
    std::optional<std::string_view> host;
    std::string_view path;
    std::string_view query;
};
std::optional<AddressParts> address_parts(std::string_view address);

// Whether redact_urls cuts `address` down when it stands whole: a calendar link, or an address
// of another scheme with user information.
bool is_redacted_address(std::string_view address);

// redact_urls, after every occurrence of each of `addresses`, whole web addresses known in
// advance (a calendar link as configured and as fetched), has been cut down the same way. An
// address from the settings may hold a blank or a quote, where an address found in running text
// would end early and leave the rest of it standing. Any other address (a file path, an empty
// text) is left to redact_urls.
std::string redact_addresses(std::string_view text,
                             std::initializer_list<std::string_view> addresses);

// For crash reports: redact_urls, then every word that holds an "@" (not at its ends) masked.
std::string redact_text(std::string_view text);

// The word step of redact_text.
std::string mask_email_token(std::string_view word);

// The log file's writer: each chunk is one whole formatted line. Bytes that are not UTF-8 are
// decoded lossily first, so that a stray byte cannot carry a line past redaction.
class RedactingFile {
public:
    explicit RedactingFile(platform::AppendFile file) : file_(std::move(file)) {}
    // Reports the chunk's whole input length as written.
    core::Result<std::size_t, std::error_code> write_all(std::string_view chunk);
    const platform::AppendFile& file() const { return file_; }

private:
    platform::AppendFile file_;
};

// The console writer, used when there is no log file: standard error. A process without one
// accepts every write silently.
class RedactingStderr {
public:
    core::Result<std::size_t, std::error_code> write(std::string_view chunk);
};

// The time stamp of a log line: "2026-03-02T08:15:04.123456Z" (UTC, microseconds). No
// allocation, so the crash reporter can write a last line from a signal handler.
inline constexpr std::size_t log_stamp_length = 27;
void write_log_stamp(char* out, std::int64_t unix_seconds, std::uint32_t nanos);

// The level as a line shows it, five characters wide: "ERROR", " WARN", " INFO", "DEBUG".
std::string_view level_label(spdlog::level::level_enum level);

// One line per event: time stamp, level, target, ": ", message, line feed. The level is the
// colour range for the console.
class LineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

// The message of the last line at ERROR level in `text`, lines laid out by LineFormatter: what
// follows its target and ": ", with the lines after it that carry no time stamp (the rest of a
// message of several lines), each without the white space at its end. Text before the first
// stamped line, such as the end of a line whose start was cut off, belongs to no line. Nothing
// when there is no such line.
std::optional<std::string> last_error_message(std::string_view text);

// spdlog sinks over the two writers. Each formats the event into one line and hands it over in
// one call; a write error goes back to spdlog, which reports it on standard error.
class FileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit FileSink(RedactingFile file);
    const RedactingFile& file() const { return file_; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    RedactingFile file_;
};

class StderrSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit StderrSink(bool colour);

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    RedactingStderr out_;
    bool colour_;
};

// True unless NO_COLOR is set to a non-empty value.
bool colour_wanted();

// The environment variable that sets the level filter.
inline constexpr const char* filter_variable = "WRENBELL_LOG";

// Which events are written: a default level and levels for targets and the targets below them
// ("wrenbell::watchers" also covers "wrenbell::watchers::ics"); the longest match wins.
struct LevelFilter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    spdlog::level::level_enum level_for(std::string_view target) const;
};

// Comma-separated directives: "debug", "wrenbell::watchers=trace", "warn,wrenbell::config=info".
// Levels are trace, debug, info, warn, error and off, in any letter case. A directive that cannot
// be read is skipped; no directive at all leaves "info".
LevelFilter parse_level_filter(std::string_view directives);

// Moves wrenbell.log in `folder` to wrenbell.log.old when it is larger than 1 MiB, replacing an
// older wrenbell.log.old. Failures are ignored: the log is then simply appended to.
void rotate_log(const std::filesystem::path& folder);

inline constexpr std::uintmax_t log_rotate_bytes = 1024 * 1024;

// What start() set up.
struct Started {
    std::optional<std::filesystem::path> log_file;  // absent: logging goes to standard error
};

// The start of logging of a program, before anything else: creates the data folder, rotates the
// log, opens wrenbell.log for appending, routes every target through the redacting writer (or
// standard error when there is no log file), applies the level filter of WRENBELL_LOG and
// installs the crash hook. Nothing here fails the program.
Started start();

}  // namespace logging

namespace calendar {

// What of a source key may stand in a log line: "ics:<redacted>" for a file or address,
// "provider:" and the masked address for an account, "***" for a key without ":".
std::string source_label_for_log(std::string_view key);

}  // namespace calendar
