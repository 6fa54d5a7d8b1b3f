// status.json: the last error of each failing calendar source and since when it has been failing.
// Watchers record every fetch, the settings program reads it. Nothing here reports a failure: a
// status that cannot be stored is simply not stored, and an unreadable file reads as empty.
// People attach the file to bug reports, so no calendar link is written into it: an .ics source
// is keyed by a digest of its location, and its error text is redacted as the log is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/sources.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"

namespace source_status {

// The last error of one source. Times are RFC 3339 texts (core::rfc3339::format).
struct SourceStatus {
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_at;
    std::optional<std::string> first_error_at;

    friend bool operator==(const SourceStatus&, const SourceStatus&) = default;
};

// The file's entries, by status_key. Keys of .ics sources that are not digests (written by an
// earlier build) are read, never matched, and left out whenever the file is written.
using StatusMap = std::unordered_map<std::string, SourceStatus>;

// <data folder>/status.json, beside config.toml.
core::Result<std::filesystem::path> status_path();

// A source's key in the file: "ics:" and the first 32 lower-case hex digits of the SHA-256 of
// the path or link, for an .ics source; an account's key ("provider:email") as it is. Both
// programs find a source's entry through it.
std::string status_key(const config::SourceKey& key);

// The error text as stored for the source: for an .ics source, its link and any other web
// address cut down to scheme and host, as in the log.
std::string redact_error(const config::SourceKey& key, std::string_view error);

// No error: the source's entry goes. An error: the entry becomes { error, now, the start of the
// current run of failures }. The file is written only when its entries change. Text that is not
// UTF-8 is decoded lossily so that the entry can still be stored.
void record(const config::SourceKey& key, std::optional<std::string> error,
            const core::Clock& clock = core::system_clock());

// Every entry; empty when the file is missing or unreadable.
StatusMap load_all();

// The source's entry in a map read from the file, if it has one.
const SourceStatus* find(const StatusMap& map, const config::SourceKey& key);

// Drops the entries of sources not named in `keys`, rewriting the file only when one was dropped.
void retain_sources(const std::vector<config::SourceKey>& keys);

// The file's text: two-space pretty layout, fields in declaration order, no final line end.
// Fails for texts that are not UTF-8.
core::Result<std::string> to_json(const StatusMap& map);

// Strict reading: one object of status objects (or arrays of exactly three values). A duplicate
// field, a field that is neither text nor null, trailing text, a byte-order mark or invalid
// UTF-8 fails; unknown fields are skipped.
core::Result<StatusMap> parse(std::string_view text);

}  // namespace source_status
