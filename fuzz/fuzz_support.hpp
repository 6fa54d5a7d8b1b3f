// What every fuzz target shares: quiet logging and a stop that the fuzzer reports as a crash.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <spdlog/sinks/null_sink.h>

#include "core/log.hpp"

namespace fuzz {

// Warnings about odd input are expected by the thousand; they must not slow the run down.
inline void silence_logs() {
    static const bool done = [] {
        core::log::set_sinks({std::make_shared<spdlog::sinks::null_sink_mt>()});
        return true;
    }();
    (void)done;
}

// A broken invariant: abort, so that the fuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                         \
    do {                                                                              \
        if (!(condition)) {                                                           \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__,     \
                         #condition);                                                 \
            std::abort();                                                             \
        }                                                                             \
    } while (0)

}  // namespace fuzz
