/*
 * Keeps one process-wide registry of named spdlog loggers, all writing through a single
 * distributing sink, together with the rule that picks each logger's level. A logger is made the
 * first time target asks for its name, and it takes its level from whatever rule is stored at that
 * moment. set_levels replaces the rule and reapplies it to every logger made so far. set_sinks
 * changes only where the shared distributor forwards messages, so every logger, existing or
 * future, follows at once. One mutex guards both the map and the rule.
 */
#include "core/log.hpp"

#include <map>
#include <mutex>
#include <string>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

namespace core::log {
namespace {

struct Registry {
    std::mutex mutex;
    // The distributor starts out forwarding to stderr alone, so messages logged before set_sinks
    // still show up.
    std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = [] {
        auto dist = std::make_shared<spdlog::sinks::dist_sink_mt>();
        dist->add_sink(std::make_shared<spdlog::sinks::stderr_sink_mt>());
        return dist;
    }();
    std::function<spdlog::level::level_enum(std::string_view)> level_of =
        [](std::string_view) { return spdlog::level::info; };
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: threads may log during exit
    return *r;
}

}  // namespace

spdlog::logger& target(std::string_view name) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.loggers.find(name);
    // An unknown name gets a new logger on the shared sink, leveled by the current rule.
    if (it == r.loggers.end()) {
        auto logger = std::make_shared<spdlog::logger>(std::string(name), r.sink);
        logger->set_level(r.level_of(name));
        it = r.loggers.emplace(std::string(name), std::move(logger)).first;
    }
    return *it->second;
}

void set_sinks(std::vector<spdlog::sink_ptr> sinks) {
    registry().sink->set_sinks(std::move(sinks));
}

void set_level(spdlog::level::level_enum level) {
    set_levels([level](std::string_view) { return level; });
}

void set_levels(std::function<spdlog::level::level_enum(std::string_view target)> level_of) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.level_of = std::move(level_of);
    // Reapplying under the same lock that target takes means a logger cannot be created with the
    // old rule after the new one is stored.
    for (auto& [name, logger] : r.loggers) logger->set_level(r.level_of(name));
}

}  // namespace core::log
