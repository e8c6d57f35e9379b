// List prices of the models the runtimes name, in US dollars per million
// tokens, and the estimated cost of a turn's tokens at those prices. A model
// without a price has no estimate (never 0).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ostrel::ostrel_ai_usage::pricing {

struct Rates {
  double input = 0;
  double cache_write = 0;
  double cache_read = 0;
  double output = 0;
};

std::optional<Rates> rates(std::string_view model);
std::optional<double> estimate(std::string_view model, std::int64_t input, std::int64_t cache_write,
                               std::int64_t cache_read, std::int64_t output);

}  // namespace ostrel::ostrel_ai_usage::pricing
