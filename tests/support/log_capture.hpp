// Routes every log target into a buffer for the life of the object, so tests can read the lines.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>
#include <string_view>

namespace testing_support {

class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Every line so far, each as "target|level|message".
    std::string text() const;
    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;
    // How many lines hold `fragment` somewhere.
    int count(std::string_view fragment) const;

  private:
    std::shared_ptr<std::ostringstream> out_;
};

}  // namespace testing_support
