// Captures every log event for the lifetime of the object, in place of the usual writers.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace testing_support {

struct LogEvent {
    spdlog::level::level_enum level;
    std::string target;
    std::string message;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogEvent> events() const;
    // The messages of one target, in order.
    std::vector<std::string> messages(std::string_view target) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace testing_support
