// The list of connected calendars in the Calendars card: one framed row per source with its drag
// handle, badge or logo, names and status, switch and buttons; the calendar choice of Google and
// Microsoft accounts; reordering by drag and by the arrow keys; the add buttons, the notice line
// and the footer. The list changes nothing itself: it reports at most one action and the add or
// sign-in requests of the frame, which the section carries out after the card.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "config/config.hpp"
#include "config/source_status.hpp"
#include "core/clock.hpp"
#include "settings/calendar_lists.hpp"
#include "settings/kit.hpp"
#include "settings/source_problems.hpp"
#include "settings/tray_program.hpp"

namespace wrenbell_settings {

// The one change the list asks for in a frame. Indexes are positions in `calendar_sources`.
struct SourceListAction {
    struct Move {
        std::size_t from = 0;
        std::size_t to = 0;  // the place in the list without the moved entry
        friend bool operator==(const Move&, const Move&) = default;
    };
    struct Remove {
        std::size_t index = 0;
        friend bool operator==(const Remove&, const Remove&) = default;
    };
    struct ReplaceIcsPath {
        std::size_t index = 0;
        std::string path;
        friend bool operator==(const ReplaceIcsPath&, const ReplaceIcsPath&) = default;
    };
    struct SetEnabled {
        std::size_t index = 0;
        bool enabled = true;
        friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
    };
    struct ToggleCalendarChoice {
        std::size_t index = 0;
        friend bool operator==(const ToggleCalendarChoice&, const ToggleCalendarChoice&) = default;
    };
    struct SetSelection {
        std::size_t index = 0;
        std::optional<std::vector<std::string>> ids;  // nothing: the provider's own choice
        friend bool operator==(const SetSelection&, const SetSelection&) = default;
    };
    std::variant<Move, Remove, ReplaceIcsPath, SetEnabled, ToggleCalendarChoice, SetSelection> what;
    friend bool operator==(const SourceListAction&, const SourceListAction&) = default;
};

// What the rows and add buttons asked for in a frame besides the action.
struct SourceListRequests {
    std::optional<std::string> apple_signin;     // open the Apple form with this Apple ID
    std::optional<std::string> signin_provider;  // "google", "microsoft" or "zoho"
    bool ics_add = false;                        // "Add .ics file..."
    bool ics_link = false;                       // "Add .ics link..."
    // "Sign in again" on an account whose provider this program cannot sign in to: its key.
    std::optional<config::SourceKey> unknown_provider;
    bool start_tray = false;  // "Start Wren Bell" in the note above the rows
};

// The pointer's drag of a row handle in this frame.
struct DragState {
    std::optional<std::size_t> grabbed;   // being dragged
    std::optional<std::size_t> released;  // the drag ended
};

struct SourceListInputs {
    const Palette& palette;
    bool dark = true;
    const config::Config& config;
    const source_status::StatusMap& statuses;
    const std::map<config::SourceKey, CalendarListState>& calendar_lists;
    core::SystemTime now;
    // A message for one row (the key), shown under its texts.
    const std::optional<std::pair<config::SourceKey, std::string>>* row_message = nullptr;
    std::optional<SourceListAction>& action;
    SourceListRequests& requests;
    // While no tray program runs: the note above the rows that the calendars are not checked.
    const TrayNoteState* tray_stopped = nullptr;
};

// What one row is built from.
struct SourceRowState {
    config::SourceKey key;
    std::size_t index = 0;
    const config::ConfiguredCalendarSource* source = nullptr;
    std::optional<source_status::ShownProblem> problem;
    bool enabled = true;
};

// The note above the rows while no tray program runs.
inline constexpr const char* calendars_unchecked_text =
    "Calendars are checked only while Wren Bell is running.";

void calendar_source_list(SourceListInputs& in);
void calendar_source_row(SourceListInputs& in, const SourceRowState& row, DragState& drag);

// Where a row dropped at pointer height `y` lands: the number of the other rows whose middle lies
// above it. `rows` are the rows' top and bottom edges in list order.
std::size_t drop_target(const std::vector<std::pair<float, float>>& rows, std::size_t grabbed,
                        float y);

// A button that is only its text (12.5 points, underlined under the hand); true when clicked.
bool link_button(const char* id, std::string_view label, ImU32 colour);

// Opens the desktop's file dialog for an .ics file: the chosen path as text (bytes that are not
// UTF-8 replaced), or nothing when it was cancelled.
std::optional<std::string> ask_for_ics_file();

// People share pictures of this window, and a calendar link often carries what reads the calendar:
// a password in its user information, a token in its query or its path. The window names a link
// only in these two forms; the file keeps the link as it is.
//
// A text is a link when config::ics_link reads it as one (webcal:// and capitals included), and
// is then named as the link it is fetched from.
//
// Line 1 of an .ics row: the last part of a file path ("team.ics" of "/cal/team.ics"), or of a
// link's path when that reads as a file name ("team.ics" of
// "https://host/cal/team.ics/?token=x#day"); never a link's user information, query or fragment.
// A file path without such a part shows whole; a link without one shows its host.
std::string ics_display_name(std::string_view path_or_url);

// Line 2 of an .ics row: a file path as it is, a link by its scheme and host alone
// ("https://host:8443"); "…" stands for a host that could not be told from a password.
std::string ics_location_text(std::string_view path_or_url);

// The badge's letters: ".ics", or the provider's first character in capitals ("?" for none).
std::string badge_text(const config::ConfiguredCalendarSource& source);

// Line 2 of an account row: the provider with its first letter in capitals.
std::string provider_title(std::string_view provider);

}  // namespace wrenbell_settings
