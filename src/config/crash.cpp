/*
 * Writes crash reports along two paths: panic_hook for broken invariants and for exceptions that
 * reach on_terminate, and on_fatal_signal for fatal signals, which uses only fixed buffers and
 * platform::crash calls. install_panic_hook must run first. It fills Facts once through facts(),
 * copies the data folder into g_signal_folder and records the log handle, so the signal path never
 * needs to allocate. Both paths write through write_report and then keep only the newest reports
 * with prune_crash_reports. report_panic runs the observer from set_after_panic after panic_hook.
 */
#include "config/crash.hpp"

#include <atomic>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>

#include "build_settings.hpp"
#include "config/logging.hpp"
#include "config/paths.hpp"
#include "core/log.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/process_info.hpp"

namespace logging {
namespace {

namespace pc = platform::crash;

// Folders longer than kMaxFolderLength are not used, which leaves 512 bytes of a path buffer for
// "/.crash-{seconds}-{stem}-{thread}.tmp". The stem is under 128 bytes and each number is at most
// 20 digits, so report paths are never cut off.
constexpr std::size_t kPathCapacity = 4096;
constexpr std::size_t kMaxFolderLength = kPathCapacity - 512;
constexpr std::size_t kNameCapacity = 256;

// A text in a fixed buffer, cut off when full. Signal handlers build their texts with it.
template <std::size_t N>
class FixedText {
public:
    FixedText& operator<<(std::string_view text) {
        // One byte is always kept for the terminating NUL, and text past it is dropped. With N = 8
        // and len_ = 5, room is 2, so "abc" appends only "ab".
        const std::size_t room = N - 1 - len_;
        const std::size_t n = text.size() < room ? text.size() : room;
        std::memcpy(buf_ + len_, text.data(), n);
        len_ += n;
        buf_[len_] = '\0';
        return *this;
    }
    FixedText& operator<<(std::int64_t value) {
        char digits[24];
        std::size_t n = 0;
        const bool negative = value < 0;
        // Negating in unsigned arithmetic keeps INT64_MIN exact, since its magnitude does not fit
        // in int64. Digits fill the buffer from the end; 20 digits and a sign fit in 24. For -42
        // the loop writes '2' then '4', adds '-', and appends the view "-42".
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value)
                                           : static_cast<std::uint64_t>(value);
        do {
            digits[sizeof digits - 1 - n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[sizeof digits - 1 - n++] = '-';
        return *this << std::string_view(digits + sizeof digits - n, n);
    }
    const char* c_str() const { return buf_; }
    std::string_view view() const { return {buf_, len_}; }

private:
    char buf_[N] = {};
    std::size_t len_ = 0;
};

// What every report names, gathered once outside any signal handler.
struct Facts {
    char stem[128] = {};
    char version[64] = {};
    char os[128] = {};
    char default_thread[16] = {};
};

// Written only inside the call_once in facts().
Facts g_facts;
std::once_flag g_facts_once;
// The data folder as it was when the hook was installed, for reports from signal handlers.
char g_signal_folder[kPathCapacity] = {};
// -1 means no log. The signal handler reads it with an atomic load.
std::atomic<pc::Handle> g_signal_log{-1};
// Holds the id of the last thread that entered on_fatal_signal; 0 before any.
std::atomic<std::int64_t> g_signal_thread{0};

// Cuts text to cap - 1 bytes and always NUL-terminates; cap must be at least 1.
void copy_text(char* out, std::size_t cap, std::string_view text) {
    const std::size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

const Facts& facts() {
    std::call_once(g_facts_once, [] {
        std::string stem = "wrenbell";
        // Falls back to "wrenbell" when the executable path is unknown, or its stem is empty, too
        // long for the 128-byte field, or not valid UTF-8. This way the stem always fits whole
        // into report names.
        if (auto exe = platform::executable_path()) {
            auto candidate = exe->stem().string();
            if (!candidate.empty() && candidate.size() < sizeof g_facts.stem &&
                core::utf8::is_valid(candidate)) {
                stem = std::move(candidate);
            }
        }
        copy_text(g_facts.stem, sizeof g_facts.stem, stem);
        copy_text(g_facts.version, sizeof g_facts.version, build_settings::version);
        copy_text(g_facts.os, sizeof g_facts.os, platform::os_family() + " " + platform::cpu_arch());
        pc::default_thread_name(g_facts.default_thread, sizeof g_facts.default_thread);
    });
    return g_facts;
}

// "main" for the main thread and "<unnamed>" for any other thread that was never named.
std::string_view thread_label(char (&name)[16]) {
    const std::size_t len = pc::current_thread_name(name, sizeof name);
    const std::string_view own(name, len);
    if (own.empty() || own == std::string_view(facts().default_thread)) {
        return pc::on_main_thread() ? "main" : "<unnamed>";
    }
    return own;
}

// Writes the report to a temporary file and renames it into place, so that two crashes within
// the same second never leave a mixture of both. Async-signal-safe once facts() has run.
bool write_report(const char* folder, std::string_view description,
                  FixedText<kPathCapacity>& path) {
    // Reads g_facts directly instead of calling facts(), because call_once is not
    // async-signal-safe; every caller has run facts() before this.
    const Facts& f = g_facts;
    const std::int64_t seconds = pc::unix_seconds();
    path << folder << "/crash-" << seconds << "-" << f.stem << ".txt";
    FixedText<kPathCapacity> temporary;
    // The leading '.' and the ".tmp" ending keep is_crash_report_name from matching the temporary
    // file. The thread id keeps two threads crashing in the same second from sharing one temporary
    // file.
    temporary << folder << "/.crash-" << seconds << "-" << f.stem << "-" << pc::thread_id()
              << ".tmp";

    const pc::Handle file = pc::create_file(temporary.c_str());
    if (file < 0) return false;
    char name[16];
    FixedText<1024> header;
    header << "Wren Bell crash report\nprogram: " << f.stem << "\nversion: " << f.version
           << "\nos: " << f.os << "\nunix time: " << seconds << "\nthread: " << thread_label(name)
           << "\n\n";
    // The backtrace is written only after every earlier write succeeded. On any failure, or a
    // failed rename, the temporary file is removed and no report appears under `path`.
    bool ok = pc::write_all(file, header.view()) && pc::write_all(file, description) &&
              pc::write_all(file, "\n\nbacktrace:\n");
    if (ok) pc::write_backtrace(file);
    pc::close(file);
    if (!ok || !pc::rename_file(temporary.c_str(), path.c_str())) {
        pc::remove_file(temporary.c_str());
        return false;
    }
    return true;
}

// A log line written without the logging library, for signal handlers.
void write_signal_log_line(std::string_view first, std::string_view second) {
    const pc::Handle log = g_signal_log.load();
    if (log < 0) return;
    std::uint32_t nanos = 0;
    const std::int64_t seconds = pc::unix_seconds(&nanos);
    char stamp[log_stamp_length];
    write_log_stamp(stamp, seconds, nanos);
    FixedText<kPathCapacity + 256> line;
    line << std::string_view(stamp, log_stamp_length) << " "
         << level_label(spdlog::level::err) << " wrenbell::logging: " << first << second << "\n";
    pc::write_all(log, line.view());
}

void on_fatal_signal(int, const char* signal_name) {
    const std::int64_t self = pc::thread_id();
    // exchange records this thread. If the previous holder was this same thread, it faulted again
    // inside the handler, so it returns instead of recursing. A different thread's id does not
    // stop the report.
    if (g_signal_thread.exchange(self) == self) return;  // a fault inside this very handler
    FixedText<64> description;
    description << "fatal signal " << signal_name;
    write_signal_log_line("panic: ", description.view());
    // The log line above is still written when no folder was recorded at install or the folder
    // cannot be created.
    if (g_signal_folder[0] == '\0' || !pc::make_dirs(g_signal_folder)) return;
    FixedText<kPathCapacity> path;
    if (!write_report(g_signal_folder, description.view(), path)) return;
    prune_crash_reports(g_signal_folder);
    write_signal_log_line("crash report written to ", path.view());
}

std::atomic<AfterPanic> g_after_panic{nullptr};

void report_panic(const CrashInfo& info) {
    panic_hook(info);
    if (auto after = g_after_panic.load()) after(info);
}

// Rethrows the current exception only to read its message. Everything runs inside try, because
// nothing may escape a noreturn terminate handler, and the process ends through abort_quietly in
// every case.
[[noreturn]] void on_terminate() {
    try {
        std::string message = "terminate called without an active exception";
        if (auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& e) {
                message = std::string("uncaught exception: ") + e.what();
            } catch (...) {
                message = "uncaught exception of unknown type";
            }
        }
        report_panic(CrashInfo{std::nullopt, std::move(message)});
    } catch (...) {
    }
    pc::abort_quietly();
}

}  // namespace

std::string crash_description(const CrashInfo& info) {
    std::string out = "panicked at ";
    if (info.location) {
        out += info.location->file + ":" + std::to_string(info.location->line) + ":" +
               std::to_string(info.location->column);
    } else {
        out += "<unknown>";
    }
    if (info.message) out += ":\n" + *info.message;
    return out;
}

void panic_hook(const CrashInfo& info) {
    // A failure inside the hook must not start the hook again on the same thread.
    thread_local bool running = false;
    if (running) return;
    running = true;
    // Reset clears the flag on every way out, including the early returns and a caught exception.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{running};
    try {
        facts();
        // The log line and the report file both receive only the redacted text.
        const auto description = redact_text(crash_description(info));
        auto& log = core::log::target("wrenbell::logging");
        log.error("panic: {}", description);

        auto folder = config::config_dir();
        if (!folder) return;
        // The length check here means write_report's fixed path buffers never cut off the path.
        if (!platform::create_private_directories(*folder) ||
            folder->native().size() > kMaxFolderLength) {
            return;
        }
        FixedText<kPathCapacity> path;
        if (!write_report(folder->c_str(), description, path)) return;
        prune_crash_reports(folder->c_str());
        log.error("crash report written to {}", path.view());
    } catch (...) {
        // The hook reports none of its own failures.
    }
}

void set_after_panic(AfterPanic observer) { g_after_panic = observer; }

void install_panic_hook(platform::crash::Handle log_file) {
    facts();
    // Cleared first, so a later install whose folder is missing or too long leaves signals with no
    // report instead of a stale folder.
    g_signal_folder[0] = '\0';
    if (auto folder = config::config_dir(); folder && folder->native().size() <= kMaxFolderLength) {
        copy_text(g_signal_folder, sizeof g_signal_folder, folder->native());
    }
    // Without a log file, a fatal signal's two lines go to standard error.
    g_signal_log = log_file >= 0 ? log_file : pc::standard_error();
    pc::prepare();
    std::set_terminate(on_terminate);
    // The handlers are installed last, so a signal that arrives at once already finds the facts,
    // folder and log in place.
    pc::install_fatal_signal_handler(on_fatal_signal);
}

// Takes the same reporting path as on_terminate and never returns.
void invariant_failed(std::string_view message, std::source_location where) {
    try {
        report_panic(CrashInfo{CrashLocation{where.file_name(), where.line(), where.column()},
                               std::string(message)});
    } catch (...) {
    }
    pc::abort_quietly();
}

bool is_crash_report_name(std::string_view name) {
    return name.starts_with("crash-") && name.ends_with(".txt") && core::utf8::is_valid(name);
}

bool next_crash_report(platform::crash::DirListing& listing, std::string_view& name) {
    std::string_view entry;
    while (listing.next(entry)) {
        if (is_crash_report_name(entry)) {
            name = entry;
            return true;
        }
    }
    return false;
}

void prune_crash_reports(const char* folder, std::size_t keep) {
    // Sorting would need memory; instead each pass finds the next smallest name above the one
    // deleted last. There are rarely more than keep + 1 reports, so this stays cheap.
    pc::DirListing listing(folder);
    if (!listing.ok()) return;
    std::size_t count = 0;
    std::string_view name;
    while (next_crash_report(listing, name)) ++count;
    // With 7 reports and keep = 5, two passes follow. The first deletes the smallest name, and the
    // second deletes the smallest name above it.
    if (count <= keep) return;

    char last[kNameCapacity] = {};
    bool have_last = false;
    for (std::size_t deleted = 0; deleted < count - keep; ++deleted) {
        listing.rewind();
        char smallest[kNameCapacity] = {};
        bool found = false;
        while (next_crash_report(listing, name)) {
            // Names of 256 bytes or more are skipped and so are never deleted.
            if (name.size() >= kNameCapacity) continue;
            if (have_last && name <= std::string_view(last)) continue;
            if (!found || name < std::string_view(smallest)) {
                copy_text(smallest, sizeof smallest, name);
                found = true;
            }
        }
        // Stops early when only skipped names remain.
        if (!found) return;
        FixedText<kPathCapacity + kNameCapacity> path;
        path << folder << "/" << smallest;
        pc::remove_file(path.c_str());
        copy_text(last, sizeof last, smallest);
        have_last = true;
    }
}

}  // namespace logging
