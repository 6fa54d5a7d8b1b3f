// Collects the log lines written while it lives, from every target and thread, and puts the
// previous writers back afterwards.
#pragma once

#include <spdlog/common.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

struct LogLine {
    spdlog::level::level_enum level;
    std::string target;
    std::string text;
};

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    // The texts of the lines at the given level whose text contains `part`.
    std::vector<std::string> find(spdlog::level::level_enum level, std::string_view part) const;
    void clear();

    struct Store {
        mutable std::mutex mutex;
        std::vector<LogLine> lines;
    };

  private:
    std::shared_ptr<Store> store_;
};

}  // namespace testing_support
