/*
 * Answers the token, calendar-list and event-list endpoints on a LoopbackServer. Each handler,
 * under mutex_, records a Seen for the request, then takes its answer from a script through
 * next(), falling back to a default. The constructor points the Zoho client at these URLs once the
 * server has started, and the destructor clears that override, so client calls reach this server
 * only while the object lives.
 */
#include "support/zoho_standin.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "accounts/zoho.hpp"

namespace testing_support {

ZohoStandin::ZohoStandin() : server_({"accounts.zoho.com", "calendar.zoho.com"}) {
    server_.https().Post("/oauth/v2/token", [this](const httplib::Request& req,
                                                   httplib::Response& res) {
        std::lock_guard lock(mutex_);
        token_seen_.push_back(seen(req));
        // The hook runs with mutex_ held, so it must not call this object's locking methods.
        if (token_hook_) token_hook_();
        // Counts every token request, scripted or refused, so after two scripted answers the first
        // fallback hands out "access-3".
        ++tokens_handed_;
        const Answer fallback{
            200, R"({"access_token":"access-)" + std::to_string(tokens_handed_) +
                     R"(","expires_in":3600,"api_domain":"https://www.zohoapis.com"})"};
        // A refused refresh token wins over the script and leaves it unconsumed.
        const bool refused =
            std::find(refused_tokens_.begin(), refused_tokens_.end(),
                      req.get_param_value("refresh_token")) != refused_tokens_.end();
        const auto answer =
            refused ? Answer{200, R"({"error":"invalid_code"})"} : next(token_script_, fallback);
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    });
    server_.get("/api/v1/calendars", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        list_seen_.push_back(seen(req));
        const auto answer = next(list_script_, {200, R"({"calendars":[]})"});
        res.status = answer.status;
        res.set_content(answer.body, "application/json");
    });
    server_.get(R"(/api/v1/calendars/([^/]+)/events)",
                [this](const httplib::Request& req, httplib::Response& res) {
                    std::lock_guard lock(mutex_);
                    auto s = seen(req);
                    // matches[1] is the one path segment the ([^/]+) group took; range comes from
                    // the query, already decoded.
                    s.uid = req.matches[1];
                    s.range = req.get_param_value("range");
                    event_seen_.push_back(s);
                    // operator[] makes an empty script for an unscripted calendar, which then gets
                    // the empty event list.
                    const auto answer = next(event_scripts_[s.uid], {200, R"({"events":[]})"});
                    res.status = answer.status;
                    res.set_content(answer.body, "application/json");
                });
    server_.start();
    zoho::set_test_zoho_client(zoho::ZohoClient{"https://accounts.zoho.com/oauth/v2/token",
                                                "https://calendar.zoho.com/api/v1", kClientId,
                                                kClientSecret});
}

ZohoStandin::~ZohoStandin() { zoho::set_test_zoho_client(std::nullopt); }

// The last answer is never popped: a script [A, B] answers A, then B from then on; an empty script
// answers the fallback each time.
ZohoStandin::Answer ZohoStandin::next(std::deque<Answer>& script, const Answer& fallback) {
    if (script.empty()) return fallback;
    Answer answer = script.front();
    if (script.size() > 1) script.pop_front();
    return answer;
}

ZohoStandin::Seen ZohoStandin::seen(const httplib::Request& req) const {
    Seen s;
    s.target = req.target;
    s.authorization = req.get_header_value("Authorization");
    s.accept = req.get_header_value("Accept");
    s.content_type = req.get_header_value("Content-Type");
    s.body = req.body;
    // 0 until set_clock gives a clock.
    s.at = clock_ ? clock_() : 0;
    return s;
}

void ZohoStandin::token_answers(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    // Replaces the whole script, including any answers left from earlier.
    token_script_.assign(answers.begin(), answers.end());
}

void ZohoStandin::refuse_refresh_token(std::string token) {
    std::lock_guard lock(mutex_);
    refused_tokens_.push_back(std::move(token));
}

void ZohoStandin::on_token_request(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    token_hook_ = std::move(hook);
}

void ZohoStandin::list_answers(std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    list_script_.assign(answers.begin(), answers.end());
}

void ZohoStandin::event_answers(const std::string& uid, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    event_scripts_[uid].assign(answers.begin(), answers.end());
}

void ZohoStandin::set_clock(std::function<long()> clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

std::vector<ZohoStandin::Seen> ZohoStandin::token_requests() const {
    std::lock_guard lock(mutex_);
    return token_seen_;
}

std::vector<ZohoStandin::Seen> ZohoStandin::list_requests() const {
    std::lock_guard lock(mutex_);
    return list_seen_;
}

std::vector<ZohoStandin::Seen> ZohoStandin::event_requests() const {
    std::lock_guard lock(mutex_);
    return event_seen_;
}

std::string ZohoStandin::calendar_list(const std::vector<std::string>& uids) {
    nlohmann::json calendars = nlohmann::json::array();
    // nlohmann::json keeps keys sorted, so each entry is dumped as {"name":...,"uid":...} whatever
    // the insertion order.
    for (const auto& uid : uids) calendars.push_back({{"uid", uid}, {"name", "Calendar " + uid}});
    return nlohmann::json{{"calendars", calendars}}.dump();
}

std::string ZohoStandin::event_list(const std::vector<Event>& events) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& e : events) {
        list.push_back({{"uid", e.uid},
                        {"title", e.title},
                        {"dateandtime", {{"start", e.start}, {"end", e.end}}}});
    }
    return nlohmann::json{{"events", list}}.dump();
}

}  // namespace testing_support
