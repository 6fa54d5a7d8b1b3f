/*
 * Runs the Apple form's two background jobs and writes the messages the form shows.
 * check_icloud_account asks for the account's calendar home with the credentials, and
 * save_icloud_password puts the password into the token store. Each job fills an IcloudCheckReply
 * carrying the job's check number and Apple ID, sets `error` only on failure, and sends the reply
 * once over the job's channel.
 */
#include "settings/icloud_check.hpp"

#include <fmt/format.h>

#include <exception>

#include "accounts/apple.hpp"
#include "accounts/caldav.hpp"
#include "accounts/token_store.hpp"
#include "build_settings.hpp"
#include "settings/source_problems.hpp"

namespace wrenbell_settings {
namespace {

bool has(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

// Matches substrings of the error text in order: a 401 status, then a 403 status, then an
// unreachable-host error. Any other text is shown in parentheses after a general message.
std::string icloud_failure_message(std::string_view error) {
    if (has(error, "status code 401")) {
        return fmt::format("Apple did not accept that Apple ID and app-specific password. Use an "
                           "app-specific password from {}, not your Apple ID password.",
                           build_settings::apple_account_host);
    }
    if (has(error, "status code 403")) {
        return "Apple refused access for this account. Check that iCloud Calendar is turned on "
               "for it.";
    }
    if (source_status::names_unreachable(error)) {
        return "Could not reach iCloud. Check your internet connection and try again.";
    }
    return fmt::format("Could not connect to iCloud ({}).", error);
}

void check_icloud_account(IcloudCheckJob job) {
    IcloudCheckReply reply{job.check, job.apple_id, std::nullopt};
    try {
        // The calendar home only has to exist: the tray program finds it again when it connects.
        auto home = caldav::discover_calendar_home(
            apple::basic_authorization(job.apple_id, job.password));
        // A failed result and a thrown exception both become a message for the form, and the reply
        // is sent in either case.
        if (!home) reply.error = icloud_failure_message(home.error().text());
    } catch (const std::exception& e) {
        reply.error = icloud_failure_message(e.what());
    }
    // A window that closed meanwhile takes no reply.
    (void)job.replies.send(std::move(reply));
}

std::string password_store_failure(std::string_view why) {
    return fmt::format("Could not save the password securely on this computer: {}", why);
}

void save_icloud_password(PasswordSaveJob job) {
    IcloudCheckReply reply{job.check, job.apple_id, std::nullopt};
    // The password is stored under the pair "apple" and the Apple ID; on failure the store's
    // reason is put into the form's message.
    if (auto saved = token_store::save_token({"apple", job.apple_id}, job.password); !saved) {
        reply.error = password_store_failure(saved.error().text());
    }
    (void)job.replies.send(std::move(reply));
}

}  // namespace wrenbell_settings
