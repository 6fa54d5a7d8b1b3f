// A stand-in for Zoho's accounts and calendar servers on loopback, under their real host names:
// the token endpoint, the calendar list and each calendar's event list. Answers come from
// scripts (the last answer of a script repeats); every request is recorded. While it lives, the
// Zoho client talks to it with the client id "test-client-id" and the secret kClientSecret.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace testing_support {

class ZohoStandin {
  public:
    static constexpr const char* kClientId = "test-client-id";
    static constexpr const char* kClientSecret = "5ec2e7a11ce5ec2e7a11ce5ec2e7a11ce5ec2e7a11";

    struct Answer {
        int status = 200;
        std::string body;
    };
    struct Seen {
        std::string target;         // path and query as sent
        std::string authorization;  // header
        std::string accept;         // header
        std::string content_type;   // header
        std::string body;
        std::string uid;    // event lists: the calendar
        std::string range;  // event lists: the decoded range parameter
        long at = 0;        // the value of `clock` when it came
    };

    ZohoStandin();
    ~ZohoStandin();
    ZohoStandin(const ZohoStandin&) = delete;
    ZohoStandin& operator=(const ZohoStandin&) = delete;

    // Scripts. By default a token answer hands out "access-1", "access-2", ... for an hour, the
    // calendar list is empty, and a calendar has no events.
    void token_answers(std::vector<Answer> answers);
    void list_answers(std::vector<Answer> answers);
    void event_answers(const std::string& uid, std::vector<Answer> answers);

    // A refresh with this refresh token is answered as Zoho answers a revoked one, whatever the
    // token script says.
    void refuse_refresh_token(std::string token);
    // Called on each token request, after it is recorded.
    void on_token_request(std::function<void()> hook);

    // What `Seen::at` is read from (a test's elapsed seconds, say).
    void set_clock(std::function<long()> clock);

    std::vector<Seen> token_requests() const;
    std::vector<Seen> list_requests() const;
    std::vector<Seen> event_requests() const;

    // {"calendars":[{"uid":...},...]}
    static std::string calendar_list(const std::vector<std::string>& uids);
    // {"events":[...]} of timed events, each {"uid","title","dateandtime":{"start","end"}}.
    struct Event {
        std::string uid;
        std::string title;
        std::string start;  // Zoho date-time text
        std::string end;
    };
    static std::string event_list(const std::vector<Event>& events);

  private:
    Answer next(std::deque<Answer>& script, const Answer& fallback);
    Seen seen(const httplib::Request& request) const;

    mutable std::mutex mutex_;
    std::deque<Answer> token_script_;
    std::vector<std::string> refused_tokens_;
    std::function<void()> token_hook_;
    std::deque<Answer> list_script_;
    std::map<std::string, std::deque<Answer>> event_scripts_;
    std::vector<Seen> token_seen_;
    std::vector<Seen> list_seen_;
    std::vector<Seen> event_seen_;
    std::function<long()> clock_;
    int tokens_handed_ = 0;
    LoopbackServer server_;
};

}  // namespace testing_support
