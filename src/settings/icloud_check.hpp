// The check behind the Apple form's "Connect": that an Apple ID and an app-specific password open
// the account's iCloud calendars. It runs on a thread of its own and answers once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/channel.hpp"

namespace wrenbell_settings {

struct IcloudCheckReply {
    std::uint64_t check = 0;  // the job's number: the form takes only the check it waits for
    std::string apple_id;
    std::optional<std::string> error;  // the message for the form; nothing on success
};

// The Apple ID and password come normalised by the form. The worker only checks: the form keeps
// the password and stores it when it takes the success of the check it still waits for, so a
// check the user cancelled leaves nothing behind.
struct IcloudCheckJob {
    core::Sender<IcloudCheckReply> replies;
    std::uint64_t check = 0;
    std::string apple_id;
    std::string password;
};

// Thread body: asks the iCloud CalDAV service for the account's principal and then its calendar
// home with the job's credentials, and sends one reply.
void check_icloud_account(IcloudCheckJob job);

// The password of a check that succeeded, to be kept in the token store. The keyring may first
// ask the user to unlock it and wait for the answer, so this too runs on a thread of its own;
// the reply's error is the form's message.
using PasswordSaveJob = IcloudCheckJob;
void save_icloud_password(PasswordSaveJob job);

// The form's message when the password cannot be kept, with the reason.
std::string password_store_failure(std::string_view why);

// The form's message for a failed check's error text.
std::string icloud_failure_message(std::string_view error);

}  // namespace wrenbell_settings
