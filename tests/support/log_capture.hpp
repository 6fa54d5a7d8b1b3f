// Collects every log line written while it lives, as "<level> <target> <message>".
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();  // puts the standard error writer back
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // True when some line equals `line` exactly.
    bool has(const std::string& line) const;
    // True when some line contains `part`.
    bool has_part(const std::string& part) const;

  private:
    std::shared_ptr<std::ostringstream> out_;
    std::shared_ptr<void> sink_;
};

}  // namespace testing_support
