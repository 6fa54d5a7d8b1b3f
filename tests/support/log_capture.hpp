// Captures the lines that every log target writes while it is alive.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Each captured line as "level logger: message".
    std::vector<std::string> lines() const;
    // How many captured lines contain the text.
    std::size_t count(const std::string& text) const;

private:
    struct Sink;
    std::shared_ptr<Sink> sink_;
};

}  // namespace testing_support
