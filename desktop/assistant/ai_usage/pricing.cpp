#include "desktop/assistant/ai_usage/pricing.h"

#include <array>
#include <string>

namespace ostrel::ostrel_ai_usage::pricing {
namespace {

struct Row {
  std::string_view first;
  std::string_view second;  // empty: only `first`
  Rates rates;
};

// The first row whose text occurs in the lowered name gives the rates.
constexpr std::array<Row, 8> kClaudeRows = {{
    {"fable-5-1", "mythos-5-1", {10.0, 12.5, 0.25, 50.0}},
    {"fable", "mythos", {10.0, 12.5, 1.0, 50.0}},
    {"opus-5-5", "", {4.0, 5.0, 0.2, 20.0}},
    {"opus", "", {5.0, 6.25, 0.5, 25.0}},
    {"sonnet-5", "", {2.0, 2.5, 0.2, 10.0}},
    {"sonnet", "", {3.0, 3.75, 0.3, 15.0}},
    {"haiku-5", "", {0.1, 0.125, 0.01, 0.5}},
    {"haiku", "", {1.0, 1.25, 0.1, 5.0}},
}};
constexpr Rates kOpenAiMini{0.25, 0.25, 0.025, 2.0};
constexpr Rates kOpenAi{1.25, 1.25, 0.125, 10.0};
constexpr double kPerTokens = 1'000'000.0;

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool has(std::string_view s, std::string_view part) { return !part.empty() && s.find(part) != std::string_view::npos; }

}  // namespace

std::optional<Rates> rates(std::string_view model) {
  std::string lowered(model);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (starts(lowered, "claude-") || starts(lowered, "anthropic.")) {
    for (const auto& row : kClaudeRows)
      if (has(lowered, row.first) || has(lowered, row.second)) return row.rates;
    return std::nullopt;
  }
  if (starts(lowered, "gpt-") || starts(lowered, "codex") || starts(lowered, "o3") || starts(lowered, "o4"))
    return has(lowered, "mini") ? kOpenAiMini : kOpenAi;
  return std::nullopt;
}

std::optional<double> estimate(std::string_view model, std::int64_t input, std::int64_t cache_write,
                               std::int64_t cache_read, std::int64_t output) {
  auto r = rates(model);
  if (!r) return std::nullopt;
  const double in = static_cast<double>(input) * r->input / kPerTokens;
  const double write = static_cast<double>(cache_write) * r->cache_write / kPerTokens;
  const double read = static_cast<double>(cache_read) * r->cache_read / kPerTokens;
  const double out = static_cast<double>(output) * r->output / kPerTokens;
  return ((in + write) + read) + out;
}

}  // namespace ostrel::ostrel_ai_usage::pricing
