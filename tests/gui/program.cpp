#include "gui/program.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#endif

#include "platform/fs.hpp"
#include "support/process.hpp"

extern char** environ;

namespace gui_support {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_runs{0};

// The process groups of the children still running. A sanitizer that finds a fault ends the test
// program at once, without the destructors that would end them: left running, they would stay on
// the display and in the tray host and mislead the tests that come after. The sanitizer's death
// callback ends them instead, so the table is read with atomics and signals only.
constexpr std::size_t kMaxChildren = 64;
std::array<std::atomic<pid_t>, kMaxChildren> g_live_groups{};

void remember_group(pid_t group) {
    for (auto& slot : g_live_groups) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, group)) return;
    }
}

void forget_group(pid_t group) {
    for (auto& slot : g_live_groups) {
        pid_t held = group;
        if (slot.compare_exchange_strong(held, 0)) return;
    }
}

#if defined(__SANITIZE_ADDRESS__)
extern "C" void end_live_groups() {
    for (auto& slot : g_live_groups) {
        if (const pid_t group = slot.load(); group > 0) ::kill(-group, SIGKILL);
    }
}

[[maybe_unused]] const bool g_death_callback_set = [] {
    __sanitizer_set_death_callback(end_live_groups);
    return true;
}();
#endif

// The variable that marks every process a child started, wherever that runs: the child's
// environment carries it, and so does everything started from there.
constexpr std::string_view kMarkVariable = "WRENBELL_TEST_CHILD";
std::atomic<int> g_marks{0};

// The processes (other than this one) whose environment holds the entry `mark`. A process that
// has ended shows no environment, so it is not among them even before it is reaped.
std::vector<pid_t> marked_processes(const std::string& mark) {
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const pid_t pid = std::stoi(name);
        if (pid == ::getpid()) continue;
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(in, variable, '\0');) {
            if (variable == mark) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

}  // namespace

ProgramHome::ProgramHome() {
    for (const char* dir : {"config", "data", "cache", "home"}) {
        std::filesystem::create_directories(root() / dir);
    }
    // The runtime folder must belong to the user alone, or libraries refuse it.
    std::filesystem::create_directories(root() / "runtime");
    ::chmod((root() / "runtime").c_str(), 0700);
    std::filesystem::create_directories(data_dir());
}

std::filesystem::path ProgramHome::data_dir() const { return root() / "config" / "wrenbell"; }

std::string ProgramHome::log() const { return testing_support::read_text(log_file()); }

int ProgramHome::log_count(std::string_view fragment) const {
    std::istringstream lines(log());
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(fragment) != std::string::npos) ++count;
    }
    return count;
}

void ProgramHome::write_config(const config::Config& settings) const {
    auto text = config::serialize_config(settings);
    if (!text) throw std::runtime_error("settings cannot be written: " + text.error());
    write_file(config_file(), *text);
}

void ProgramHome::write_file(const std::filesystem::path& path, std::string_view text) const {
    std::filesystem::create_directories(path.parent_path());
    if (auto written = platform::write_file_atomic(path, text); !written) {
        throw std::runtime_error("cannot write " + path.string() + ": " +
                                 written.error().message());
    }
}

std::vector<std::string> ProgramHome::environment() const {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const auto eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        env[std::string(text.substr(0, eq))] = std::string(text.substr(eq + 1));
    }
    // Settings of the outside world that would change what the program does.
    for (const char* name : {"WAYLAND_DISPLAY", "WRENBELL_LOG", "WRENBELL_SETTINGS_BACKENDS",
                             "WRENBELL_RENDERER", "WRENBELL_SETTINGS_SUPERVISED", "NO_COLOR",
                             "XDG_CONFIG_DIRS", "XDG_DATA_DIRS", "DBUS_SESSION_BUS_ADDRESS"}) {
        env.erase(name);
    }
    env["XDG_CONFIG_HOME"] = (root() / "config").string();
    env["XDG_DATA_HOME"] = (root() / "data").string();
    env["XDG_CACHE_HOME"] = (root() / "cache").string();
    env["HOME"] = (root() / "home").string();
    env["XDG_RUNTIME_DIR"] = (root() / "runtime").string();
    // A bus address that leads nowhere: the tray finds no StatusNotifier host at once and falls
    // back to the XEmbed icon, and no bus daemon is started that would outlive the test.
    env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (root() / "runtime" / "no-bus").string();
    env["NO_AT_BRIDGE"] = "1";
    env["GDK_BACKEND"] = "x11";
    env["SDL_AUDIODRIVER"] = "dummy";
    env["TZ"] = "UTC";
    std::vector<std::string> out;
    out.reserve(env.size());
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

void add_environment_audit(std::vector<std::string>& env, const std::filesystem::path& record) {
    auto entry = [&](std::string_view name) -> std::string* {
        for (auto& e : env) {
            if (e.starts_with(name) && e.size() > name.size() && e[name.size()] == '=') return &e;
        }
        return &env.emplace_back(std::string(name) + "=");
    };
    std::string& preload = *entry("LD_PRELOAD");
    const std::string others = preload.substr(preload.find('=') + 1);
    preload = std::string("LD_PRELOAD=") + WRENBELL_ENV_AUDIT_LIBRARY +
              (others.empty() ? "" : " " + others);
    *entry("WRENBELL_ENV_AUDIT") = "WRENBELL_ENV_AUDIT=" + record.string();
    // The sanitizers' runtime wants to come first among the libraries; here it need not.
    std::string& asan = *entry("ASAN_OPTIONS");
    asan += (asan.ends_with('=') ? "" : ":") + std::string("verify_asan_link_order=0");
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
             const std::filesystem::path& output) {
    if (argv.empty()) {
        error_ = "no program";
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // Nothing of the test program's own (such as the pipe a death test reads to its end) is
    // held open by the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A group of its own, so that whatever it starts in turn ends with it.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    mark_ = fmt::format("{}={}-{}", kMarkVariable, ::getpid(), g_marks++);
    std::vector<char*> envp;
    for (const auto& e : env) {
        if (!e.starts_with(std::string(kMarkVariable) + "=")) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
    }
    envp.push_back(mark_.data());
    envp.push_back(nullptr);

    const int spawned =
        ::posix_spawnp(&pid_, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        pid_ = -1;
        error_ = "cannot start " + argv[0] + ": " + std::strerror(spawned);
        return;
    }
    remember_group(pid_);
}

Child::~Child() { stop(); }

// Looks without reaping: the ended child keeps its process id (and so its group id) until the
// destructor has signalled the group, so the signal can never reach an unrelated process.
std::optional<int> Child::ended() {
    if (status_ || pid_ <= 0) return status_;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0) {
        return std::nullopt;
    }
    status_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    return status_;
}

std::optional<int> Child::wait_for_exit(std::chrono::milliseconds limit) {
    wait_until([&] { return ended().has_value(); }, limit, 10ms);
    return ended();
}

bool Child::running() { return pid_ > 0 && !ended(); }

void Child::stop() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(-pid_, SIGTERM);
    if (!wait_for_exit(2s)) ::kill(-pid_, SIGKILL);
    // Whatever else of the group is left goes too; the leader's id is still held.
    ::kill(-pid_, SIGKILL);
    forget_group(pid_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    // What lives on outside the group.
    for (const int signal : {SIGTERM, SIGKILL}) {
        const auto left = marked_processes(mark_);
        if (left.empty()) break;
        for (const pid_t pid : left) ::kill(pid, signal);
        wait_until([&] { return marked_processes(mark_).empty(); }, 2s, 20ms);
    }
}

std::vector<pid_t> Child::started_elsewhere() const {
    if (pid_ <= 0) return {};
    std::vector<pid_t> found = marked_processes(mark_);
    std::erase_if(found, [&](pid_t pid) { return ::getpgid(pid) == pid_; });
    return found;
}

Program::Program(const ProgramHome& home, const std::vector<std::string>& args,
                 std::filesystem::path program)
    : Child(
          [&] {
              std::vector<std::string> argv{program.string()};
              argv.insert(argv.end(), args.begin(), args.end());
              return argv;
          }(),
          home.environment(),
          home.root() / ("program-" + std::to_string(g_runs++) + ".out")) {}

std::filesystem::path Program::default_path() { return WRENBELL_PROGRAM; }

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit,
                std::chrono::milliseconds poll) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

bool wait_for_log(const ProgramHome& home, std::string_view fragment,
                  std::chrono::milliseconds limit, int count) {
    return wait_until([&] { return home.log_count(fragment) >= count; }, limit, 10ms);
}

std::string log_tail(const ProgramHome& home, int lines) {
    const std::string text = home.log();
    std::size_t start = text.size();
    for (int n = 0; n <= lines && start > 0; ++n) {
        const auto nl = text.rfind('\n', start - 1);
        if (nl == std::string::npos) {
            start = 0;
            break;
        }
        start = nl;
    }
    return "log:\n" + text.substr(start);
}

std::optional<std::string> find_visible_window(const std::vector<std::string>& criteria) {
    std::vector<std::string> argv{"xdotool", "search", "--onlyvisible"};
    argv.insert(argv.end(), criteria.begin(), criteria.end());
    const auto found = testing_support::run_process(argv);
    std::istringstream ids(found.out);
    std::string id;
    if (found.exit_code != 0 || !(ids >> id)) return std::nullopt;
    return id;
}

std::optional<std::array<int, 4>> window_geometry(const std::string& id) {
    const auto geometry =
        testing_support::run_process({"xdotool", "getwindowgeometry", "--shell", id});
    std::array<int, 4> g{-1, -1, -1, -1};
    std::istringstream lines(geometry.out);
    for (std::string line; std::getline(lines, line);) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const auto key = line.substr(0, eq);
        const int value = std::atoi(line.c_str() + eq + 1);
        if (key == "X") g[0] = value;
        if (key == "Y") g[1] = value;
        if (key == "WIDTH") g[2] = value;
        if (key == "HEIGHT") g[3] = value;
    }
    if (g[0] < 0 || g[1] < 0 || g[2] <= 0 || g[3] <= 0) return std::nullopt;
    return g;
}

std::optional<WindowOnScreen> settings_window() {
    const auto id = find_visible_window({"--name", "^Wren Bell - Settings$"});
    if (!id) return std::nullopt;
    const auto g = window_geometry(*id);
    if (!g) return std::nullopt;
    return WindowOnScreen{*id, (*g)[0], (*g)[1], (*g)[2], (*g)[3]};
}

bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return testing_support::run_process(args).exit_code == 0;
}

std::optional<std::pair<int, int>> screen_size() {
    const auto r = testing_support::run_process({"xdotool", "getdisplaygeometry"});
    int width = 0;
    int height = 0;
    std::istringstream in(r.out);
    if (r.exit_code != 0 || !(in >> width >> height) || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return std::pair{width, height};
}

}  // namespace gui_support
