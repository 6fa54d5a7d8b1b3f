// What the program-level tests need around the real tray program: a sandbox of its folders, the
// program (or a helper such as a tray host) started as a child that never outlives the test, and
// waiting for log lines with a time limit.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "support/calendar_text.hpp"
#include "support/temp_dir.hpp"

namespace gui_support {

// Private XDG folders, HOME and runtime folder for one or more runs of the program, so that no
// run reads or writes the user's files, and the log those runs write.
class ProgramHome {
public:
    ProgramHome();

    const std::filesystem::path& root() const { return root_.path(); }
    // The data folder: config.toml, the log, the lock and the request files.
    std::filesystem::path data_dir() const;
    std::filesystem::path log_file() const { return data_dir() / "wrenbell.log"; }
    std::filesystem::path config_file() const { return data_dir() / "config.toml"; }

    // The whole log so far; empty when there is none yet.
    std::string log() const;
    // How many lines of the log hold `fragment`.
    int log_count(std::string_view fragment) const;

    // Replaces config.toml at once, so that the program never reads half a file.
    void write_config(const config::Config& settings) const;
    void write_file(const std::filesystem::path& path, std::string_view text) const;

    // The current environment with the sandbox's folders, no session bus (so no bus daemon is
    // started on the program's behalf), the X11 display only, silent audio and UTC.
    std::vector<std::string> environment() const;

private:
    testing_support::TempDir root_;
};

// Makes a program started with `env` record into `record` every change of its environment made
// while it runs more than one thread (a thread reading the environment while it changes can
// crash the process). The file stays absent when there is none.
void add_environment_audit(std::vector<std::string>& env, const std::filesystem::path& record);

// A child process in its own process group, started from an argument vector. Its standard
// output and error go to `output`. When the object goes, the whole group is ended and reaped,
// and then whatever it started outside the group (the tray program a settings window starts in
// a session of its own): every process of it carries a mark of this child in its environment.
// When a sanitizer ends the test program first, its death callback ends the group.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::filesystem::path& output);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // How starting it failed, when it did.
    const std::string& error() const { return error_; }

    // The exit status once it ended within `limit`: the exit code, or minus the signal number.
    std::optional<int> wait_for_exit(std::chrono::milliseconds limit);
    bool running();
    // Ends the whole group, and then what it started elsewhere: a polite signal first, then a
    // kill.
    void stop();
    // The running processes that it (or what it started) started outside its group, by their
    // mark.
    std::vector<pid_t> started_elsewhere() const;

private:
    std::optional<int> ended();

    std::string mark_;  // the environment entry its processes carry
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::optional<int> status_;
    std::string error_;
};

// The tray program built next to these tests, run in `home`.
class Program : public Child {
public:
    Program(const ProgramHome& home, const std::vector<std::string>& args,
            std::filesystem::path program = default_path());
    static std::filesystem::path default_path();
};

// Calls `done` every `poll` until it says so or `limit` passes; returns `done()`.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// Waits until at least `count` lines of the log hold `fragment`.
bool wait_for_log(const ProgramHome& home, std::string_view fragment,
                  std::chrono::milliseconds limit, int count = 1);

// The last lines of the log, for failure messages.
std::string log_tail(const ProgramHome& home, int lines = 25);

// The first visible window that `xdotool search` finds with the criteria ("--name", "^x$").
std::optional<std::string> find_visible_window(const std::vector<std::string>& criteria);
// A window's place and size on the screen: x, y, width, height.
std::optional<std::array<int, 4>> window_geometry(const std::string& id);

// The settings program's window where it stands on the screen, when one is visible.
struct WindowOnScreen {
    std::string id;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool contains(int px, int py) const {
        return px >= x && py >= y && px < x + width && py < y + height;
    }
};
std::optional<WindowOnScreen> settings_window();

// Runs `xdotool` with `args`; true when it succeeded.
bool xdotool(std::vector<std::string> args);

// The size of the screen, from the display itself.
std::optional<std::pair<int, int>> screen_size();

using testing_support::one_meeting_calendar;

}  // namespace gui_support
