// Writes the synthetic benchmark calendar to standard output. --now <unix seconds> moves the
// year of events; the default is the instant the benchmark uses.
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "synthetic_calendar.hpp"

int main(int argc, char** argv) {
    auto now = bench::kBenchNow;
    if (argc == 3 && std::strcmp(argv[1], "--now") == 0) {
        now = std::chrono::sys_seconds{std::chrono::seconds{std::atoll(argv[2])}};
    } else if (argc != 1) {
        std::cerr << "usage: ics_generate [--now <unix seconds>]\n";
        return 2;
    }
    std::cout << bench::synthetic_calendar(now);
    return 0;
}
