// The top of usage tracking: where each runtime keeps its files under the
// home folder, one refresh pass that turns the runtimes' logs and account
// files into a single store batch, the narrower refresh of one runtime, a
// runtime's stored status as a live check, and the usage summary. It runs
// on the caller's thread with the store held by the caller; it starts no
// threads and takes no locks.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/ai_usage/store.h"

namespace ostrel::ostrel_ai_usage {

inline constexpr std::uint64_t kFullPassBudget = 1'500'000'000;
inline constexpr std::uint64_t kRuntimePassBudget = 256'000'000;
inline constexpr std::size_t kModelListLimit = 24;
inline constexpr std::int64_t kKeptDaysSeconds = 34'560'000;
inline constexpr std::int64_t kMaxSummaryDays = 400;
inline constexpr std::size_t kSummaryEvents = 10;
inline constexpr char kEstimateNote[] = "Estimated at public list prices. Subscription plans are not billed per token.";

struct Paths {
  std::filesystem::path codex_sessions;
  std::filesystem::path claude_projects;
  std::filesystem::path claude_json;
  std::filesystem::path cursor_state;

  static Paths from_home(const std::filesystem::path& home);
};

struct LiveCheck {
  std::string runtime;
  State state = State::Unknown;
  bool confirmed = false;
  std::optional<std::string> until;
  std::optional<std::string> observed_at;
};
json::Json to_json(const LiveCheck& check);

// Whether a byte budget ran out (another pass would read more), or the
// store's error text.
std::expected<bool, std::string> refresh(const Paths& paths, Store& store,
                                         const std::optional<std::vector<std::string>>& local_models);
Done refresh_runtime(const Paths& paths, Store& store, std::string_view runtime);

void collect_codex(const std::filesystem::path& sessions, Store& store, Batch& batch,
                   const std::vector<AiRuntimeStatus>& prior, std::uint64_t& budget, const std::string& pass_time);
void collect_claude(const Paths& paths, Store& store, Batch& batch, const std::vector<AiRuntimeStatus>& prior,
                    std::uint64_t& budget, const std::string& pass_time);
std::vector<std::string> merge_models(const std::vector<AiRuntimeStatus>& prior, std::string_view runtime,
                                      const std::vector<std::string>& met);

LiveCheck live_check(Store& store, std::string_view runtime, Instant now);
json::Json summary(Store& store, std::int64_t days);
// The first local day of a period of `days` days that ends today.
std::string from_day(std::int64_t days);
std::string from_day_at(std::int64_t days, Instant now);

}  // namespace ostrel::ostrel_ai_usage
