// Named log targets ("wrenbell::config", ...) that all write through one shared set of sinks.
// The writers behind them (log file, console) are installed once at start-up via set_sinks.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include <spdlog/logger.h>

namespace core::log {

// The logger of one target. Cheap to call; the logger lives for the whole process.
spdlog::logger& target(std::string_view name);

// Replaces the writers behind every target, existing and future.
void set_sinks(std::vector<spdlog::sink_ptr> sinks);

// Sets the level of every target, existing and future.
void set_level(spdlog::level::level_enum level);

// Sets the level of each target, existing and future, from a rule that maps a target's name
// ("wrenbell::watchers") to its level.
void set_levels(std::function<spdlog::level::level_enum(std::string_view target)> level_of);

}  // namespace core::log
