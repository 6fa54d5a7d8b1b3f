#include "support/log_capture.hpp"

#include <mutex>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.hpp"

namespace testing_support {

struct LogCapture::Sink : spdlog::sinks::base_sink<std::mutex> {
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex_);
        return lines;
    }

protected:
    std::vector<std::string> lines;

    void sink_it_(const spdlog::details::log_msg& msg) override {
        lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data(),
                                    spdlog::level::to_string_view(msg.level).size()) +
                        " " + std::string(msg.logger_name.data(), msg.logger_name.size()) +
                        ": " + std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()) { core::log::set_sinks({sink_}); }

LogCapture::~LogCapture() {
    core::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

std::vector<std::string> LogCapture::lines() const { return sink_->snapshot(); }

std::size_t LogCapture::count(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : lines()) {
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
}

}  // namespace testing_support
