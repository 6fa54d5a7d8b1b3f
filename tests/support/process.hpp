// Runs a helper program of the tests (xwd, xdotool, ...) from an argument vector, never a shell.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
    int exit_code = -1;  // -1 when it did not end normally or ran out of time (then it is killed)
    std::string out;     // everything it wrote to standard output
};

// Starts argv[0] (looked up on PATH) with the arguments and waits at most `limit` for its end.
ProcessResult run_process(const std::vector<std::string>& argv,
                          std::chrono::milliseconds limit = std::chrono::seconds(20));

// Whether a program of that name is on PATH.
bool program_on_path(const std::string& name);

}  // namespace testing_support
