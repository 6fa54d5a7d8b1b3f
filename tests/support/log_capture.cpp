#include "support/log_capture.hpp"

#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.hpp"

namespace testing_support {
namespace {

class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
  public:
    explicit CaptureSink(std::shared_ptr<LogCapture::Store> store) : store_(std::move(store)) {}

  protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        std::lock_guard lock(store_->mutex);
        store_->lines.push_back({msg.level,
                                 std::string(msg.logger_name.data(), msg.logger_name.size()),
                                 std::string(msg.payload.data(), msg.payload.size())});
    }
    void flush_() override {}

  private:
    std::shared_ptr<LogCapture::Store> store_;
};

}  // namespace

LogCapture::LogCapture() : store_(std::make_shared<Store>()) {
    core::log::set_level(spdlog::level::debug);
    core::log::set_sinks({std::make_shared<CaptureSink>(store_)});
}

LogCapture::~LogCapture() {
    core::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
    core::log::set_level(spdlog::level::info);
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard lock(store_->mutex);
    return store_->lines;
}

std::vector<std::string> LogCapture::find(spdlog::level::level_enum level,
                                          std::string_view part) const {
    std::vector<std::string> found;
    for (const auto& line : lines()) {
        if (line.level == level && line.text.find(part) != std::string::npos) {
            found.push_back(line.text);
        }
    }
    return found;
}

void LogCapture::clear() {
    std::lock_guard lock(store_->mutex);
    store_->lines.clear();
}

}  // namespace testing_support
