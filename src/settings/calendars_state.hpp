// The state the Calendars section keeps in the window between frames: the Apple form, the
// calendar-address form, each account's calendar choice, the reply channels of the background
// workers, and the seams through which the section starts those workers and the sign-in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "config/sources.hpp"
#include "core/channel.hpp"
#include "core/result.hpp"
#include "settings/calendar_lists.hpp"
#include "settings/icloud_check.hpp"

namespace wrenbell_settings {

struct AppleAccountForm {
    bool open = false;
    std::string apple_id;      // as typed
    std::string app_password;  // as typed
    std::optional<std::string> error;
    bool connecting = false;
    // The check the form waits for and the password it was given, stored when it succeeds; then
    // the same number stands for the store of the password, and the account is added when that
    // succeeds. A cancelled or reopened form waits for none, so an abandoned check leaves nothing
    // behind (a store already under way still keeps the password, but adds no account).
    std::optional<std::uint64_t> waiting_for;
    bool focus_field = false;  // the Apple ID field takes the keyboard when the form opens
    std::string checked_password;
    std::uint64_t checks_started = 0;
};

// "Add .ics link...": the address of a published calendar.
struct IcsLinkForm {
    bool open = false;
    bool focus_field = false;  // the address field takes the keyboard when the form opens
    std::string url;
    std::optional<std::string> error;
};

// Both ends of a reply channel; workers get copies of the sender.
template <class T>
struct ReplyChannel {
    ReplyChannel() : ReplyChannel(core::make_channel<T>()) {}
    core::Sender<T> sender;
    core::Receiver<T> receiver;

  private:
    explicit ReplyChannel(std::pair<core::Sender<T>, core::Receiver<T>> ends)
        : sender(std::move(ends.first)), receiver(std::move(ends.second)) {}
};

// How the section starts its outside work; tests put their own in place.
struct CalendarWorkers {
    // Each runs the job on a thread of its own (check_icloud_account, load_account_calendars).
    std::function<void(IcloudCheckJob)> check_icloud;
    std::function<void(CalendarListJob)> load_calendars;
    // Runs save_icloud_password on a thread of its own: the keyring may wait for its unlock
    // prompt, and the window goes on drawing meanwhile.
    std::function<void(PasswordSaveJob)> save_password;
    // token_store::key_entry.
    std::function<core::Result<void, std::string>()> open_key_entry;
    // Starts `wrenbell --oauth-signin <provider>` beside this program and reaps it.
    std::function<void(const std::string& provider)> start_signin;

    static CalendarWorkers standard();
};

struct CalendarsState {
    AppleAccountForm apple_form;
    IcsLinkForm ics_link_form;
    std::map<config::SourceKey, CalendarListState> calendar_lists;
    ReplyChannel<IcloudCheckReply> icloud_replies;
    ReplyChannel<IcloudCheckReply> password_saves;
    ReplyChannel<CalendarListReply> calendar_list_replies;
    // "Sign in again" refused for a row (its key) and why.
    std::optional<std::pair<config::SourceKey, std::string>> row_message;
    CalendarWorkers workers = CalendarWorkers::standard();
};

}  // namespace wrenbell_settings
