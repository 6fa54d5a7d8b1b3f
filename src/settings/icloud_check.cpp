#include "settings/icloud_check.hpp"

namespace wrenbell_settings {

void check_icloud_account(IcloudCheckJob job) {
    // The CalDAV check is not part of this build yet: the form says so and adds nothing.
    job.replies.send(IcloudCheckReply{job.check, job.apple_id,
                                      std::string("This build cannot check iCloud accounts yet.")});
}

}  // namespace wrenbell_settings
