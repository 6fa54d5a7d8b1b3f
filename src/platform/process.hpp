// Starting system programs with an argument vector (never through a shell), waiting for them
// with a time limit, and handing an address to the desktop's default handler.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace platform {

struct ProcessOptions {
    // How long to wait for the program to exit. When it runs longer, its whole process group
    // is killed and the run counts as timed out.
    std::chrono::milliseconds time_limit{2000};
    // Capture standard output and standard error; otherwise both go to /dev/null. A program
    // that starts long-lived children (a browser) must not share a pipe with them, so such
    // programs are run without capture.
    bool capture_output = true;
};

struct ProcessRun {
    enum class Outcome { Exited, Signalled, TimedOut };
    Outcome outcome = Outcome::Exited;
    int exit_code = 0;   // for Exited
    std::string output;  // standard output, when captured
    std::string errors;  // standard error, when captured

    bool succeeded() const { return outcome == Outcome::Exited && exit_code == 0; }
};

// Runs argv[0] (looked up in PATH) with the arguments argv[1..], standard input from /dev/null.
// Output is read while the program runs, and only until it exits: a grandchild that keeps the
// pipe open does not hold the caller up. Fails when the program could not be started.
core::Result<ProcessRun, core::Error> run_process(const std::vector<std::string>& argv,
                                                  const ProcessOptions& options = {});

// Whether the desktop has a default application for the URL scheme (e.g. "msteams").
// Answers no when the query program is missing, fails or takes longer than about two seconds.
bool url_scheme_has_handler(std::string_view scheme);

// Hands the address to the desktop's default handler. The error text says why it failed.
core::Result<void, core::Error> open_url(std::string_view url);

}  // namespace platform
