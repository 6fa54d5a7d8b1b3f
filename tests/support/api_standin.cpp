/*
 * A recording wrapper over LoopbackServer's HTTPS routes. on_get and on_post wrap each handler
 * with recording, which appends a Seen entry under mutex_ and then calls the handler. Tests read
 * the log through seen, seen_under and stamps_under, and forget clears it.
 */
#include "support/api_standin.hpp"

namespace testing_support {

ApiStandIn::ApiStandIn(std::vector<std::string> hosts) : server_(std::move(hosts)) {}

ApiStandIn::Handler ApiStandIn::recording(Handler handler) {
    // The entry is logged before the handler runs. The handler runs outside the lock, so it may
    // call seen() without deadlock.
    return [this, handler = std::move(handler)](const httplib::Request& req,
                                                httplib::Response& res) {
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.method, req.get_header_value("Host"), req.target, req.path,
                             req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type"), req.body,
                             stamp_ ? stamp_() : 0});
        }
        handler(req, res);
    };
}

void ApiStandIn::on_get(const std::string& pattern, Handler handler) {
    server_.https().Get(pattern, recording(std::move(handler)));
}

void ApiStandIn::on_post(const std::string& pattern, Handler handler) {
    server_.https().Post(pattern, recording(std::move(handler)));
}

void ApiStandIn::set_stamp(std::function<std::int64_t()> stamp) {
    std::lock_guard lock(mutex_);
    stamp_ = std::move(stamp);
}

std::vector<ApiStandIn::Seen> ApiStandIn::seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::vector<ApiStandIn::Seen> ApiStandIn::seen_under(std::string_view path_prefix) const {
    std::lock_guard lock(mutex_);
    std::vector<Seen> out;
    for (const auto& s : seen_) {
        // Compares against the decoded path, not the target, so the query string never affects the
        // match.
        if (std::string_view(s.path).starts_with(path_prefix)) out.push_back(s);
    }
    return out;
}

std::vector<std::int64_t> ApiStandIn::stamps_under(std::string_view path_prefix) const {
    std::vector<std::int64_t> out;
    // The lock is taken inside seen_under, so this method must not lock again.
    for (const auto& s : seen_under(path_prefix)) out.push_back(s.at);
    return out;
}

void ApiStandIn::forget() {
    std::lock_guard lock(mutex_);
    seen_.clear();
}

void reply_json(httplib::Response& res, const std::string& json, int status) {
    res.status = status;
    res.set_content(json, "application/json");
}

}  // namespace testing_support
