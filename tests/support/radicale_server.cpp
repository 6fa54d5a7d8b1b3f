/*
 * Builds a Radicale instance in a temporary folder. It writes collection folders with a
 * .Radicale.props file and one .ics file per item, a plain-text htpasswd file, and a config that
 * points TLS at a test certificate. It then starts the server through python3, appending its
 * output to radicale.log. The constructor polls the port until it accepts connections, and fails
 * with the log if the process ends or 20 seconds pass. Only after that does it route the HTTPS
 * client to the server; the destructor removes the route and kills the process. Free functions
 * build the sample iCalendar texts, with times in a Berlin VTIMEZONE.
 */
#include "support/radicale_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "accounts/apple.hpp"
#include "accounts/http_client.hpp"
#include "support/loopback_server.hpp"

extern char** environ;

namespace testing_support {
namespace {

// A port nobody listens on right now (the kernel's choice for a socket bound to port 0).
int free_port() {
    // Binding to port 0 lets the kernel choose a port, which getsockname reads back. The socket is
    // closed before Radicale binds that number.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0) close(s);
        throw std::runtime_error("no free loopback port");
    }
    close(s);
    return ntohs(address.sin_port);
}

// Makes a single connect attempt; it succeeds once the server is listening.
bool accepts_connections(int port) {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (s >= 0) close(s);
    return ok;
}

// Day 2026-03-05 with hour 9 gives "20260305T090000", a local time that the TZID parameter places
// in Berlin.
std::string local_stamp(std::chrono::sys_days day, int hour) {
    return fmt::format("{:%Y%m%d}T{:02}0000", day, hour);
}

// Included in each calendar text, so the TZID=Europe/Berlin references resolve within the item
// itself.
const char* kBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\n"
    "DTSTART:19700329T020000\r\nRRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\n"
    "DTSTART:19701025T030000\r\nRRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
    "END:VTIMEZONE\r\n";

}  // namespace

std::string one_event(const std::string& uid, const std::string& title, std::chrono::sys_days day,
                      int hour) {
    // The end is the same day at hour + 1, and DTSTAMP is fixed, so the same arguments always give
    // identical text.
    return fmt::format(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n{}"
        "BEGIN:VEVENT\r\nUID:{}\r\nDTSTAMP:20260101T000000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:{}\r\nDTEND;TZID=Europe/Berlin:{}\r\nSUMMARY:{}\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n",
        kBerlin, uid, local_stamp(day, hour), local_stamp(day, hour + 1), title);
}

std::vector<RadicaleCalendar> sample_calendars(std::chrono::sys_seconds now) {
    using namespace std::chrono;
    // floor<days> gives midnight UTC of now's day, so the first stand-up is on the next day; now
    // 2026-03-04T22:30Z gives 2026-03-05.
    const sys_days first = floor<days>(now) + days(1);
    // An override reuses the UID "standup", and its RECURRENCE-ID names the 09:00 occurrence that
    // is `index` days after the first. Index 1 is the second occurrence.
    auto override_of = [&](int index, const std::string& body) {
        return fmt::format("BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20260101T000000Z\r\n"
                           "RECURRENCE-ID;TZID=Europe/Berlin:{}\r\n{}END:VEVENT\r\n",
                           local_stamp(first + days(index), 9), body);
    };
    // The master runs 09:00 to 09:15 daily with COUNT=5. Override 1 moves its occurrence to 11:00
    // to 12:00 under a new summary, and override 2 keeps its start but is marked CANCELLED.
    const std::string standup = fmt::format(
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n{}"
        "BEGIN:VEVENT\r\nUID:standup\r\nDTSTAMP:20260101T000000Z\r\n"
        "DTSTART;TZID=Europe/Berlin:{}\r\nDTEND;TZID=Europe/Berlin:{}\r\n"
        "RRULE:FREQ=DAILY;COUNT=5\r\nSUMMARY:Stand-up\r\nEND:VEVENT\r\n{}{}END:VCALENDAR\r\n",
        kBerlin, local_stamp(first, 9), fmt::format("{:%Y%m%d}T091500", first),
        override_of(1, fmt::format("DTSTART;TZID=Europe/Berlin:{}\r\n"
                                   "DTEND;TZID=Europe/Berlin:{}\r\nSUMMARY:Stand-up (moved)\r\n",
                                   local_stamp(first + days(1), 11),
                                   local_stamp(first + days(1), 12))),
        override_of(2, fmt::format("DTSTART;TZID=Europe/Berlin:{}\r\nSTATUS:CANCELLED\r\n"
                                   "SUMMARY:Stand-up\r\n",
                                   local_stamp(first + days(2), 9))));
    // Has no times, so it needs no VTIMEZONE.
    const std::string todo =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\nBEGIN:VTODO\r\n"
        "UID:todo-1\r\nDTSTAMP:20260101T000000Z\r\nSUMMARY:Water the plants\r\n"
        "END:VTODO\r\nEND:VCALENDAR\r\n";
    return {
        {"work", "Work", "VEVENT",
         {standup, one_event("review", "Design review", first + days(1), 15),
          one_event("planning", "Quarterly planning", first + days(30), 10)}},
        {"home", "", "", {}},
        {"chores", "Chores", "VTODO", {todo}},
    };
}

RadicaleServer::RadicaleServer(const std::vector<std::string>& hosts, std::string user,
                               std::string password,
                               const std::vector<RadicaleCalendar>& calendars)
    : user_(std::move(user)), authorization_(apple::basic_authorization(user_, password)) {
    // Appending localhost as LoopbackServer does means the same host list reuses the same cached
    // certificate.
    std::vector<std::string> names = hosts;
    names.push_back("localhost");
    const TestCertificate cert = test_certificate(names);

    // Laid out under the folder that the config's filesystem_folder names, so
    // calendar_path("work") maps to root/work.
    const auto root = dir_ / "collections" / "collection-root" / user_;
    for (const auto& calendar : calendars) {
        const auto folder = root / calendar.name;
        std::filesystem::create_directories(folder);
        // "work" gives {"tag": "VCALENDAR", "D:displayname": "Work",
        // "C:supported-calendar-component-set": "VEVENT"}; "home" gives just {"tag": "VCALENDAR"}.
        std::string props = "{\"tag\": \"VCALENDAR\"";
        if (!calendar.display_name.empty()) {
            props += ", \"D:displayname\": \"" + calendar.display_name + "\"";
        }
        if (!calendar.components.empty()) {
            props += ", \"C:supported-calendar-component-set\": \"" + calendar.components + "\"";
        }
        write_text(folder / ".Radicale.props", props + "}");
        // Items are stored as item0.ics, item1.ics, ... in list order.
        for (std::size_t i = 0; i < calendar.items.size(); ++i) {
            write_text(folder / ("item" + std::to_string(i) + ".ics"), calendar.items[i]);
        }
    }
    // One "user:password" line in clear text, matching htpasswd_encryption = plain below.
    write_text(dir_ / "users", user_ + ":" + password + "\n");

    port_ = free_port();
    write_text(dir_ / "config",
               "[server]\n"
               "hosts = 127.0.0.1:" + std::to_string(port_) + "\n"
               "ssl = True\n"
               "certificate = " + cert.cert.string() + "\n"
               "key = " + cert.key.string() + "\n"
               "[auth]\n"
               "type = htpasswd\n"
               "htpasswd_filename = " + (dir_ / "users").string() + "\n"
               "htpasswd_encryption = plain\n"
               "delay = 0\n"
               "[rights]\n"
               "type = owner_only\n"
               "[storage]\n"
               "filesystem_folder = " + (dir_ / "collections").string() + "\n"
               "[web]\n"
               "type = none\n"
               "[logging]\n"
               "level = warning\n");

    const std::string log = (dir_ / "radicale.log").string();
    const std::string config = (dir_ / "config").string();
    // The server dies with this process even when a test crashes: the parent-death signal is
    // asked for before Radicale starts (and the start is abandoned when the parent is gone).
    const std::string launcher =
        "import ctypes, os, runpy, sys\n"
        "ctypes.CDLL(None).prctl(1, 9)\n"
        "if os.getppid() != " + std::to_string(getpid()) + ": sys.exit(1)\n"
        "sys.argv = ['radicale', '--config', sys.argv[1]]\n"
        "runpy.run_module('radicale', run_name='__main__')\n";
    // python3 is given by absolute path because posix_spawn does not search PATH. The script
    // arrives through -c, and the config path becomes its sys.argv[1], which it then hands to
    // Radicale's own argument list.
    std::vector<std::string> args = {"/usr/bin/python3", "-c", launcher, config};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output is appended to the log and standard error is duplicated onto it, so log()
    // shows both.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("could not start Radicale");

    // Checks every 50 ms. A WNOHANG wait notices a process that ended early and reaps it, without
    // blocking while it still runs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts_connections(port_)) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("Radicale ended at start: " + this->log());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            // A throwing constructor gets no destructor call, so the process is killed and reaped
            // here before throwing.
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            throw std::runtime_error("Radicale did not start listening: " + this->log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // The single entry with no host or port sends every address to Radicale's port. The CA matches
    // the one that signed the server certificate.
    http_client::set_test_route(http_client::TestRoute{
        {"::127.0.0.1:" + std::to_string(port_)}, LoopbackServer::ca_file().string()});
}

RadicaleServer::~RadicaleServer() {
    http_client::set_test_route(std::nullopt);
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::string RadicaleServer::calendar_path(const std::string& calendar) const {
    return "/" + user_ + "/" + calendar + "/";
}

// The host is reached through the test route; the Basic authorization was computed once in the
// constructor, and redirects are not followed. Any failure that perform reports throws, with the
// server log appended.
void RadicaleServer::put_item(const std::string& host, const std::string& calendar,
                              const std::string& name, const std::string& text) {
    http_client::Request put;
    put.method = "PUT";
    put.url = "https://" + host + calendar_path(calendar) + name;
    put.headers = {"Authorization: " + authorization_, "Content-Type: text/calendar"};
    put.body = text;
    put.redirects = http_client::Redirects::None;
    const auto done = http_client::perform(put);
    if (!done) throw std::runtime_error("PUT failed: " + done.error().text() + "\n" + log());
}

std::string RadicaleServer::log() const {
    std::error_code ignored;
    // Returns empty text when the server has not written a log yet; the error_code form keeps
    // exists() from throwing.
    if (!std::filesystem::exists(dir_ / "radicale.log", ignored)) return {};
    return read_text(dir_ / "radicale.log");
}

}  // namespace testing_support
