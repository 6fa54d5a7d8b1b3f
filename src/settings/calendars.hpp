// The "Calendars" section: the card with the source list, the change the list reports, adding
// .ics files and links, the Apple account form, and the browser sign-in of the other accounts,
// which the tray program runs (`wrenbell --oauth-signin <provider>`) and which reaches this
// window through config.toml.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.hpp"
#include "settings/source_list.hpp"

namespace wrenbell_settings {

// The whole section, once per frame.
void calendars_section(SettingsApp& app, const Palette& palette);

// "Calendars" and how many are connected.
void calendars_header(const Palette& palette, std::size_t count);
// The add buttons; they only fill in the requests.
void add_calendar_buttons(std::size_t count, const Palette& palette, SourceListRequests& requests);
// "Connect" (disabled while a check runs) and "Cancel".
void apple_connect_buttons(bool connecting, const Palette& palette, bool& connect_clicked,
                           bool& cancel_clicked);
// The context menu of a text field (the field drawn just before): "Paste" and "Clear".
void paste_clear_menu(const char* field_id, std::string& text);

// Carries out one action of the list, saving what it changes.
void apply_source_action(SettingsApp& app, const SourceListAction& action);
// The answer of the Apple form's check (a success starts the store of the password), and the
// answer of that store (a success adds the account).
void apply_icloud_reply(SettingsApp& app, IcloudCheckReply reply);
void apply_password_saved(SettingsApp& app, IcloudCheckReply reply);
void apply_calendar_list_reply(SettingsApp& app, CalendarListReply reply);

// Appends an .ics source for a path or address and saves.
void add_ics_source(SettingsApp& app, std::string path_or_url);

// What the Apple form checks: the Apple ID trimmed and in lower case, the password without any
// white space.
std::string normalise_apple_id(std::string_view typed);
std::string normalise_app_password(std::string_view typed);

// Why a typed calendar address cannot be added, or nothing; `url` becomes the address to store.
std::optional<std::string> check_ics_link(std::string& url);

// The notice under the add buttons when the credential store cannot be opened, or nothing.
const std::string* credential_store_notice();

}  // namespace wrenbell_settings
