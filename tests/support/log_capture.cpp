/*
 * Replaces every log sink with one that writes "target|level|message" lines into an in-memory
 * stream for the object's life, and puts a stderr sink back when it ends. Each reader re-reads the
 * whole buffered text on every call.
 */
#include "support/log_capture.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.hpp"

namespace testing_support {
LogCapture::LogCapture() : out_(std::make_shared<std::ostringstream>()) {
    // The sink writes into a stream it does not own; the destructor removes it before out_ goes.
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(*out_, true);
    sink->set_pattern("%n|%l|%v");
    core::log::set_sinks({sink});
}

LogCapture::~LogCapture() {
    core::log::set_sinks({std::make_shared<spdlog::sinks::stderr_sink_mt>()});
}

std::string LogCapture::text() const { return out_->str(); }

std::vector<std::string> LogCapture::lines() const {
    std::vector<std::string> out;
    std::istringstream in(text());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

bool LogCapture::contains(std::string_view line) const {
    // The appended newline makes this match any line that ends with `line`, not only a line equal
    // to it.
    return text().find(std::string(line) + "\n") != std::string::npos;
}

int LogCapture::count(std::string_view fragment) const {
    std::istringstream lines(text());
    int n = 0;
    // Counts lines, not occurrences: a line holding the fragment twice adds one.
    for (std::string line; std::getline(lines, line);)
        n += line.find(fragment) != std::string::npos;
    return n;
}

}  // namespace testing_support
