#include "config/logging.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>

#include <spdlog/details/log_msg.h>

#include "config/crash.hpp"
#include "config/paths.hpp"
#include "config/sources.hpp"
#include "core/log.hpp"
#include "core/rfc3339.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"

namespace logging {
namespace {

// The functions below walk text character by character; outside text may be any bytes, so
// anything that is not UTF-8 is decoded lossily first.
std::string_view as_utf8(std::string_view text, std::string& storage) {
    if (core::utf8::is_valid(text)) return text;
    storage = core::utf8::lossy(text);
    return storage;
}

// Length in bytes of the (valid UTF-8) character at the start of `text`.
std::size_t char_length(std::string_view text) {
    const char* next = g_utf8_next_char(text.data());
    return std::min(static_cast<std::size_t>(next - text.data()), text.size());
}

gunichar char_at(std::string_view text) { return g_utf8_get_char(text.data()); }

// Letters and numbers of every script. Combining marks count too, so that a decomposed accent
// inside an address does not split it into words that escape masking.
bool is_alphanumeric(gunichar c) {
    switch (g_unichar_type(c)) {
        case G_UNICODE_LOWERCASE_LETTER:
        case G_UNICODE_UPPERCASE_LETTER:
        case G_UNICODE_TITLECASE_LETTER:
        case G_UNICODE_MODIFIER_LETTER:
        case G_UNICODE_OTHER_LETTER:
        case G_UNICODE_DECIMAL_NUMBER:
        case G_UNICODE_LETTER_NUMBER:
        case G_UNICODE_OTHER_NUMBER:
        case G_UNICODE_SPACING_MARK:
        case G_UNICODE_ENCLOSING_MARK:
        case G_UNICODE_NON_SPACING_MARK:
            return true;
        default:
            return false;
    }
}

bool is_word_char(gunichar c) {
    switch (c) {
        case '%':
        case '+':
        case '-':
        case '.':
        case '@':
        case '_':
            return true;
        default:
            return is_alphanumeric(c);
    }
}

// Whether `host` (with its port, if any) looks like a host name or address. Anything else means
// that user information with characters a raw password may hold ("/", "?", "#") ended the
// authority early, and what is left of it must not be written out.
bool plausible_host(std::string_view host) {
    std::size_t name_end = host.size();
    if (host.starts_with('[')) {
        name_end = host.find(']');
        if (name_end == std::string_view::npos) return false;
        for (const char c : host.substr(1, name_end - 1)) {
            if (!g_ascii_isxdigit(c) && c != ':' && c != '.') return false;
        }
        ++name_end;
    } else {
        name_end = std::min(host.find(':'), host.size());
        for (std::size_t i = 0; i < name_end; i += char_length(host.substr(i))) {
            const gunichar c = char_at(host.substr(i));
            if (!is_alphanumeric(c) && c != '.' && c != '-' && c != '_' && c != '%' && c != '~') {
                return false;
            }
        }
    }
    const auto port = host.substr(name_end);
    if (port.empty()) return true;
    return port.front() == ':' &&
           std::all_of(port.begin() + 1, port.end(), [](char c) { return g_ascii_isdigit(c); });
}

// scheme://host, with "/<redacted>" for anything after the host but a lone "/". User information
// is dropped up to the authority's last "@".
void append_redacted_address(std::string& out, std::string_view address) {
    const auto parts = address_parts(address);
    if (!parts) return;  // every address here starts with a scheme and "://"
    out.append(parts->scheme);
    out += "://";
    out.append(parts->host.value_or("<redacted>"));
    if ((!parts->path.empty() && parts->path != "/") || !parts->query.empty()) {
        out += "/<redacted>";
    }
}

bool is_scheme_char(char c) { return g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.'; }

// Where the scheme of the address whose "://" stands at `sep` begins, looking no further back than
// `from`, and whether it is a calendar link's. A link scheme at the end of a longer run counts
// from where it starts ("xhttps://" is an https address after an "x"); any other scheme is the
// whole run from its first letter. Nothing when no letter comes before the "://".
struct SchemeStart {
    std::size_t at;
    bool link;
};
std::optional<SchemeStart> scheme_start(std::string_view text, std::size_t from, std::size_t sep) {
    std::size_t run = sep;
    while (run > from && is_scheme_char(text[run - 1])) --run;
    for (std::size_t i = run; i < sep; ++i) {
        if (config::is_link_scheme(text.substr(i, sep - i))) return SchemeStart{i, true};
    }
    while (run < sep && !g_ascii_isalpha(text[run])) ++run;
    if (run == sep) return std::nullopt;
    return SchemeStart{run, false};
}

// Whether an address is cut down: a calendar link's always, any other only when it carries user
// information. Any "@" counts for that, since a raw "/" in a password ends the authority early.
bool cut_down(std::string_view address, bool link) {
    return link || address.find('@') != std::string_view::npos;
}

// How long the address at the start of `text` runs. Every character but white space may stand in
// a URL, so only white space ends it, or the quote that stood right before it (`opener`).
std::size_t address_length(std::string_view text, char opener) {
    std::size_t end = 0;
    while (end < text.size()) {
        const gunichar c = char_at(text.substr(end));
        if (core::unicode::is_white_space(c)) break;
        if ((opener == '"' || opener == '\'') && c == static_cast<gunichar>(opener)) break;
        end += char_length(text.substr(end));
    }
    return end;
}

// Where the address proper ends, leaving out what belongs to the sentence around it: trailing
// ".", ",", ":" or ";", and one closing bracket that has no opening one inside the address. Only
// such punctuation is ever left out, never the address's own words.
std::size_t trim_address(std::string_view address) {
    constexpr std::string_view closers = ")]}>";
    constexpr std::string_view openers = "([{<";
    std::size_t keep = address.size();
    bool closer_taken = false;
    while (keep > 0) {
        const char last = address[keep - 1];
        if (std::string_view(".,:;").find(last) != std::string_view::npos) {
            --keep;
            continue;
        }
        const auto kind = closers.find(last);
        if (kind == std::string_view::npos || closer_taken) break;
        const auto inside = address.substr(0, keep);
        const auto opened = std::count(inside.begin(), inside.end(), openers[kind]);
        const auto closed = std::count(inside.begin(), inside.end(), last);
        if (closed <= opened) break;
        closer_taken = true;
        --keep;
    }
    return keep;
}

}  // namespace

std::string mask_email(std::string_view address) {
    std::string storage;
    const auto text = as_utf8(address, storage);
    const auto at = text.rfind('@');
    if (at == std::string_view::npos || at + 1 == text.size()) return "***";
    const auto domain = text.substr(at + 1);
    if (at == 0) return "***@" + std::string(domain);
    std::string out(text.substr(0, char_length(text)));
    out += "***@";
    out.append(domain);
    return out;
}

std::optional<AddressParts> address_parts(std::string_view address) {
    const auto sep = address.find("://");
    if (sep == std::string_view::npos || sep == 0 || !g_ascii_isalpha(address.front()) ||
        !std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(sep),
                     is_scheme_char)) {
        return std::nullopt;
    }
    const auto rest = address.substr(sep + 3);
    const auto authority = rest.substr(0, rest.find_first_of("/?#"));
    const auto after = rest.substr(authority.size());
    const auto path = after.substr(0, after.find_first_of("?#"));
    const auto at = authority.rfind('@');
    const auto host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    // The host test walks characters, and an outside text may be any bytes.
    std::optional<std::string_view> shown_host;
    if (core::utf8::is_valid(host) && plausible_host(host)) shown_host = host;
    return AddressParts{address.substr(0, sep), shown_host, path, after.substr(path.size())};
}

std::size_t Redacted::moved(std::size_t offset, bool end) const {
    std::ptrdiff_t shift = 0;
    for (const auto& span : spans) {
        if (offset <= span.from) break;
        if (offset < span.to) return end ? span.out_to : span.out_from;
        shift = static_cast<std::ptrdiff_t>(span.out_to) - static_cast<std::ptrdiff_t>(span.to);
    }
    return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(offset) + shift);
}

Redacted redact_urls_traced(std::string_view input) {
    std::string storage;
    const auto text = as_utf8(input, storage);
    Redacted result;
    std::string& out = result.text;
    out.reserve(text.size());
    std::size_t pos = 0;     // copied up to here
    std::size_t search = 0;  // the next "://" is looked for from here
    // For addresses of other schemes, which are cut down only with an "@": where the run of
    // characters other than white space around the last one looked at ends, and the next "@".
    // Both hold for every address that starts inside that run, so a long run full of "://" is
    // walked once, not once for each of them.
    std::size_t run_end = 0;
    std::optional<std::size_t> next_at;
    for (;;) {
        const auto sep = text.find("://", search);
        if (sep == std::string_view::npos) break;
        search = sep + 3;
        const auto scheme = scheme_start(text, pos, sep);
        if (!scheme) continue;
        const std::size_t start = scheme->at;
        if (!scheme->link) {
            if (run_end <= start) run_end = start + address_length(text.substr(start), '\0');
            if (!next_at || *next_at < start) {
                next_at = std::min(text.find('@', start), text.size());
            }
            if (*next_at >= run_end) continue;
        }
        const char opener = start > 0 ? text[start - 1] : '\0';
        const std::size_t end = start + address_length(text.substr(start), opener);
        const auto candidate = text.substr(start, end - start);
        const auto address = candidate.substr(0, trim_address(candidate));
        if (!cut_down(address, scheme->link)) continue;

        out.append(text.substr(pos, start - pos));
        const std::size_t out_from = out.size();
        append_redacted_address(out, address);
        result.spans.push_back({start, start + address.size(), out_from, out.size()});
        out.append(candidate.substr(address.size()));
        pos = search = end;
    }
    out.append(text.substr(pos));
    return result;
}

std::string redact_urls(std::string_view input) { return redact_urls_traced(input).text; }

bool is_redacted_address(std::string_view address) {
    const auto sep = address.find("://");
    if (sep == std::string_view::npos) return false;
    const auto scheme = scheme_start(address, 0, sep);
    return scheme && scheme->at == 0 && cut_down(address, scheme->link);
}

std::string redact_addresses(std::string_view input,
                             std::initializer_list<std::string_view> wholes) {
    std::string storage;
    std::string text(as_utf8(input, storage));
    for (const auto whole : wholes) {
        std::string address_storage;
        const auto address = as_utf8(whole, address_storage);
        if (address.empty() || !is_redacted_address(address)) continue;
        std::string redacted;
        append_redacted_address(redacted, address);
        std::string out;
        out.reserve(text.size());
        std::size_t pos = 0;
        for (auto at = text.find(address); at != std::string::npos; at = text.find(address, pos)) {
            out.append(text, pos, at - pos);
            out += redacted;
            pos = at + address.size();
        }
        out.append(text, pos);
        text = std::move(out);
    }
    return redact_urls(text);
}

std::string mask_email_token(std::string_view word) {
    if (word.find('@') == std::string_view::npos || word.front() == '@' || word.back() == '@') {
        return std::string(word);
    }
    return mask_email(word);
}

std::string redact_text(std::string_view input) {
    const std::string text = redact_urls(input);  // valid UTF-8 from here on
    const std::string_view view = text;
    std::string out;
    out.reserve(text.size());
    std::size_t word_start = 0;
    std::size_t pos = 0;
    auto flush_word = [&] {
        if (pos > word_start) out += mask_email_token(view.substr(word_start, pos - word_start));
    };
    while (pos < view.size()) {
        const auto len = char_length(view.substr(pos));
        if (is_word_char(char_at(view.substr(pos)))) {
            pos += len;
            continue;
        }
        flush_word();
        out.append(view.substr(pos, len));
        pos += len;
        word_start = pos;
    }
    flush_word();
    return out;
}

core::Result<std::size_t, std::error_code> RedactingFile::write_all(std::string_view chunk) {
    if (auto written = file_.write_all(redact_urls(chunk)); !written) {
        return core::fail(written.error());
    }
    return chunk.size();
}

core::Result<std::size_t, std::error_code> RedactingStderr::write(std::string_view chunk) {
    if (auto written = platform::write_standard_error(redact_urls(chunk)); !written) {
        if (written.error() == std::errc::bad_file_descriptor) return chunk.size();
        return core::fail(written.error());
    }
    return chunk.size();
}

void write_log_stamp(char* out, std::int64_t unix_seconds, std::uint32_t nanos) {
    core::rfc3339::write_date_time(out, std::chrono::sys_seconds{std::chrono::seconds{unix_seconds}});
    char* p = out + core::rfc3339::date_time_length;
    *p++ = '.';
    std::uint32_t micros = nanos / 1000;
    for (int i = 5; i >= 0; --i) {
        p[i] = static_cast<char>('0' + micros % 10);
        micros /= 10;
    }
    p[6] = 'Z';
}

std::string_view level_label(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return "TRACE";
        case spdlog::level::debug: return "DEBUG";
        case spdlog::level::info: return " INFO";
        case spdlog::level::warn: return " WARN";
        case spdlog::level::err: return "ERROR";
        case spdlog::level::critical: return "ERROR";
        default: return "     ";
    }
}

void LineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    const auto since_epoch = msg.time.time_since_epoch();
    const auto secs = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    char stamp[log_stamp_length];
    write_log_stamp(stamp, secs.count(), static_cast<std::uint32_t>(nanos.count()));
    dest.append(stamp, stamp + log_stamp_length);
    dest.push_back(' ');
    const auto label = level_label(msg.level);
    msg.color_range_start = dest.size();
    dest.append(label.data(), label.data() + label.size());
    msg.color_range_end = dest.size();
    dest.push_back(' ');
    dest.append(msg.logger_name.begin(), msg.logger_name.end());
    dest.push_back(':');
    dest.push_back(' ');
    dest.append(msg.payload.begin(), msg.payload.end());
    dest.push_back('\n');
}

namespace {

// The level and message of a line that LineFormatter wrote, or nothing for any other line.
std::optional<std::pair<std::string_view, std::string_view>> stamped_line(std::string_view line) {
    constexpr std::size_t level_at = log_stamp_length + 1;
    constexpr std::size_t target_at = level_at + 6;
    if (line.size() < target_at || line[4] != '-' || line[10] != 'T' ||
        line[log_stamp_length - 1] != 'Z' || line[log_stamp_length] != ' ' ||
        line[target_at - 1] != ' ') {
        return std::nullopt;
    }
    const auto rest = line.substr(target_at);
    const auto colon = rest.find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{line.substr(level_at, 5), rest.substr(colon + 2)};
}

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::optional<std::string> last_error_message(std::string_view text) {
    std::optional<std::string> last;
    bool in_error = false;  // the lines that follow belong to the last ERROR line
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto line = trim_end(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (const auto stamped = stamped_line(line)) {
            in_error = stamped->first == level_label(spdlog::level::err);
            if (in_error) last = std::string(stamped->second);
        } else if (in_error) {
            *last += '\n';
            *last += line;
        }
    }
    if (last) {
        while (last->ends_with('\n')) last->pop_back();
    }
    return last;
}

std::unique_ptr<spdlog::formatter> LineFormatter::clone() const {
    return std::make_unique<LineFormatter>();
}

FileSink::FileSink(RedactingFile file)
    : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()),
      file_(std::move(file)) {}

void FileSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    if (auto written = file_.write_all({line.data(), line.size()}); !written) {
        throw spdlog::spdlog_ex("could not write the log file", written.error().value());
    }
}

StderrSink::StderrSink(bool colour)
    : spdlog::sinks::base_sink<std::mutex>(std::make_unique<LineFormatter>()), colour_(colour) {}

void StderrSink::sink_it_(const spdlog::details::log_msg& msg) {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    std::string_view line(buf.data(), buf.size());
    std::string coloured;
    if (colour_ && msg.color_range_end > msg.color_range_start) {
        const char* code = "";
        switch (msg.level) {
            case spdlog::level::trace: code = "\x1b[35m"; break;
            case spdlog::level::debug: code = "\x1b[34m"; break;
            case spdlog::level::info: code = "\x1b[32m"; break;
            case spdlog::level::warn: code = "\x1b[33m"; break;
            default: code = "\x1b[31m"; break;
        }
        coloured.append(line.substr(0, msg.color_range_start));
        coloured += code;
        coloured.append(
            line.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
        coloured += "\x1b[0m";
        coloured.append(line.substr(msg.color_range_end));
        line = coloured;
    }
    if (auto written = out_.write(line); !written) {
        throw spdlog::spdlog_ex("could not write to standard error", written.error().value());
    }
}

bool colour_wanted() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color == nullptr || *no_color == '\0';
}

spdlog::level::level_enum LevelFilter::level_for(std::string_view target) const {
    auto level = default_level;
    std::size_t best = 0;
    for (const auto& [prefix, prefix_level] : targets) {
        const bool covers = target == prefix || (target.starts_with(prefix) &&
                                                 target.substr(prefix.size()).starts_with("::"));
        if (covers && prefix.size() >= best) {
            best = prefix.size();
            level = prefix_level;
        }
    }
    return level;
}

namespace {

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view word) {
    std::string lower(word);
    for (auto& c : lower) c = static_cast<char>(g_ascii_tolower(c));
    if (lower == "trace") return spdlog::level::trace;
    if (lower == "debug") return spdlog::level::debug;
    if (lower == "info") return spdlog::level::info;
    if (lower == "warn" || lower == "warning") return spdlog::level::warn;
    if (lower == "error") return spdlog::level::err;
    if (lower == "off") return spdlog::level::off;
    return std::nullopt;
}

}  // namespace

LevelFilter parse_level_filter(std::string_view directives) {
    LevelFilter filter;
    while (!directives.empty()) {
        const auto comma = directives.find(',');
        const auto directive = trim(directives.substr(0, comma));
        directives = comma == std::string_view::npos ? std::string_view{}
                                                     : directives.substr(comma + 1);
        if (directive.empty()) continue;
        const auto eq = directive.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(directive)) filter.default_level = *level;
            continue;
        }
        const auto target = trim(directive.substr(0, eq));
        const auto level = parse_level(trim(directive.substr(eq + 1)));
        if (target.empty() || !level) continue;
        filter.targets.emplace_back(std::string(target), *level);
    }
    return filter;
}

void rotate_log(const std::filesystem::path& folder) {
    const auto log = folder / "wrenbell.log";
    std::error_code ec;
    const auto size = std::filesystem::file_size(log, ec);
    if (ec || size <= log_rotate_bytes) return;
    std::filesystem::rename(log, folder / "wrenbell.log.old", ec);
}

Started start() {
    Started started;
    std::optional<platform::AppendFile> file;
    std::optional<std::error_code> not_opened;
    if (auto folder = config::config_dir()) {
        (void)platform::create_private_directories(*folder);
        rotate_log(*folder);
        const auto path = *folder / "wrenbell.log";
        if (auto opened = platform::AppendFile::open(path)) {
            file = std::move(*opened);
            started.log_file = path;
        } else {
            not_opened = opened.error();
        }
    }

    platform::crash::Handle crash_log = -1;
    if (file) {
        crash_log = file->native_handle();
        core::log::set_sinks({std::make_shared<FileSink>(RedactingFile(std::move(*file)))});
    } else {
        core::log::set_sinks({std::make_shared<StderrSink>(colour_wanted())});
    }

    const char* directives = std::getenv(filter_variable);
    auto filter = parse_level_filter(directives ? directives : "");
    core::log::set_levels(
        [filter = std::move(filter)](std::string_view target) { return filter.level_for(target); });

    install_panic_hook(crash_log);
    if (not_opened) {
        core::log::target("wrenbell")
            .warn("could not open wrenbell.log, logging to standard error: {}",
                  not_opened->message());
    }
    return started;
}

}  // namespace logging

namespace calendar {

std::string source_label_for_log(std::string_view key) {
    const auto colon = key.find(':');
    if (colon == std::string_view::npos) return "***";
    const auto kind = key.substr(0, colon);
    if (kind == "ics") return "ics:<redacted>";
    std::string storage;
    const auto label = logging::as_utf8(kind, storage);
    return std::string(label) + ":" + logging::mask_email(key.substr(colon + 1));
}

}  // namespace calendar
