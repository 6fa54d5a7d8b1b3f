// A quick 64-bit fingerprint of bytes (FNV-1a over 64-bit words, then over the last bytes one by
// one), for telling apart pictures and frames in memory. Not for anything an outsider could
// choose to collide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace core {

class Fingerprint {
  public:
    void mix(const void* bytes, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(bytes);
        // A frame's vertices run to megabytes: a word per step is eight times the pace of a
        // byte per step. Each step is a bijection of the state, so one changed word always
        // changes the value.
        for (; n >= sizeof(std::uint64_t); n -= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            p += sizeof word;
            value_ ^= word;
            value_ *= prime;
        }
        for (; n > 0; --n) {
            value_ ^= *p++;
            value_ *= prime;
        }
    }
    std::uint64_t value() const { return value_; }

  private:
    static constexpr std::uint64_t prime = 1099511628211ull;
    std::uint64_t value_ = 1469598103934665603ull;
};

}  // namespace core
