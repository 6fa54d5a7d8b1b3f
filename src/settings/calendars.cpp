/*
 * The settings window's Calendars section. Each frame it drains three reply channels (iCloud
 * checks, password saves, calendar lists), draws the source list inside a card, then carries out
 * the one action and the requests that drawing produced. Source edits go through save_source_edit,
 * which names each entry by what it is, and a removal deletes the stored sign-in only once no
 * remaining entry names the account. Adding an Apple account takes two worker steps, a check and
 * then a password save, both matched to the open form by the check number held in waiting_for.
 * CalendarWorkers::standard runs each job on a detached thread and turns a thread that cannot
 * start into a reply.
 */
#include "settings/calendars.hpp"

#include <fmt/format.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <vector>

#include "accounts/sign_in.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "config/logging.hpp"
#include "config/sources.hpp"
#include "core/log.hpp"
#include "core/unicode.hpp"
#include "core/utf8.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/thread.hpp"

namespace wrenbell_settings {
namespace {

// Key of the credential-store notice in temporary memory: start_signin sets it when the key entry
// cannot be opened and clears it on a later start, and credential_store_notice reads it.
constexpr const char* notice_key = "calendars.credential-store-notice";
constexpr const char* credential_store_text =
    "Wren Bell could not open the system credential store, so it cannot keep you signed in.";

spdlog::logger& log() { return core::log::target("wrenbell::settings"); }

// The item spacing ImGui adds after the previous item is subtracted, so the total room is
// `points`; with spacing 4, gap(8.0f) adds 4.
void gap(float points) { add_space(points - ImGui::GetStyle().ItemSpacing.y); }

// Indices come from the list as it was drawn, so every action checks them against the file's list
// as it is now.
bool valid_index(const SettingsApp& app, std::size_t index) {
    return index < app.config.calendar_sources.size();
}

// Null both for an index past the end and for an entry with no account, such as an .ics file or
// link.
const config::OAuthSource* account_at(const SettingsApp& app, std::size_t index) {
    return valid_index(app, index) ? app.config.calendar_sources[index].account() : nullptr;
}

// A failure to write the line is ignored.
void write_error_line(const std::string& line) {
    (void)platform::write_standard_error(line + "\n");
}

// Deletes the stored sign-in of an account that is gone from the configuration.
void delete_token(const config::OAuthSource& account) {
    // Stays empty when the file is gone; a failed path lookup or removal fills it, and the message
    // masks the email.
    std::string problem;
    auto path = token_store::token_path({account.provider, account.email});
    if (!path) {
        problem = path.error().text();
    } else {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
        // A token file that is already missing counts as deleted.
        if (ec && ec != std::errc::no_such_file_or_directory) {
            problem = fmt::format("could not delete token file: {}", ec.message());
        }
    }
    if (!problem.empty()) {
        write_error_line(fmt::format("could not delete stored sign-in for {}: {}",
                                     logging::mask_email(account.email), problem));
    }
}

// The entry of the window's list at `index`, as a change of the file names it.
config::SourceRef entry_at(const SettingsApp& app, std::size_t index) {
    return config::SourceRef::at(app.config.calendar_sources, index);
}

void remove_source(SettingsApp& app, std::size_t index) {
    // A copy: the save replaces app.config's list, after which `index` may name another entry or
    // none.
    const config::ConfiguredCalendarSource removed = app.config.calendar_sources[index];
    const config::SourceKey key = removed.source_key();
    // The sign-in goes only once the configuration no longer names the account: a failed save
    // must not leave an account behind that cannot sign in.
    if (!save_source_edit(app,
                          config::SourceEdit{config::SourceEdit::Remove{entry_at(app, index)}})) {
        return;
    }
    const auto& sources = app.config.calendar_sources;  // the file's list now
    // Another entry naming the same account still uses its selection and its sign-in.
    const bool still_named = config::find_source(sources, config::SourceRef{key, 0}).has_value();
    const auto* account = removed.account();
    // Only an account source has a calendar list and a token; an .ics entry skips this.
    if (account && !still_named) {
        app.calendars.calendar_lists.erase(key);
        delete_token(*account);
    }
    // Every key the saved list still has is handed to source_status, which keeps statuses for just
    // those.
    std::vector<config::SourceKey> keys;
    keys.reserve(sources.size());
    for (const auto& s : sources) keys.push_back(s.source_key());
    source_status::retain_sources(keys);
    // The row message stays while another entry of the same account can still show it.
    if (app.calendars.row_message && app.calendars.row_message->first == key && !still_named) {
        app.calendars.row_message.reset();
    }
}

// The first click creates the state open and fetches; later clicks flip `expanded`, and a fetch
// starts again only on opening from Idle or Failed, so a failed list is retried by closing and
// reopening the row.
void toggle_calendar_choice(SettingsApp& app, const config::OAuthSource& account) {
    auto& lists = app.calendars.calendar_lists;
    // Built the same way as the reply's source key, whose part before ':'
    // apply_calendar_list_reply reads as the provider.
    const config::SourceKey key = account.provider + ":" + account.email;
    auto [it, created] = lists.try_emplace(key);
    CalendarListState& state = it->second;
    if (created) {
        state.expanded = true;
        state.load = CalendarListState::Idle{};
    } else {
        const bool was_open = state.expanded;
        state.expanded = !was_open;
        if (was_open || std::holds_alternative<CalendarListState::Loading>(state.load) ||
            std::holds_alternative<CalendarListState::Loaded>(state.load)) {
            return;
        }
    }
    // The job carries the key, so the reply finds this state again even when the row moved.
    state.load = CalendarListState::Loading{};
    app.calendars.workers.load_calendars(CalendarListJob{app.calendars.calendar_list_replies.sender,
                                                         account.provider, account.email, key});
}

// Every field is reset; clearing waiting_for makes a reply to an earlier check no longer match, so
// it is ignored.
void open_apple_form(AppleAccountForm& form, std::string apple_id) {
    form.apple_id = std::move(apple_id);
    form.app_password.clear();
    form.error.reset();
    form.open = true;
    form.connecting = false;
    form.waiting_for.reset();
    form.checked_password.clear();
    form.focus_field = true;
}

// Like open_apple_form but with the form shut; the typed and checked passwords are dropped too.
void close_apple_form(AppleAccountForm& form) {
    form.apple_id.clear();
    form.app_password.clear();
    form.error.reset();
    form.open = false;
    form.connecting = false;
    form.waiting_for.reset();
    form.checked_password.clear();
}

// A one-line field as wide as the card, with the Paste / Clear menu; `focus` gives it the
// keyboard. True when Enter ended the typing.
bool form_field(const char* id, const char* hint, std::string& value, ImGuiInputTextFlags flags,
                bool& focus) {
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12.0f, 10.0f));
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
    // `focus` is used once and cleared, so the field takes the keyboard only on the frame it was
    // asked to.
    if (focus) ImGui::SetKeyboardFocusHere();
    focus = false;
    {
        FontScope f(13.0f);
        ImGui::InputTextWithHint(id, hint, &value, flags);
    }
    ImGui::PopStyleVar();
    // Enter counts only on the frame the field gives up the keyboard, so clicking elsewhere does
    // not submit.
    const bool entered = ImGui::IsItemDeactivated() &&
                         (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
                          ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)));
    note_item(id);
    paste_clear_menu(id, value);
    return entered;
}

// A link in the accent colour that opens `url` in the web browser.
void hyperlink(const Palette& palette, std::string_view label, const std::string& url) {
    // The id is built from the address, so two links with the same label stay distinct to ImGui.
    const std::string id = "##link-" + url;
    const bool clicked = link_button(id.c_str(), label, palette.accent);
    note_item(label);
    if (!clicked) return;
    // A browser that cannot be opened is only logged; the window goes on.
    if (auto opened = platform::open_url(url); !opened) {
        log().warn("could not open {}: {}", url, opened.error().text());
    }
}

void apple_form(SettingsApp& app, const Palette& p) {
    AppleAccountForm& form = app.calendars.apple_form;
    const std::string host = build_settings::apple_account_host;
    bool connect = false;
    bool cancel = false;
    gap(8.0f);
    {
        Card card(p);
        text("Add Apple Calendar", 15.0f, p.heading_text, true);
        gap(4.0f);
        text(fmt::format("Apple has no sign-in window for calendars. Create an app-specific "
                         "password at {} (Sign-In and Security, then App-Specific Passwords) and "
                         "enter it here with your Apple ID. Wren Bell uses it only to read your "
                         "calendar events. It is stored encrypted on this computer, and you can "
                         "revoke it at {} at any time.",
                         host, host),
             12.5f, p.secondary_text);
        hyperlink(p, "Open " + host, "https://" + host);
        gap(6.0f);
        text("Apple ID", 12.0f, p.muted_text);
        (void)form_field("##apple-id", "name@icloud.com", form.apple_id, 0, form.focus_field);
        gap(4.0f);
        text("App-specific password", 12.0f, p.muted_text);
        // The password field never takes focus on its own; this flag is a throwaway.
        bool no_focus = false;
        (void)form_field("##app-password", "xxxx-xxxx-xxxx-xxxx", form.app_password,
                         ImGuiInputTextFlags_Password, no_focus);
        if (form.error) {
            gap(4.0f);
            text(*form.error, 12.0f, p.warning);
        }
        gap(6.0f);
        apple_connect_buttons(form.connecting, p, connect, cancel);
    }
    // Both values are normalised before the empty check, so a field of spaces counts as empty.
    if (connect) {
        const std::string apple_id = normalise_apple_id(form.apple_id);
        std::string password = normalise_app_password(form.app_password);
        if (apple_id.empty() || password.empty()) {
            form.error = "Enter your Apple ID and an app-specific password.";
            return;
        }
        form.connecting = true;
        form.error.reset();
        // Each check gets a new number; only the reply carrying the number in waiting_for is
        // taken.
        const std::uint64_t check = ++form.checks_started;
        form.waiting_for = check;
        // Kept for the save step, because the check's reply carries the Apple ID but no password.
        form.checked_password = password;
        app.calendars.workers.check_icloud(IcloudCheckJob{app.calendars.icloud_replies.sender,
                                                          check, apple_id, std::move(password)});
    } else if (cancel) {
        close_apple_form(form);
    } else if (form.connecting) {
        request_repaint_after(std::chrono::milliseconds(200));
    }
}

void ics_link_form(SettingsApp& app, const Palette& p) {
    IcsLinkForm& form = app.calendars.ics_link_form;
    bool add = false;
    bool cancel = false;
    gap(8.0f);
    {
        Card card(p);
        text("Add a calendar link", 15.0f, p.heading_text, true);
        gap(4.0f);
        text(
            "Paste the address of a calendar published as an .ics file. Wren Bell reads it about "
            "once a minute.",
            12.5f, p.secondary_text);
        gap(6.0f);
        text("Calendar address", 12.0f, p.muted_text);
        // Enter in the field submits like the Add button.
        add = form_field("##ics-link", "https://example.com/calendar.ics", form.url, 0,
                         form.focus_field);
        if (form.error) {
            gap(4.0f);
            text(*form.error, 12.0f, p.warning);
        }
        gap(6.0f);
        WrapRow row;
        row.next(button_width("Add"));
        // The button is called before `||`, so it is drawn even when Enter already set `add`.
        add = filled_button(p.accent, p.on_accent, "Add") || add;
        row.next(button_width("Cancel##ics-link"));
        cancel = plain_button(p.heading_text, "Cancel##ics-link");
    }
    if (add) {
        // A copy, so a rejected link stays in the field as typed; check_ics_link rewrites only
        // this copy.
        std::string url = form.url;
        if (auto problem = check_ics_link(url)) {
            form.error = std::move(*problem);
            return;
        }
        add_ics_source(app, std::move(url));
        // Resetting the whole form drops the typed link, the error and the focus request together.
        form = IcsLinkForm{};
    } else if (cancel) {
        form = IcsLinkForm{};
    }
}

void start_browser_signin(const std::string& provider) {
    if (auto started = spawn_sign_in(provider); !started) {
        log().warn("sign-in: could not start wrenbell: {}", started.error());
    }
}

// The credential store must open before a browser sign-in starts; otherwise only the notice is set
// and nothing starts.
void start_signin(SettingsApp& app, const std::string& provider) {
    if (auto entry = app.calendars.workers.open_key_entry(); !entry) {
        temporary_memory(notice_key) = std::string(credential_store_text);
        return;
    }
    temporary_memory(notice_key).reset();
    app.calendars.workers.start_signin(provider);
}

// Runs `body` with the job on a detached thread; when no thread can be started, the reply
// `failed` makes of the system's reason is sent instead.
template <class Job, class Reply>
void on_own_thread(const char* name, Job job, void (*body)(Job), core::Sender<Reply> replies,
                   const std::function<Reply(const char* why)>& failed) {
    // The job is moved into the thread, which is why the reply sender comes as its own argument.
    auto started = platform::spawn_detached_thread(
        name, platform::DEFAULT_THREAD_STACK_BYTES,
        [job = std::move(job), body]() mutable { body(std::move(job)); });
    // A reply is made here only when the thread cannot start; otherwise `body` sends the one
    // reply.
    if (!started) (void)replies.send(failed(started.error().c_str()));
}

// An iCloud job on a thread of its own; when none can be started, the form gets `message` of
// the system's reason.
void start_icloud_job(const char* name, IcloudCheckJob job, void (*body)(IcloudCheckJob),
                      std::string (*message)(std::string_view why)) {
    // The failure reply and the sender are taken from the job before it is moved into the thread.
    IcloudCheckReply failed{job.check, job.apple_id, std::nullopt};
    auto replies = job.replies;
    on_own_thread<IcloudCheckJob, IcloudCheckReply>(name, std::move(job), body, std::move(replies),
                                                    [&](const char* why) {
                                                        failed.error = message(why);
                                                        return failed;
                                                    });
}

}  // namespace

CalendarWorkers CalendarWorkers::standard() {
    CalendarWorkers w;
    // Check replies come back on icloud_replies, which apply_icloud_reply takes.
    w.check_icloud = [](IcloudCheckJob job) {
        start_icloud_job("icloud-check", std::move(job), check_icloud_account,
                         [](std::string_view why) {
                             return fmt::format("Could not connect to iCloud ({}).", why);
                         });
    };
    w.load_calendars = [](CalendarListJob job) {
        // The key is copied before the job is moved, so a reply can still be made when the thread
        // does not start.
        const std::string key = job.source_key;
        auto replies = job.replies;
        on_own_thread<CalendarListJob, CalendarListReply>(
            "calendar-list", std::move(job), load_account_calendars, std::move(replies),
            [&](const char* why) {
                // The system's reason goes in as the error text, and apply_calendar_list_reply
                // turns it into failure_message's wording.
                return CalendarListReply{key, std::string(why)};
            });
    };
    // Uses the same thread path as the check, with password_store_failure making the message when
    // no thread starts.
    w.save_password = [](PasswordSaveJob job) {
        start_icloud_job("icloud-save", std::move(job), save_icloud_password,
                         password_store_failure);
    };
    w.open_key_entry = [] { return token_store::key_entry(); };
    w.start_signin = start_browser_signin;
    return w;
}

// Null when no notice is stored or the stored value is not a string.
const std::string* credential_store_notice() {
    return std::any_cast<std::string>(&temporary_memory(notice_key));
}

std::string normalise_apple_id(std::string_view typed) {
    return core::unicode::to_lower(core::unicode::trim_white_space(typed));
}

// Removes every white-space code point, inside as well as at the ends: "abcd efgh" becomes
// "abcdefgh".
std::string normalise_app_password(std::string_view typed) {
    std::string out;
    for (const char32_t c : core::utf8::decode(typed)) {
        if (!core::unicode::is_white_space(c)) core::utf8::append(out, c);
    }
    return out;
}

// Returns the message to show, or nothing after rewriting `url` to the form config::ics_link gave;
// the checks run in this order, so an empty field gets its own message first.
std::optional<std::string> check_ics_link(std::string& url) {
    std::string text(core::unicode::trim_white_space(url));
    if (text.empty()) return std::string("Enter the calendar's address.");
    auto link = config::ics_link(text);
    if (!link) return std::string("Enter an address that starts with https:// or http://.");
    if (core::unicode::has_space_or_control(text)) {
        return std::string("The address cannot contain spaces.");
    }
    const std::string_view rest = std::string_view(*link).substr(link->find("://") + 3);
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
        return std::string("Enter the calendar's whole address, with its host name.");
    }
    url = std::move(*link);
    return std::nullopt;
}

// Draws the count right-aligned on the heading's line, centred on the height of 15-point text plus
// one point, then puts the cursor back below the heading.
void calendars_header(const Palette& palette, std::size_t count) {
    const float top = ImGui::GetCursorPosY();
    const float left = ImGui::GetCursorPosX();
    const float width = ImGui::GetContentRegionAvail().x;
    section_heading(palette.heading_text, palette.secondary_text, "Calendars");
    const float bottom = ImGui::GetCursorPosY();
    const std::string connected =
        count == 0 ? std::string("None connected") : fmt::format("{} connected", count);
    const ImVec2 size = text_size(connected, 12.0f);
    ImGui::SetCursorPos(
        ImVec2(left + width - size.x, top + (text_size("Ag", 15.0f, true).y - size.y) / 2 + 1.0f));
    text_line(connected, 12.0f, palette.muted_text);
    ImGui::SetCursorPosY(bottom);
}

// With no sources the buttons read in full and Google and Microsoft are filled; once any exist
// they become short "+" labels, all plain.
void add_calendar_buttons(std::size_t count, const Palette& p, SourceListRequests& requests) {
    const bool none = count == 0;
    WrapRow row;
    auto button = [&](const char* first, const char* more, bool filled) {
        const char* label = none ? first : more;
        row.next(button_width(label));
        return (filled && none) ? filled_button(p.accent, p.on_accent, label)
                                : plain_button(p.heading_text, label);
    };
    // A provider this build cannot sign in to gets no button, but the reason under the row.
    std::vector<std::string> cannot_sign_in;
    auto sign_in_button = [&](const char* provider, const char* first, const char* more,
                              bool filled) {
        if (auto why = sign_in::unavailable_reason(provider)) {
            cannot_sign_in.push_back(std::move(*why));
            return;
        }
        if (button(first, more, filled)) requests.signin_provider = provider;
    };
    sign_in_button("google", "Sign in with Google", "+ Google", true);
    sign_in_button("microsoft", "Sign in with Microsoft", "+ Microsoft", true);
    // An empty Apple ID opens the form with its ID field blank.
    if (button("Sign in with Apple", "+ Apple", false)) requests.apple_signin = std::string();
    sign_in_button("zoho", "Sign in with Zoho", "+ Zoho", false);
    if (button("Add .ics file...", "Add .ics file...", false)) requests.ics_add = true;
    if (button("Add .ics link...", "Add .ics link...", false)) requests.ics_link = true;
    for (const auto& why : cannot_sign_in) {
        text(why, 12.0f, p.secondary_text);
        note_item(why);
    }
}

void apple_connect_buttons(bool connecting, const Palette& p, bool& connect_clicked,
                           bool& cancel_clicked) {
    WrapRow row;
    // The "###connect" id stays the same while the label changes, so ImGui keeps treating it as
    // one button.
    const char* label = connecting ? "Connecting...###connect" : "Connect###connect";
    row.next(button_width(connecting ? "Connecting..." : "Connect"));
    ImGui::BeginDisabled(connecting);
    // `&& !connecting` keeps a click during a check from counting even if the disabled button
    // reports one.
    connect_clicked = filled_button(p.accent, p.on_accent, label) && !connecting;
    ImGui::EndDisabled();
    note_item("Connect");
    row.next(button_width("Cancel"));
    cancel_clicked = plain_button(p.heading_text, "Cancel");
}

void paste_clear_menu(const char* field_id, std::string& text) {
    const ImGuiID field = ImGui::GetItemID();
    // The menu opens from a right click on the field drawn just before.
    if (!ImGui::BeginPopupContextItem(field_id)) return;
    if (ImGui::MenuItem("Paste")) {
        // The field takes the keyboard and the clipboard's text arrives at its end, as typed.
        if (ImGui::GetActiveID() == field) ImGui::ClearActiveID();
        if (const char* clip = ImGui::GetClipboardText()) {
            for (const char* c = clip; *c; ++c) {
                // Line breaks are dropped because the field holds one line.
                if (*c != '\n' && *c != '\r') text.push_back(*c);
            }
        }
        // Gives the field the keyboard again, which then reads the new text.
        ImGui::ActivateItem(field);
        ImGui::CloseCurrentPopup();
    }
    if (ImGui::MenuItem("Clear")) {
        if (ImGui::GetActiveID() == field) ImGui::ClearActiveID();
        text.clear();
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void add_ics_source(SettingsApp& app, std::string path_or_url) {
    save_source_edit(
        app, config::SourceEdit{config::SourceEdit::Add{
                 config::ConfiguredCalendarSource{config::IcsSource{std::move(path_or_url), true}},
                 false}});
}

void apply_source_action(SettingsApp& app, const SourceListAction& action) {
    const auto& sources = app.config.calendar_sources;
    // Each edit names its entry by what it is, and is made to the file's list as it is now, so an
    // entry another program added or removed meanwhile stays as that program left it.
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            using config::SourceEdit;
            if constexpr (std::is_same_v<A, SourceListAction::Move>) {
                // A move onto itself or with a stale index does nothing.
                if (!valid_index(app, a.from) || !valid_index(app, a.to) || a.from == a.to) return;
                save_source_edit(
                    app, SourceEdit{SourceEdit::Move{entry_at(app, a.from), entry_at(app, a.to)}});
            } else if constexpr (std::is_same_v<A, SourceListAction::Remove>) {
                if (valid_index(app, a.index)) remove_source(app, a.index);
            } else if constexpr (std::is_same_v<A, SourceListAction::ReplaceIcsPath>) {
                // Replacing the path applies only to an .ics entry.
                if (!valid_index(app, a.index) || !sources[a.index].ics()) return;
                save_source_edit(
                    app, SourceEdit{SourceEdit::ReplacePath{entry_at(app, a.index), a.path}});
            } else if constexpr (std::is_same_v<A, SourceListAction::SetEnabled>) {
                if (!valid_index(app, a.index)) return;
                save_source_edit(
                    app, SourceEdit{SourceEdit::SetEnabled{entry_at(app, a.index), a.enabled}});
            } else if constexpr (std::is_same_v<A, SourceListAction::ToggleCalendarChoice>) {
                const auto* account = account_at(app, a.index);
                // Only Google and Microsoft accounts have calendar lists to fetch.
                if (account &&
                    (account->provider == "google" || account->provider == "microsoft")) {
                    toggle_calendar_choice(app, *account);
                }
            } else if constexpr (std::is_same_v<A, SourceListAction::SetSelection>) {
                const auto* account = account_at(app, a.index);
                if (!account) return;
                config::set_calendar_selection(app.config, account->provider + ":" + account->email,
                                               a.ids);
                // A selection change is saved at once instead of waiting for another edit.
                save_settings_now(app);
            }
        },
        action.what);
}

void apply_icloud_reply(SettingsApp& app, IcloudCheckReply reply) {
    AppleAccountForm& form = app.calendars.apple_form;
    // A check the user cancelled, or left by opening the form anew, changes nothing.
    if (!form.waiting_for || *form.waiting_for != reply.check) return;
    // The password leaves the form on every outcome; on success it travels on in the save job.
    std::string password = std::move(form.checked_password);
    form.checked_password.clear();
    if (reply.error) {
        form.waiting_for.reset();
        form.connecting = false;
        form.error = std::move(*reply.error);
        return;
    }
    // The form goes on waiting, now for the store.
    app.calendars.workers.save_password(PasswordSaveJob{app.calendars.password_saves.sender,
                                                        reply.check, std::move(reply.apple_id),
                                                        std::move(password)});
}

void apply_password_saved(SettingsApp& app, IcloudCheckReply reply) {
    AppleAccountForm& form = app.calendars.apple_form;
    // Same match as for the check: a stale save reply changes nothing.
    if (!form.waiting_for || *form.waiting_for != reply.check) return;
    form.waiting_for.reset();
    form.connecting = false;
    if (reply.error) {
        form.error = std::move(*reply.error);
        return;
    }
    // An account the file lists already stays as it is.
    save_source_edit(
        app,
        config::SourceEdit{config::SourceEdit::Add{
            config::ConfiguredCalendarSource{config::OAuthSource{"apple", reply.apple_id, true}},
            true}});
    // The form closes after the add is requested, whether the account was new or already listed.
    close_apple_form(form);
}

void apply_calendar_list_reply(SettingsApp& app, CalendarListReply reply) {
    auto it = app.calendars.calendar_lists.find(reply.source_key);
    if (it == app.calendars.calendar_lists.end()) return;  // removed meanwhile
    if (auto* list = std::get_if<std::vector<CalendarChoice>>(&reply.result)) {
        it->second.load = CalendarListState::Loaded{std::move(*list)};
    } else {
        const auto colon = reply.source_key.find(':');
        const std::string provider = reply.source_key.substr(0, colon);
        it->second.load = CalendarListState::Failed{
            calendar_choice::failure_message(provider, std::get<std::string>(reply.result))};
    }
}

void calendars_section(SettingsApp& app, const Palette& palette) {
    auto& state = app.calendars;
    // All waiting replies are applied before drawing, so this frame already shows their effects.
    while (auto reply = state.icloud_replies.receiver.try_receive()) {
        apply_icloud_reply(app, std::move(*reply));
    }
    while (auto reply = state.password_saves.receiver.try_receive()) {
        apply_password_saved(app, std::move(*reply));
    }
    while (auto reply = state.calendar_list_replies.receiver.try_receive()) {
        apply_calendar_list_reply(app, std::move(*reply));
    }

    // Drawing yields at most one action per frame; the list puts it here.
    std::optional<SourceListAction> action;
    SourceListRequests requests;
    // Handed to the list only while the tray program is not running.
    const TrayNoteState tray_stopped{app.tray.starting(), &app.tray.start_error};
    {
        Card card(palette);
        SourceListInputs in{palette,
                            app.dark_theme,
                            app.config,
                            app.source_statuses,
                            state.calendar_lists,
                            app.clock->now(),
                            &state.row_message,
                            action,
                            requests,
                            app.tray.running ? nullptr : &tray_stopped};
        calendar_source_list(in);
    }
    // Requests are handled after the card closes, so forms open below it.
    if (requests.start_tray) start_tray_program(app);
    if (action) apply_source_action(app, *action);
    if (requests.unknown_provider) {
        const auto& key = *requests.unknown_provider;
        // The row message names the provider part of the unknown key.
        state.row_message = {key, fmt::format("Wren Bell cannot sign in to “{}” accounts. Remove "
                                              "this one and add the account again.",
                                              key.substr(0, key.find(':')))};
    }
    if (requests.ics_add) {
        if (auto path = ask_for_ics_file()) add_ics_source(app, std::move(*path));
    }
    if (requests.ics_link) {
        state.ics_link_form.open = true;
        state.ics_link_form.focus_field = true;
    }
    // Opened before it is drawn, so the form shows on the same frame as the click.
    if (requests.apple_signin) open_apple_form(state.apple_form, std::move(*requests.apple_signin));
    if (state.apple_form.open) apple_form(app, palette);
    if (state.ics_link_form.open) ics_link_form(app, palette);
    // Sign-in starts last, after every other request of the frame is handled.
    if (requests.signin_provider) start_signin(app, *requests.signin_provider);
}

}  // namespace wrenbell_settings
