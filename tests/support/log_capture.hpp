// Test helper: collects every log line written while it lives, as "<level> <message>".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class LogCapture {
public:
    LogCapture();
    ~LogCapture();  // puts the console writer back
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // How many lines contain `text`.
    int count(std::string_view text) const;

    struct Sink;

private:
    std::shared_ptr<Sink> sink_;
};

}  // namespace testing_support
