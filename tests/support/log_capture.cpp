#include "support/log_capture.hpp"

#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.hpp"

namespace testing_support {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> captured;
    mutable std::mutex read_mutex;

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        spdlog::memory_buf_t line;
        formatter_->format(msg, line);
        std::lock_guard lock(read_mutex);
        captured.emplace_back(line.data(), line.size());
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) {
    sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>(
        "%l %v", spdlog::pattern_time_type::local, std::string()));
    core::log::set_sinks({sink_});
}

LogCapture::~LogCapture() {
    core::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lock(sink_->read_mutex);
    return sink_->captured;
}

int LogCapture::count(std::string_view text) const {
    int n = 0;
    for (const auto& line : lines()) n += line.find(text) != std::string::npos;
    return n;
}

}  // namespace testing_support
