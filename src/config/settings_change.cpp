/*
 * Merges one Change into config.toml as it stands on disk and writes it back only if the file's
 * stamp is unchanged. save_change takes the writers' lock, or warns and goes on without it, then
 * loops. Each round stamps the file, reads and parses it, reserializes it as a baseline, applies
 * the change, compares the texts, stamps again and replaces the file only while the stamp matches.
 * apply_change copies listed keys through member pointers, merges decimals and the account
 * selections, then hands the one source edit to apply_source_edit, which finds entries by key and
 * ordinal. A file replaced mid-round restarts the loop, at most max_attempts times.
 */
#include "config/settings_change.hpp"

#include <type_traits>

#include "config/paths.hpp"
#include "core/log.hpp"
#include "platform/lock.hpp"

namespace config {
namespace {

using calendar::CalendarError;

spdlog::logger& log() { return core::log::target("wrenbell::config"); }

bool has_key(const std::vector<ConfiguredCalendarSource>& sources, const SourceKey& key) {
    // Ordinal 0 finds the first entry with the key, so this asks whether any entry has it.
    return find_source(sources, SourceRef{key, 0}).has_value();
}

void apply_source_edit(const SourceEdit& edit, Config& config) {
    auto& sources = config.calendar_sources;
    std::visit(
        [&](const auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, SourceEdit::Add>) {
                // With unless_listed, repeating the same add appends nothing after the first.
                if (e.unless_listed && has_key(sources, e.entry.source_key())) return;
                sources.push_back(e.entry);
            } else if constexpr (std::is_same_v<E, SourceEdit::Move>) {
                const auto from = find_source(sources, e.entry);
                const auto to = find_source(sources, e.to);
                // A missing entry or target, or a move onto itself, leaves the list unchanged.
                if (!from || !to || *from == *to) return;
                // Out, then in at the target's index: after the target when moving down (it
                // moved up by one), before it when moving up.
                auto moved = std::move(sources[*from]);
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(*from));
                // to was found before the erase and is used unchanged: e.g. in [A,B,C,D], moving
                // index 1 to 3 erases B to give [A,C,D], then inserts at 3, giving [A,C,D,B];
                // moving 3 to 1 gives [A,D,B,C].
                sources.insert(sources.begin() + static_cast<std::ptrdiff_t>(*to),
                               std::move(moved));
            } else {
                const auto index = find_source(sources, e.entry);
                if (!index) return;
                auto& source = sources[*index];
                if constexpr (std::is_same_v<E, SourceEdit::Remove>) {
                    // The key and the account flag are copied before the erase invalidates source.
                    const auto key = source.source_key();
                    const bool account = source.account() != nullptr;
                    sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(*index));
                    // Another entry of the same account still uses its choice.
                    if (account && !has_key(sources, key)) config.calendar_selection.erase(key);
                } else if constexpr (std::is_same_v<E, SourceEdit::SetEnabled>) {
                    // Compiles only if every alternative of the source variant has an enabled
                    // member.
                    std::visit([&](auto& s) { s.enabled = e.enabled; }, source.source);
                } else {
                    // Fails to compile if SourceEdit gains an alternative not handled above.
                    static_assert(std::is_same_v<E, SourceEdit::ReplacePath>);
                    // Only .ics entries take a new path; other kinds are left as they are.
                    if (auto* ics = std::get_if<IcsSource>(&source.source)) {
                        ics->path_or_url = e.path_or_url;
                    }
                }
            }
        },
        edit.what);
}

// The flag separates a file that could not be read or parsed (true) from a failure on the writing
// side (false).
SaveFailure unreadable(CalendarError error) { return SaveFailure{true, std::move(error)}; }
SaveFailure not_written(CalendarError error) { return SaveFailure{false, std::move(error)}; }

// Each attempt reads afresh after another program replaced the file mid-save; a program that
// rewrote the file that often would have to do so every few milliseconds.
constexpr int max_attempts = 50;

}  // namespace

SourceRef SourceRef::at(const std::vector<ConfiguredCalendarSource>& sources, std::size_t index) {
    // at throws std::out_of_range past the end; the ordinal counts earlier entries with the same
    // key, e.g. keys [a,b,a,a] at index 3 give {a,2}.
    SourceRef ref{sources.at(index).source_key(), 0};
    for (std::size_t i = 0; i < index; ++i) {
        if (sources[i].source_key() == ref.key) ++ref.ordinal;
    }
    return ref;
}

std::optional<std::size_t> find_source(const std::vector<ConfiguredCalendarSource>& sources,
                                       const SourceRef& entry) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].source_key() != entry.key) continue;
        // seen counts the matches before this one; e.g. {a,2} over keys [a,b,a,a] returns index 3.
        if (seen++ == entry.ordinal) return i;
    }
    return std::nullopt;
}

void apply_change(const Change& change, ConfigFile& file) {
    for (const auto& key : change.keys) {
        for_each_setting([&](std::string_view name, auto member) {
            // The two list-valued settings are skipped even when named in keys, so they change
            // only through selection and source.
            if (name != key || name == "calendar_sources" || name == "calendar_selection") return;
            // Copies only the named member of values into the file's config; every other setting
            // keeps the file's value.
            file.config.*member = change.values.*member;
        });
    }
    // Merged key by key: decimals not named in the change keep the file's value.
    for (const auto& [key, number] : change.decimals) file.decimals[key] = number;
    for (const auto& [key, ids] : change.selection) {
        // An empty optional removes the account's choice; a present one, even an empty list,
        // replaces it.
        if (ids) {
            file.config.calendar_selection[key] = *ids;
        } else {
            file.config.calendar_selection.erase(key);
        }
    }
    // Applied last, so a Remove can drop a selection that the selection map has just set for the
    // same key.
    if (change.source) apply_source_edit(*change.source, file.config);
}

core::Result<Saved, SaveFailure> save_change(const Change& change, const SaveOptions& options) {
    auto path = config_path();
    if (!path) return core::fail(not_written(path.error()));
    const auto folder = path->parent_path();
    if (auto made = platform::create_private_directories(folder); !made) {
        return core::fail(not_written(CalendarError::io(made.error())));
    }

    // Our writers take turns; the lock is only ever held for one read and one write.
    auto lock = platform::lock_file_waiting(folder / settings_lock_name, options.lock_patience);
    if (!lock) {
        log().warn("saving config.toml without the writers' lock: {}", lock.error().code.message());
    }

    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        // This stamp is compared after the read, again before the write, and by
        // replace_file_if_unchanged.
        const auto stamp = platform::file_stamp(*path);
        ConfigFile file;
        std::optional<std::string> before;  // the text of the file as read, in our layout
        auto bytes = platform::read_regular_file(*path, settings_file_limit);
        if (bytes) {
            // Retries instead of parsing text that may be newer than the stamp taken.
            if (platform::file_stamp(*path) != stamp) continue;  // replaced while we read it
            auto read = read_config_text(*bytes);
            // A file that does not parse is never overwritten: the save fails as unreadable.
            if (!read) return core::fail(unreadable(std::move(read.error())));
            file = std::move(*read);
            auto text = serialize_config(file.config, file.decimals);
            // before is the read file in this program's own serialization, so a no-op change
            // compares equal however the file on disk is laid out. When that serialization fails,
            // before stays empty and a write follows.
            if (text) before = std::move(*text);
        } else if (bytes.error() != std::errc::no_such_file_or_directory) {
            return core::fail(unreadable(CalendarError::io(bytes.error())));
        }

        apply_change(change, file);
        auto text = serialize_config(file.config, file.decimals);
        if (!text) {
            return core::fail(
                not_written(CalendarError::config("could not serialize config: " + text.error())));
        }
        // A change that changes nothing leaves the file alone, hand-made layout and all.
        if (before == *text && !options.always_write) return Saved{std::move(file), stamp, false};

        if (options.before_write) options.before_write();
        // Moved meanwhile: no need to write it out to find that out.
        if (platform::file_stamp(*path) != stamp) continue;
        auto written =
            platform::replace_file_if_unchanged(*path, *text, stamp, platform::private_file_mode);
        if (written) {
            log().info("saved config to {}", path->string());
            return Saved{std::move(file), *written, true};
        }
        // Only file_changed leads to another attempt; any other write error ends the save.
        if (written.error() != platform::file_changed()) {
            return core::fail(not_written(CalendarError::io(written.error())));
        }
    }
    // After max_attempts rounds in which the file kept changing, the save gives up with the same
    // file_changed error.
    return core::fail(not_written(CalendarError::io(platform::file_changed())));
}

}  // namespace config
