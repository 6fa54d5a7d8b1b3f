#include "support/log_capture.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>

#include "core/log.hpp"

namespace testing_support {

LogCapture::LogCapture() : out_(std::make_shared<std::ostringstream>()) {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out_, true);
    sink->set_pattern("%l %n %v");
    sink_ = sink;
    core::log::set_sinks({sink});
}

LogCapture::~LogCapture() {
    core::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_->str());
    std::string line;
    // Messages may hold line ends of their own; those continue the line before.
    while (std::getline(in, line)) {
        const bool starts_entry = line.starts_with("trace ") || line.starts_with("debug ") ||
                                  line.starts_with("info ") || line.starts_with("warning ") ||
                                  line.starts_with("error ") || line.starts_with("critical ");
        if (starts_entry || out.empty()) {
            out.push_back(line);
        } else {
            out.back() += "\n" + line;
        }
    }
    return out;
}

bool LogCapture::has(const std::string& line) const {
    const auto all = lines();
    return std::ranges::find(all, line) != all.end();
}

bool LogCapture::has_part(const std::string& part) const {
    const auto all = lines();
    return std::ranges::any_of(
        all, [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

}  // namespace testing_support
