// A real CalDAV server for tests: Radicale (Debian's python3-radicale) on a loopback port, behind
// TLS with a certificate of the build tree's test CA, htpasswd logins, storage in a temporary
// folder. While it runs, the program's HTTPS client sends every host to it, so the build's iCloud
// addresses reach it unchanged. The process is killed when the object goes out of scope, also
// when a test fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "build_settings.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

// The account the tests serve, under the host name of the build's CalDAV root.
inline const std::string kCalDavHost = std::string("caldav.") + build_settings::icloud_domain;
inline const std::string kAppleId = "ada@example.test";
inline const std::string kAppPassword = "abcd-efgh-ijkl-mnop";

struct RadicaleCalendar {
    std::string name;          // path segment under the user's home
    std::string display_name;  // empty: none
    std::string components;    // supported components, "VEVENT", "VTODO", ...
    std::vector<std::string> items;  // whole iCalendar texts, one event (with overrides) each
};

// One event of an hour at `hour` o'clock Berlin time on the day, as a whole iCalendar text.
std::string one_event(const std::string& uid, const std::string& title, std::chrono::sys_days day,
                      int hour);

// The calendars most tests serve, around `now`: "work" ("Work", events) holds five daily
// stand-ups from tomorrow at 09:00 Berlin time (a VTIMEZONE of its own) of which the second is
// moved to 11:00 and renamed "Stand-up (moved)" and the third cancelled, a "Design review" in two
// days, and an event 30 days away; "home" (no name, no component set) is empty; "chores" holds
// to-dos only.
std::vector<RadicaleCalendar> sample_calendars(std::chrono::sys_seconds now);

class RadicaleServer {
  public:
    // Serves the calendars of one user under certificates for the host names.
    RadicaleServer(const std::vector<std::string>& hosts, std::string user, std::string password,
                   const std::vector<RadicaleCalendar>& calendars);
    ~RadicaleServer();
    RadicaleServer(const RadicaleServer&) = delete;
    RadicaleServer& operator=(const RadicaleServer&) = delete;

    int port() const { return port_; }
    // The path of a calendar collection, "/<user>/<calendar>/".
    std::string calendar_path(const std::string& calendar) const;
    // Writes (or replaces) one item of a calendar through the server, as another client would.
    void put_item(const std::string& host, const std::string& calendar, const std::string& name,
                  const std::string& text);
    // What the server wrote, for a failing test's message.
    std::string log() const;

  private:
    TempDir dir_;
    std::string user_;
    std::string authorization_;
    int port_ = 0;
    int pid_ = -1;
};

}  // namespace testing_support
