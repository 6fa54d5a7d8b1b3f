/*
 * Draws the updates section and drives its background workers in a fixed order each frame:
 * updates_page first takes any finished worker's reply, then draws the section while collecting
 * clicks into an UpdateRequests, then carry_out acts on them. The state lives in SettingsApp:
 * update_task says whether a check or an install runs, update_channel holds the running worker's
 * receiver, and the download counter and cancel flag are atomics shared with the install worker.
 * The drawing functions take the app as const and only record requests, so state changes happen
 * only in take_update_reply and carry_out.
 */
#include "settings/updates_page.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "build_settings.hpp"
#include "config/paths.hpp"
#include "platform/thread.hpp"
#include "settings/settings.hpp"

namespace wrenbell_settings {
namespace {

using updater::ReleaseRelation;

constexpr const char* kBackedUpFirst = "Your settings are backed up first.";
constexpr float kNote = 12.5f;
constexpr float kSwitchWidth = 42.0f;
constexpr float kSwitchHeight = 24.0f;
// The folds' arrows line up with the card's text.
const ImVec2 kFoldPadding(4.0f, 6.0f);

// A gap of `points` between the item above and the next one, the style's spacing included.
void gap(float points) {
    // The cursor already sits one ItemSpacing below the last item, so only the difference is
    // added: with a spacing of 4, gap(10) moves it 6 further, landing 10 below the item.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + points - ImGui::GetStyle().ItemSpacing.y);
}

// Status lines are registered under their text, so that they can be looked for like buttons.
void noted_text(const std::string& s, float size, ImU32 colour, bool strong = false) {
    text(s, size, colour, strong);
    note_item(s);
}

// While a check or install runs, version buttons are disabled and carry_out ignores new check and
// install requests.
bool busy(const SettingsApp& app) { return app.update_task.kind != UpdateTask::Kind::Idle; }

void backed_up_first_hint() {
    // AllowWhenDisabled keeps the hint visible on buttons disabled while a task runs.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::SetTooltip("%s", kBackedUpFirst);
    }
}

// `left` drawn in the space left of a switch at the row's right end, the switch centred on the
// row's height. True when the switch was clicked.
bool switch_row(const char* id, const Palette& palette, bool on,
                const std::function<void()>& left) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right = start.x + ImGui::GetContentRegionAvail().x;
    ImGui::BeginGroup();
    // The wrap position is relative to the window, hence the window position is subtracted; the
    // text stops 16 points left of the switch.
    ImGui::PushTextWrapPos(right - kSwitchWidth - 16.0f - ImGui::GetWindowPos().x);
    left();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The row is at least as tall as the switch; with 40 points of text the switch is placed (40 -
    // 24) / 2 = 8 below the row's top.
    const float row_height = std::max(ImGui::GetItemRectSize().y, kSwitchHeight);
    const float below_left = ImGui::GetCursorScreenPos().y;
    ImGui::SetCursorScreenPos(
        ImVec2(right - kSwitchWidth, start.y + (row_height - kSwitchHeight) / 2.0f));
    const bool clicked = toggle_switch(id, palette.muted_text, palette.accent, on);
    // The next item starts at the row's left edge, below whichever of the text and the switch
    // reaches lower.
    ImGui::SetCursorScreenPos(ImVec2(start.x, std::max(below_left, ImGui::GetCursorScreenPos().y)));
    return clicked;
}

void start_worker(SettingsApp& app, std::function<void(core::Sender<UpdateReply>)> body) {
    auto [sender, receiver] = core::make_channel<UpdateReply>();
    // Replacing the receiver drops any earlier one; carry_out only starts a worker when idle, so
    // no running task's receiver is lost.
    app.update_channel.emplace(std::move(receiver));
    // A worker that cannot start, or fails in a way that escapes it, sends nothing: the page
    // reports that as an unexpected end.
    (void)platform::spawn_detached_thread(
        "update-worker", platform::DEFAULT_THREAD_STACK_BYTES,
        [body = std::move(body), sender = std::move(sender)]() mutable {
            // Swallowing every exception keeps a failing worker from ending the program.
            try {
                body(std::move(sender));
            } catch (...) {
            }
        });
}

// The toggle and cancel act even while busy; a check or install starts only when idle, and a check
// asked for in the same frame wins over an install.
void carry_out(SettingsApp& app, const UpdateRequests& requests) {
    if (requests.toggle) {
        app.config.update_notices = !app.config.update_notices;
        save_settings_now(app);
    }
    // Cancel only raises the flag; the worker stops after the piece in progress and the page
    // learns of it from the worker's reply.
    if (requests.cancel) app.download_cancel->store(true);
    const bool idle = !busy(app);
    if (requests.check && idle) {
        app.update_error.reset();
        app.install_message.reset();
        app.update_task = UpdateTask{UpdateTask::Kind::Checking, {}};
        start_worker(app, [seams = app.update_seams](core::Sender<UpdateReply> reply) {
            run_update_check(std::move(reply), seams);
        });
        return;
    }
    // An install needs the manifest of a successful check, which is what the worker installs from.
    if (!requests.version || !idle || !app.update_manifest) return;
    // The requested version must still be an installable entry of the shown list; anything else is
    // dropped without a message.
    const auto chosen = std::find_if(
        app.version_list.begin(), app.version_list.end(),
        [&](const auto& v) { return v.installable && v.version == *requests.version; });
    if (chosen == app.version_list.end()) return;
    app.update_error.reset();
    app.install_message.reset();
    // The counter and flag outlive earlier installs, so they are reset first; a leftover true flag
    // would stop the new download at once.
    app.download_progress->store(0);
    app.download_cancel->store(false);
    app.update_task = UpdateTask{UpdateTask::Kind::Installing, chosen->version};
    // Kept for the progress line, which compares the counter against it.
    app.install_size = chosen->download_size;
    // The lambda copies the shared pointers, so the worker keeps the manifest, counter and flag
    // even if the app later replaces its own.
    start_worker(app, [version = chosen->version, manifest = app.update_manifest,
                       progress = app.download_progress, cancel = app.download_cancel,
                       seams = app.update_seams](core::Sender<UpdateReply> reply) {
        run_update_install(std::move(reply), version, manifest, progress, cancel, seams);
    });
}

void show_task(const SettingsApp& app, const Palette& palette, UpdateRequests& requests) {
    switch (app.update_task.kind) {
        case UpdateTask::Kind::Checking:
            noted_text("Checking for updates...", kNote, palette.muted_text);
            return;
        case UpdateTask::Kind::Idle: {
            if (filled_button(palette.accent, palette.on_accent,
                              app.update_checked ? "Check again" : "Check for updates")) {
                requests.check = true;
            }
            const bool any_newer =
                std::any_of(app.version_list.begin(), app.version_list.end(),
                            [](const auto& v) { return v.relation == ReleaseRelation::Newer; });
            // The latest-version line appears only after a check, and only when no listing is
            // newer than the running version.
            if (app.update_checked && !any_newer) {
                gap(6.0f);
                noted_text("You have the latest version.", kNote, palette.secondary_text);
            }
            return;
        }
        case UpdateTask::Kind::Installing: {
            const std::uint64_t done = app.download_progress->load();
            // Once the counter reaches the expected size the download is over and only
            // verification and the installer remain; an install_size of 0 also lands here, so the
            // division below never divides by zero.
            if (done >= app.install_size) {
                noted_text(fmt::format("Checking and installing version {}. You may be asked "
                                       "for permission.",
                                       app.update_task.version),
                           kNote, palette.secondary_text);
                return;
            }
            constexpr double mib = 1048576.0;
            noted_text(fmt::format("Downloading version {}: {:.1f} of {:.1f} MB",
                                   app.update_task.version, static_cast<double>(done) / mib,
                                   static_cast<double>(app.install_size) / mib),
                       kNote, palette.secondary_text);
            // Clamped to 1 in case the counter passes the expected size; 5 MiB of 20 MiB gives
            // 0.25, shown as "25%".
            const float fraction =
                std::min(1.0f, static_cast<float>(static_cast<double>(done) /
                                                  static_cast<double>(app.install_size)));
            const std::string percent = fmt::format("{}%", static_cast<int>(fraction * 100.0f));
            {
                FontScope font_scope(kNote, true);
                ImGui::PushStyleColor(ImGuiCol_Text, palette.heading_text);
                ImGui::ProgressBar(fraction,
                                   ImVec2(std::max(96.0f, ImGui::GetContentRegionAvail().x),
                                          ImGui::GetFrameHeight()),
                                   percent.c_str());
                ImGui::PopStyleColor();
            }
            note_item("download progress");
            gap(6.0f);
            if (plain_button(palette.heading_text, "Cancel download")) requests.cancel = true;
            return;
        }
    }
}

}  // namespace

// Returns the first listing that is newer, installable and not withdrawn, which is the newest such
// one when the list is ordered newest first. The pointer points into `versions` and is valid only
// while that vector is unchanged.
const updater::ReleaseListing* update_candidate(
    const std::vector<updater::ReleaseListing>& versions) {
    const auto found = std::find_if(versions.begin(), versions.end(), [](const auto& v) {
        return v.relation == ReleaseRelation::Newer && v.installable && !v.withdrawn;
    });
    return found == versions.end() ? nullptr : &*found;
}

void take_update_reply(SettingsApp& app) {
    if (!app.update_channel) return;
    auto received = app.update_channel->receive_until(core::MonoTime{});
    // Timeout means no reply yet: the task and channel stay as they are.
    if (received.status == core::ReceiveStatus::Timeout) return;
    // Any reply or a disconnect ends the task, so the buttons enable again even when the result is
    // an error.
    app.update_channel.reset();
    app.update_task = UpdateTask{};
    if (received.status == core::ReceiveStatus::Disconnected) {
        app.update_error = "The update task ended unexpectedly. Try again.";
        return;
    }
    if (auto* install = std::get_if<InstallResult>(&*received.value)) {
        if (!install->outcome) {
            app.update_error = install->outcome.error().text();
            return;
        }
        // The package is only handed to the desktop's software installer: nothing closes or
        // reopens here, and another click opens it again.
        app.install_message =
            "The package opened in your software installer. Wren Bell uses the new version after "
            "you install it and restart.";
        return;
    }
    auto& check = std::get<CheckResult>(*received.value);
    if (!check.outcome) {
        app.update_error = check.outcome.error().text();
        return;
    }
    // The notice file records the update candidate, or none, only when the settings folder is
    // available; a failure to write it is ignored.
    if (const auto folder = config::product_dir_checked()) {
        const auto* candidate = update_candidate(check.outcome->versions);
        (void)updater::write_update_notice(
            *folder, candidate ? std::optional(candidate->version) : std::nullopt);
    }
    // A failed check returns above, so the previous manifest and version list stay shown.
    app.update_manifest = std::move(check.outcome->manifest);
    app.version_list = std::move(check.outcome->versions);
    app.update_checked = true;
}

bool update_notice_toggle(const Palette& palette, bool on) {
    // Shares its id with update_notice_card's switch.
    return switch_row("update-notices", palette, on, [&] {
        text("Tell me about new versions", 14.0f, palette.heading_text, true);
    });
}

void show_release_notes(const updater::ReleaseListing& version, const Palette& palette) {
    if (version.security_note) text(*version.security_note, kNote, palette.warning);
    text(version.notes, kNote, palette.secondary_text);
}

void version_row(const updater::ReleaseListing& version, bool is_busy, const Palette& palette,
                 UpdateRequests& requests) {
    // "installed" takes precedence over "latest" when both apply.
    const char* suffix = version.relation == ReleaseRelation::Installed ? "  ·  installed"
                         : version.is_latest                            ? "  ·  latest"
                                                                        : "";
    const std::string title = version.version + suffix;
    std::string label;
    // Only installable listings get a button: newer ones offer an update, any other an install of
    // the older version.
    if (version.installable) {
        label = version.relation == ReleaseRelation::Newer
                    ? fmt::format("Update to {}", version.version)
                    : fmt::format("Go back to {}", version.version);
    }
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float right = start.x + ImGui::GetContentRegionAvail().x;
    const float title_height = text_size(title, 14.0f, true).y;
    // With a button the row is at least 38 points tall, so the button fits and the title is
    // centred against it.
    const float row_height = label.empty() ? title_height : std::max(title_height, 38.0f);
    if (!label.empty()) {
        ImGui::SetCursorScreenPos(ImVec2(right - button_width(label), start.y));
        ImGui::BeginDisabled(is_busy);
        if (plain_button(palette.heading_text, label)) requests.version = version.version;
        ImGui::EndDisabled();
        backed_up_first_hint();
    }
    const float top = start.y + (row_height - title_height) / 2.0f;
    ImGui::SetCursorScreenPos(ImVec2(start.x, top));
    text_line(title, 14.0f, palette.heading_text, true);
    const float date_height = text_size(version.date, kNote).y;
    ImGui::SameLine(0.0f, 12.0f);
    ImGui::SetCursorScreenPos(
        ImVec2(ImGui::GetCursorScreenPos().x, top + (title_height - date_height) / 2.0f + 1.0f));
    text_line(version.date, kNote, palette.muted_text);
    // Back at the row's start, the dummy reserves the whole row's height so the next item goes
    // below the button and the title.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy(ImVec2(0.0f, row_height));
}

void show_version_choices(const std::vector<updater::ReleaseListing>& versions, bool is_busy,
                          const Palette& palette, UpdateRequests& requests) {
    for (const auto& version : versions) {
        gap(12.0f);
        version_row(version, is_busy, palette, requests);
        if (version.withdrawn) {
            noted_text("This version was withdrawn. Install a newer one.", kNote, palette.warning);
        }
        // The part after "##" keeps each fold's id distinct while every fold shows the same label.
        if (fold(palette, "What's new##" + version.version, kNote, false, palette.secondary_text,
                 kFoldPadding)) {
            show_release_notes(version, palette);
        }
    }
}

void show_updates_section(const SettingsApp& app, const Palette& palette,
                          UpdateRequests& requests) {
    // The page router puts the section gap above the card.
    Card card(palette);
    const std::string host = build_settings::update_host;
    section_heading(palette.heading_text, palette.secondary_text, "Software updates",
                    fmt::format("Version {} is installed. Updates come from {}, are checked "
                                "against a signed list, and never install without your click.",
                                update::running_version().text(), host));
    gap(10.0f);
    if (update_notice_toggle(palette, app.config.update_notices)) requests.toggle = true;
    text(fmt::format("Checks {} once a day and shows one notice for each new version. Nothing "
                     "installs without your click.",
                     host),
         kNote, palette.secondary_text);
    gap(10.0f);
    if (app.update_error) {
        noted_text(*app.update_error, kNote, palette.warning);
        gap(6.0f);
    }
    if (app.install_message) {
        noted_text(*app.install_message, kNote, palette.secondary_text);
        gap(6.0f);
    }
    show_task(app, palette, requests);

    const bool is_busy = busy(app);
    const auto* candidate = update_candidate(app.version_list);
    if (candidate) {
        gap(14.0f);
        noted_text(fmt::format("Version {} is available", candidate->version), 16.0f,
                   palette.heading_text, true);
        if (!candidate->notes.empty()) {
            gap(4.0f);
            text(candidate->notes, kNote, palette.secondary_text);
        }
        gap(8.0f);
        ImGui::BeginDisabled(is_busy);
        if (filled_button(palette.accent, palette.on_accent, "Update now")) {
            // Sets the same request as a version row's button, so carry_out checks it against the
            // list in the same way.
            requests.version = candidate->version;
        }
        ImGui::EndDisabled();
        backed_up_first_hint();
    }
    if (!app.version_list.empty()) {
        gap(12.0f);
        if (fold(palette, "All versions", 13.5f, true, palette.heading_text, kFoldPadding,
                 !candidate)) {
            show_version_choices(app.version_list, is_busy, palette, requests);
        }
    }
}

void updates_page(SettingsApp& app, const Palette& palette) {
    // The reply is taken before drawing so this frame already shows it; requests are carried out
    // after drawing so they act on this frame's clicks, and a started task shows from the next
    // frame.
    take_update_reply(app);
    UpdateRequests requests;
    show_updates_section(app, palette, requests);
    carry_out(app, requests);
}

void update_notice_card(const Palette& palette, bool on, bool& toggled) {
    Card card(palette);
    if (switch_row("update-notices", palette, on, [&] {
            section_heading(palette.heading_text, palette.secondary_text,
                            "Tell me when a new version is out",
                            "Checks once a day. Nothing installs without your click.");
        })) {
        // Only sets `toggled` on a click and never clears it, so the caller resets it.
        toggled = true;
    }
}

}  // namespace wrenbell_settings
