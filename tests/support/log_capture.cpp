#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.hpp"

namespace testing_support {

struct LogCapture::State {
    mutable std::mutex mutex;
    std::vector<LogEvent> events;
};

namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    explicit CaptureSink(std::shared_ptr<LogCapture::State> state) : state_(std::move(state)) {}

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(state_->mutex);
        state_->events.push_back({msg.level, std::string(msg.logger_name.begin(), msg.logger_name.end()),
                                  std::string(msg.payload.begin(), msg.payload.end())});
    }
    void flush_() override {}

private:
    std::shared_ptr<LogCapture::State> state_;
};

}  // namespace

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
    core::log::set_sinks({std::make_shared<CaptureSink>(state_)});
}

LogCapture::~LogCapture() {
    core::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

std::vector<LogEvent> LogCapture::events() const {
    std::lock_guard lock(state_->mutex);
    return state_->events;
}

std::vector<std::string> LogCapture::messages(std::string_view target) const {
    std::vector<std::string> out;
    for (const auto& e : events()) {
        if (e.target == target) out.push_back(e.message);
    }
    return out;
}

}  // namespace testing_support
