// A random source that repeats: SHA-256 of a seed and a counter, so every
// key a test draws is the same on every run.
#pragma once

#include <cstring>

#include "core/crypto.h"
#include "msg/signal/keys.h"

namespace ostrel::msg::testing {

class SeededRandom final : public RandomSource {
 public:
  explicit SeededRandom(std::uint32_t seed) : seed_(seed) {}
  void fill(std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      std::uint8_t block[8];
      for (int i = 0; i < 4; ++i) block[i] = static_cast<std::uint8_t>(seed_ >> (24 - 8 * i));
      for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<std::uint8_t>(counter_ >> (24 - 8 * i));
      ++counter_;
      auto digest = crypto::sha256(ByteView(block, 8));
      std::size_t n = std::min(digest.size(), out.size() - done);
      std::memcpy(out.data() + done, digest.data(), n);
      done += n;
    }
  }

 private:
  std::uint32_t seed_;
  std::uint32_t counter_ = 0;
};

}  // namespace ostrel::msg::testing
