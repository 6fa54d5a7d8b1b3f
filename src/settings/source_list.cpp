/*
 * Draws the list of calendar sources on the Calendars page. Each source is a framed row with a
 * drag handle, a badge, one to three lines of text, a Remove link, an on/off switch, and a "Sign
 * in again" or "Change file..." button when needed. Google and Microsoft rows also get a calendar
 * checklist. Rows never edit the configuration themselves. They report one `SourceListAction` into
 * `in.action`, where the last one reported in a frame wins, or they set flags in `in.requests` for
 * the caller. Dragging works in two stages: each handle writes to a `DragState` that is new every
 * frame, and after all rows are drawn their vertical spans decide where the insertion line goes
 * and which move is reported. The file also builds the names shown for .ics paths and links, and
 * it keeps password-bearing parts out of them.
 */
#include "settings/source_list.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <imgui_internal.h>

#include <algorithm>
#include <unordered_map>

#include "config/logging.hpp"
#include "config/sources.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "platform/file_dialog.hpp"
#include "settings/brand.hpp"
#include "settings/calendars.hpp"

namespace wrenbell_settings {
namespace {

// The size of the handle's hit area; it is also part of the offset of the text column.
constexpr float handle_width = 16.0f;
constexpr float handle_height = 26.0f;
// The badge is a square of this size, and the row is never shorter than it.
constexpr float badge_side = 36.0f;
constexpr float row_line = 38.0f;  // the height of the row's buttons

// Puts the action in the slot; a later one in the same frame replaces it.
[[gnu::noinline]] void report(std::optional<SourceListAction>& slot, SourceListAction action) {
    slot.reset();
    slot.emplace(std::move(action));
}

// A gap of `points` between two rows of items.
void gap(float points) { add_space(points - ImGui::GetStyle().ItemSpacing.y); }

// The end of the UTF-8 character that starts at `at`.
std::size_t next_char(std::string_view s, std::size_t at) {
    // Skips the UTF-8 continuation bytes (10xxxxxx). For "é" (C3 A9) at 0: the index steps to 1,
    // and A9 & C0 == 80 moves it to 2. `at` must be below `s.size()`, and the result never goes
    // past it.
    ++at;
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    return at;
}

// The text cut to `width` with "…", and whether it was cut.
std::pair<std::string, bool> fit_line(std::string_view s, float size, bool strong, float width) {
    // Text that already fits is returned unchanged and not marked as cut.
    if (text_size(s, size, strong).x <= width) return {std::string(s), false};
    std::size_t keep = 0;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t next = next_char(s, at);
        // Each step adds one whole character and measures the prefix together with "…". The last
        // prefix that fits is kept, which can be empty, leaving just "…".
        if (text_size(std::string(s.substr(0, next)) + "\u2026", size, strong).x > width) break;
        keep = at = next;
    }
    return {std::string(s.substr(0, keep)) + "\u2026", true};
}

// One line cut to `width`; the whole text shows on hover when it was cut.
void one_line(std::string_view s, float size, ImU32 colour, bool strong, float width) {
    auto [shown, cut] = fit_line(s, size, strong, width);
    text_line(shown, size, colour, strong);
    // The tooltip appears only when the text was cut, and shows the full text.
    if (cut && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", std::string(s).c_str());
}

float text_column_height(const SourceRowState& row, float width) {
    const float gap_y = ImGui::GetStyle().ItemSpacing.y;
    // Follows the row's layout: a bold 14-point title and a 12-point line under it. With a
    // problem, the problem title is added in between, wrapped at `width`, so the row can be
    // centred before it is drawn.
    float h = text_size("Ag", 14.0f, true).y;
    if (!row.problem) return h + gap_y + text_size("Ag", 12.0f).y;
    ImFont* f = font(12.0f, true);
    h += gap_y + f->CalcTextSizeA(f->FontSize, FLT_MAX, width, row.problem->title.c_str()).y;
    return h + gap_y + text_size("Ag", 12.0f).y;
}

void draw_handle(const SourceListInputs& in, const SourceRowState& row, DragState& drag) {
    const auto& p = in.palette;
    ImGui::InvisibleButton("##handle", ImVec2(handle_width, handle_height));
    note_item(fmt::format("handle-{}", row.index));
    const bool hovered = ImGui::IsItemHovered();
    const bool held = ImGui::IsItemActive();
    const bool focused = ImGui::IsItemFocused();
    // `grabbed` is set only while the handle is held, because `DragState` starts empty every
    // frame.
    if (held) {
        drag.grabbed = row.index;
        ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeAll);
    } else if (hovered) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    // Letting go of the handle is what reports the move, in `calendar_source_list` once all rows
    // are drawn.
    if (ImGui::IsItemDeactivated()) drag.released = row.index;
    const ImVec2 min = ImGui::GetItemRectMin();
    const ImVec2 max = ImGui::GetItemRectMax();
    const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
    const ImU32 dots = (hovered || held || focused) ? p.heading_text : p.muted_text;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    // Two columns of three dots, 6 points apart.
    for (float dx : {-3.0f, 3.0f}) {
        for (float dy : {-6.0f, 0.0f, 6.0f})
            dl->AddCircleFilled(ImVec2(c.x + dx, c.y + dy), 1.6f, dots, 8);
    }
    if (!focused) return;
    dl->AddRect(ImVec2(min.x - 2, min.y - 2), ImVec2(max.x + 2, max.y + 2), p.heading_text, 4.0f, 0,
                1.5f);
    // The arrow keys move the row, not the keyboard focus.
    const std::size_t count = in.config.calendar_sources.size();
    // Arrow keys with any modifier held are left to ImGui.
    const bool plain = !ImGui::GetIO().KeyCtrl && !ImGui::GetIO().KeyShift &&
                       !ImGui::GetIO().KeyAlt && !ImGui::GetIO().KeySuper;
    if (!plain) return;
    const bool up = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_UpArrow));
    // When both arrows are pressed in one frame, up wins.
    const bool down = !up && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_DownArrow));
    if (!up && !down) return;
    // Cancels the navigation move that ImGui is scoring this frame, so the focus stays on this
    // handle.
    if (ImGui::GetCurrentContext()->NavMoveScoringItems) ImGui::NavMoveRequestCancel();
    // The top row does not move up and the bottom row does not move down; such key presses report
    // nothing.
    if (up && row.index > 0) {
        report(in.action, SourceListAction{SourceListAction::Move{row.index, row.index - 1}});
    } else if (down && row.index + 1 < count) {
        report(in.action, SourceListAction{SourceListAction::Move{row.index, row.index + 1}});
    }
}

void draw_badge(const SourceListInputs& in, const config::ConfiguredCalendarSource& source) {
    const auto& p = in.palette;
    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max(min.x + badge_side, min.y + badge_side);
    // The `Dummy` reserves the badge's space in the layout, and the badge is drawn into it by
    // hand.
    ImGui::Dummy(ImVec2(badge_side, badge_side));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(min, max, p.selected_fill, 11.0f);
    const auto* account = source.account();
    // Only this provider, compared in lowercase, gets a logo, and only when `provider_logo`
    // returns one. Otherwise the letters below are drawn.
    if (account && core::unicode::to_lower(account->provider) == "zoho") {
        if (auto logo = brand::provider_logo(in.dark)) {
            // The light logo sits on the badge; the dark one is a square of its own.
            const float inset = in.dark ? 0.0f : badge_side * 0.16f;
            dl->AddImageRounded(logo->texture, ImVec2(min.x + inset, min.y + inset),
                                ImVec2(max.x - inset, max.y - inset), ImVec2(0, 0), ImVec2(1, 1),
                                IM_COL32_WHITE, 6.0f);
            return;
        }
    }
    const std::string letters = badge_text(source);
    const ImVec2 size = text_size(letters, 14.0f);
    dl->AddText(font(14.0f), 14.0f,
                ImVec2(min.x + (badge_side - size.x) / 2, min.y + (badge_side - size.y) / 2),
                p.selected_text, letters.c_str());
}

}  // namespace

bool link_button(const char* id, std::string_view label, ImU32 colour) {
    const ImVec2 size = text_size(label, 12.5f);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // An invisible button the size of the text, with the text drawn on top; it is underlined while
    // hovered.
    const bool clicked = ImGui::InvisibleButton(id, size);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddText(font(12.5f), 12.5f, at, colour, label.data(), label.data() + label.size());
    if (ImGui::IsItemHovered()) {
        ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        dl->AddLine(ImVec2(at.x, at.y + size.y), ImVec2(at.x + size.x, at.y + size.y), colour);
    }
    return clicked;
}

std::optional<std::string> ask_for_ics_file() {
    platform::FileDialogRequest request;
    request.filters.push_back({"iCalendar", {"ics"}});
    auto path = platform::choose_file_to_open(request);
    // A cancelled dialog gives nothing. The chosen path is turned into text through
    // `core::utf8::lossy`.
    if (!path) return std::nullopt;
    return core::utf8::lossy(path->native());
}

namespace {

// Whether the last part of a link's path reads as a file name, a name with a short extension
// ("team.ics"). A public calendar's address often ends in the token that reads it instead.
bool reads_as_file_name(std::string_view part) {
    const auto dot = part.rfind('.');
    // No dot, or a dot only at the start (".ics"), does not read as a file name.
    if (dot == std::string_view::npos || dot == 0) return false;
    const auto extension = part.substr(dot + 1);
    // The extension must be 1 to 4 ASCII letters or digits with at least one letter. "team.ics"
    // passes, while "report.123" (no letter) and "a.abcde" (five characters) do not.
    return !extension.empty() && extension.size() <= 4 &&
           std::ranges::all_of(extension, [](char c) { return g_ascii_isalnum(c); }) &&
           std::ranges::any_of(extension, [](char c) { return g_ascii_isalpha(c); });
}

// The link a text is named as: the one it is fetched from, or, for an address of another
// scheme that carries a password (read as a file path, which it cannot be), the text itself.
std::optional<std::string> shown_link(std::string_view path_or_url) {
    if (auto link = config::ics_link(path_or_url)) return link;
    // Anything else gives nothing and is treated as a plain file path.
    if (logging::is_redacted_address(path_or_url)) return std::string(path_or_url);
    return std::nullopt;
}

std::string_view last_path_part(std::string_view path) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ics_display_name(std::string_view path_or_url) {
    const auto link_text = shown_link(path_or_url);
    if (!link_text) {
        const auto last = last_path_part(path_or_url);
        // An empty last part or ".." would name nothing useful, so the whole path is shown.
        if (last.empty() || last == "..") return std::string(path_or_url);
        return std::string(last);
    }
    const auto link = logging::address_parts(*link_text);
    // The part of a link whose host was not read could be the end of a password.
    if (!link || !link->host) return ics_location_text(path_or_url);
    const auto last = last_path_part(link->path);
    // A link ending in "/cal/team.ics" is named "team.ics"; one that ends in a token with no
    // extension is named by its host.
    return std::string(reads_as_file_name(last) ? last : *link->host);
}

std::string ics_location_text(std::string_view path_or_url) {
    const auto link_text = shown_link(path_or_url);
    // A file path is shown whole.
    if (!link_text) return std::string(path_or_url);
    const auto link = logging::address_parts(*link_text);
    if (!link) return "\u2026";  // a link always has its parts; nothing of it is named otherwise
    // Only the scheme and host are shown, never the path or query; a missing host is shown as "…".
    return fmt::format("{}://{}", link->scheme, link->host.value_or("\u2026"));
}

std::string badge_text(const config::ConfiguredCalendarSource& source) {
    const auto* account = source.account();
    // A source without an account is an .ics source, and its badge reads ".ics".
    if (!account) return ".ics";
    if (account->provider.empty()) return "?";
    // The first UTF-8 character of the provider, with a single ASCII lowercase letter upper-cased:
    // "google" gives "G", and a multi-byte first character is kept as it is.
    std::string first = account->provider.substr(0, next_char(account->provider, 0));
    if (first.size() == 1 && first[0] >= 'a' && first[0] <= 'z')
        first[0] = static_cast<char>(first[0] - 'a' + 'A');
    return first;
}

std::string provider_title(std::string_view provider) {
    std::string out(provider);
    // Only an ASCII lowercase first byte is capitalised ("microsoft" gives "Microsoft"); the rest
    // is kept.
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z')
        out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

std::size_t drop_target(const std::vector<std::pair<float, float>>& rows, std::size_t grabbed,
                        float y) {
    std::size_t t = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Counts the other rows whose midpoint lies above `y`, which is the index the grabbed row
        // would take among them. For midpoints 20, 60 and 100, with row 0 grabbed and y = 80, only
        // row 1 counts, so t = 1.
        if (i != grabbed && (rows[i].first + rows[i].second) / 2 < y) ++t;
    }
    return t;
}

void calendar_source_row(SourceListInputs& in, const SourceRowState& row, DragState& drag) {
    const auto& p = in.palette;
    const auto& source = *row.source;
    const auto* account = source.account();
    const bool sign_in = row.problem && row.problem->needs_sign_in;
    const float spacing = ImGui::GetStyle().ItemSpacing.x;

    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float avail = ImGui::GetContentRegionAvail().x;
    // Room kept on the right for the controls: an .ics row has "Change file...", a row needing
    // sign-in has "Sign in again", and other rows have only the switch and Remove.
    const float reserve = !account ? 260.0f : (sign_in ? 240.0f : 130.0f);
    const float column_x = start.x + handle_width + spacing + badge_side + spacing + 4.0f;
    // The text column never gets narrower than 80 points, even when the controls then overlap it.
    const float column_width = std::max(80.0f, start.x + avail - column_x - reserve);
    const float column_height = text_column_height(row, column_width);
    const float height = std::max({badge_side, column_height, row_line});
    // Places an item of height `h` in the vertical middle of the row at screen x.
    auto centred = [&](float x, float h) {
        ImGui::SetCursorScreenPos(ImVec2(x, start.y + (height - h) / 2));
    };

    centred(start.x, handle_height);
    draw_handle(in, row, drag);
    centred(start.x + handle_width + spacing, badge_side);
    draw_badge(in, source);

    // The texts.
    centred(column_x, column_height);
    ImGui::BeginGroup();
    // The wrap position is given relative to the window, so the window's screen x is subtracted.
    ImGui::PushTextWrapPos(column_x + column_width - ImGui::GetWindowPos().x);
    if (account) {
        one_line(account->email, 14.0f, p.heading_text, true, column_width);
    } else {
        one_line(ics_display_name(source.ics()->path_or_url), 14.0f, p.heading_text, true,
                 column_width);
    }
    if (!row.problem) {
        one_line(account ? provider_title(account->provider)
                         : ics_location_text(source.ics()->path_or_url),
                 12.0f, p.secondary_text, false, column_width);
    } else {
        // The problem title wraps instead of being cut, which matches its wrapped height in
        // `text_column_height`.
        text(row.problem->title, 12.0f, p.warning, true);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", row.problem->raw_error.c_str());
        note_item(fmt::format("problem-{}", row.index));
        one_line(row.problem->status_line, 12.0f, p.secondary_text, false, column_width);
        note_item(row.problem->status_line);
    }
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();

    // The controls, from the right edge leftwards.
    float right = start.x + avail;
    const float remove_width = text_size("Remove", 12.5f).x;
    right -= remove_width;
    centred(right, text_size("Remove", 12.5f).y);
    if (link_button("##remove", "Remove", p.secondary_text)) {
        report(in.action, SourceListAction{SourceListAction::Remove{row.index}});
    }
    note_item(fmt::format("remove-{}", row.index));
    // The switch gets a slot 42 points wide and is centred as 24 points high.
    right -= spacing + 42.0f;
    centred(right, 24.0f);
    const std::string switch_id = fmt::format("enabled-{}", row.index);
    if (toggle_switch(switch_id.c_str(), p.muted_text, p.accent, row.enabled)) {
        // Reports the opposite of the current state; the configuration changes only when the
        // caller applies it.
        report(in.action, SourceListAction{SourceListAction::SetEnabled{row.index, !row.enabled}});
    }
    if (account && sign_in) {
        right -= spacing + button_width("Sign in again");
        centred(right, row_line);
        if (plain_button(p.heading_text, "Sign in again")) {
            const std::string& provider = account->provider;
            // These names are compared exactly, unlike the lowercase check for the badge logo.
            if (provider == "zoho" || provider == "google" || provider == "microsoft") {
                in.requests.signin_provider = provider;
            } else if (provider == "apple") {
                const std::string_view key = row.key;
                // Apple is asked for by the row key without its "apple:" prefix, or by an empty
                // string when the key lacks that prefix.
                in.requests.apple_signin =
                    key.starts_with("apple:") ? std::string(key.substr(6)) : std::string();
            } else {
                // Any other provider is passed on by its row key.
                in.requests.unknown_provider = row.key;
            }
        }
        note_item(fmt::format("sign-in-again-{}", row.index));
    }
    if (!account) {
        right -= spacing + button_width("Change file...");
        centred(right, row_line);
        if (plain_button(p.heading_text, "Change file...")) {
            // The dialog runs during the frame; cancelling it reports nothing.
            if (auto path = ask_for_ics_file()) {
                report(in.action,
                       SourceListAction{SourceListAction::ReplaceIcsPath{row.index, *path}});
            }
        }
        note_item(fmt::format("change-file-{}", row.index));
    }
    ImGui::SetCursorScreenPos(start);
    // Back at the row's top left, a dummy the full size of the row moves the layout below the row,
    // whatever the positioned items left behind.
    ImGui::Dummy(ImVec2(avail, height));
    // `row_message` points to an optional pair of a row key and a message. It is shown only under
    // the row with that key, in line with the text column.
    if (in.row_message && *in.row_message && (*in.row_message)->first == row.key) {
        ImGui::SetCursorScreenPos(ImVec2(column_x, ImGui::GetCursorScreenPos().y));
        ImGui::PushTextWrapPos(start.x + avail - ImGui::GetWindowPos().x);
        text((*in.row_message)->second, 12.0f, p.warning);
        ImGui::PopTextWrapPos();
    }
}

namespace {

// The calendar choice under a Google or Microsoft account.
void calendar_choice_area(SourceListInputs& in, const SourceRowState& row) {
    const auto& p = in.palette;
    const auto it = in.calendar_lists.find(row.key);
    // A row with no list state yet counts as closed.
    const CalendarListState* state = it == in.calendar_lists.end() ? nullptr : &it->second;
    const bool open = state && state->expanded;
    gap(6.0f);
    if (link_button("##choose", open ? "Hide calendars" : "Choose calendars...",
                    p.secondary_text)) {
        report(in.action, SourceListAction{SourceListAction::ToggleCalendarChoice{row.index}});
    }
    note_item(fmt::format("choose-calendars-{}", row.index));
    if (!open) return;
    // Idle and Loading both read as still loading.
    if (std::holds_alternative<CalendarListState::Idle>(state->load) ||
        std::holds_alternative<CalendarListState::Loading>(state->load)) {
        text("Loading calendars...", 12.0f, p.muted_text);
    } else if (const auto* failed = std::get_if<CalendarListState::Failed>(&state->load)) {
        text(failed->message, 12.0f, p.warning);
    } else if (const auto* loaded = std::get_if<CalendarListState::Loaded>(&state->load)) {
        const auto sel = in.config.calendar_selection.find(row.key);
        // Null means no explicit selection is stored for this account, and `count_checked` then
        // works from the calendar list alone.
        const std::vector<std::string>* selection =
            sel == in.config.calendar_selection.end() ? nullptr : &sel->second;
        const std::size_t n = calendar_choice::count_checked(loaded->calendars, selection);
        gap(4.0f);
        calendar_checklist(loaded->calendars, selection ? std::optional(*selection) : std::nullopt,
                           n >= MAX_CHECKED_CALENDARS, p, in.action, row.index);
        gap(4.0f);
        text(fmt::format("{} of up to {} calendars are checked. Events on unchecked calendars "
                         "won't remind you.",
                         n, MAX_CHECKED_CALENDARS),
             12.0f, p.muted_text);
        // The reset button shows only while an explicit selection is stored; it reports a
        // selection of nothing, which drops it.
        if (selection) {
            const auto* account = row.source->account();
            const char* reset = account->provider == "microsoft" ? "Use the default calendar only"
                                                                 : "Use Google's selection";
            if (plain_button(p.heading_text, reset)) {
                report(in.action,
                       SourceListAction{SourceListAction::SetSelection{row.index, std::nullopt}});
            }
        }
    }
}

// Which of the rows with the same key this is: two entries may name one source, and each row
// needs its own identity to be dragged alone.
std::vector<std::size_t> occurrences(const std::vector<config::ConfiguredCalendarSource>& sources) {
    std::unordered_map<std::string, std::size_t> seen;
    std::vector<std::size_t> out;
    out.reserve(sources.size());
    // Counts earlier rows with the same key: keys A, B, A give 0, 0, 1.
    for (const auto& s : sources) out.push_back(seen[s.source_key()]++);
    return out;
}

}  // namespace

void calendar_source_list(SourceListInputs& in) {
    const auto& p = in.palette;
    const auto& sources = in.config.calendar_sources;
    calendars_header(p, sources.size());
    gap(6.0f);
    if (in.tray_stopped) {
        // Once for every row: one that shows no problem was not checked either.
        if (tray_note(p, "calendars", calendars_unchecked_text, *in.tray_stopped, 0.0f)) {
            in.requests.start_tray = true;
        }
        gap(8.0f);
    }

    // Empty at the start of every frame; the row handles fill it.
    DragState drag;
    std::vector<std::pair<float, float>> rows;
    float rows_left = 0.0f;
    float rows_right = 0.0f;
    if (sources.empty()) {
        begin_frame(p.window_fill, p.card_border, 14.0f, ImVec4(20.0f, 22.0f, 20.0f, 22.0f), true);
        const float width = ImGui::GetContentRegionAvail().x;
        const float x = ImGui::GetCursorPosX();
        for (auto [line, size, colour, strong] :
             {std::tuple{"No calendars yet", 15.0f, p.heading_text, true},
              std::tuple{"Connect one to start getting reminders. You can add several and switch "
                         "each on or off later.",
                         13.0f, p.secondary_text, false}}) {
            ImFont* f = font(size, strong);
            // Each line is centred on its own: its width is the smaller of the available width and
            // its text width, and the wrap position sits 1 point past it so the line stays inside
            // the frame.
            const float w = std::min(width, f->CalcTextSizeA(size, FLT_MAX, width, line).x);
            ImGui::SetCursorPosX(x + std::max(0.0f, (width - w) / 2));
            ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + w + 1.0f);
            text(line, size, colour, strong);
            ImGui::PopTextWrapPos();
        }
        end_frame();
        note_item("no-calendars");
    }
    const auto nth = occurrences(sources);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        SourceRowState row;
        row.key = sources[i].source_key();
        row.index = i;
        row.source = &sources[i];
        // The status of this source is looked up by key, and `shown_problem` decides, with `now`,
        // whether a problem is shown.
        row.problem =
            source_status::shown_problem(source_status::find(in.statuses, row.key), in.now);
        row.enabled = sources[i].enabled();

        ImGui::PushID(row.key.c_str());
        // The key together with its occurrence number gives two rows with the same source
        // different IDs.
        ImGui::PushID(static_cast<int>(nth[i]));
        // A row that shows a problem gets a warning-coloured border.
        begin_frame(p.window_fill, row.problem ? p.warning : p.card_border, 14.0f,
                    ImVec4(14.0f, 12.0f, 14.0f, 12.0f), true);
        calendar_source_row(in, row, drag);
        const auto* account = sources[i].account();
        if (account && (account->provider == "google" || account->provider == "microsoft")) {
            calendar_choice_area(in, row);
        }
        end_frame();
        ImGui::PopID();
        ImGui::PopID();
        note_item(fmt::format("row-{}", i));
        // Records the vertical span of the last item, the framed row, for placing the drop line
        // and computing the target.
        rows.emplace_back(ImGui::GetItemRectMin().y, ImGui::GetItemRectMax().y);
        if (i == 0) {
            // The first row's edges set where the drop line starts and ends.
            rows_left = ImGui::GetItemRectMin().x;
            rows_right = ImGui::GetItemRectMax().x;
        }
    }

    // Reordering by drag: a line where the row would land, and the move when it is let go.
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool mouse_known = ImGui::IsMousePosValid(&mouse);
    // At least two rows are needed, since the line is placed against the other rows and with one
    // source there are none.
    if (drag.grabbed && mouse_known && sources.size() >= 2) {
        const std::size_t g = *drag.grabbed;
        const std::size_t t = drop_target(rows, g, mouse.y);
        std::vector<std::pair<float, float>> others;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (i != g) others.push_back(rows[i]);
        }
        // The line goes 3 points below the other row just before the slot, or 3 points above the
        // first other row when the slot is first.
        const float y = t > 0 ? others[t - 1].second + 3.0f : others[0].first - 3.0f;
        ImGui::GetWindowDrawList()->AddLine(ImVec2(rows_left, y), ImVec2(rows_right, y),
                                            p.heading_text, 2.0f);
    }
    if (drag.released && mouse_known) {
        // Because `drop_target` counts only the other rows, t is the final index. With three rows,
        // releasing row 0 between the midpoints of rows 1 and 2 gives Move{0, 1}.
        const std::size_t t = drop_target(rows, *drag.released, mouse.y);
        // Releasing the row where it was reports nothing.
        if (t != *drag.released) {
            report(in.action, SourceListAction{SourceListAction::Move{*drag.released, t}});
        }
    }

    gap(6.0f);
    add_calendar_buttons(sources.size(), p, in.requests);
    // The notice appears only when `credential_store_notice` returns one.
    if (const auto* notice = credential_store_notice()) text(*notice, 12.5f, p.warning);
    text(
        "Add as many calendars as you need, including several Google or Microsoft accounts or "
        "several .ics files. Signed-in calendars are checked about once a minute. .ics files are "
        "read locally from your computer.",
        12.0f, p.muted_text);
}

}  // namespace wrenbell_settings
