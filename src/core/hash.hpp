// A quick 64-bit fingerprint of bytes (FNV-1a), for telling apart pictures and frames in memory.
// Not for anything an outsider could choose to collide.
#pragma once

#include <cstddef>
#include <cstdint>

namespace core {

class Fingerprint {
  public:
    void mix(const void* bytes, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        for (std::size_t i = 0; i < n; ++i) {
            value_ ^= p[i];
            value_ *= 1099511628211ull;
        }
    }
    std::uint64_t value() const { return value_; }

  private:
    std::uint64_t value_ = 1469598103934665603ull;
};

}  // namespace core
