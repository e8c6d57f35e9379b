// The plain records of AI usage: the status of one runtime's account and
// limits, one day's usage totals and one recorded switch of runtime, with
// the rules that turn a status into a limit state. A status's JSON form is
// the one stored in `ai-usage.sqlite` and shown by the interface: keys in
// the declared order, absent optionals written as null, except
// `blocked_until` and `blocked_at`, which are left out.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/ai_usage/time_text.h"

namespace ostrel::ostrel_ai_usage {

// The runtimes this subsystem knows, in their fixed order.
inline constexpr std::string_view kRuntimes[] = {"codex", "claude_code", "cursor", "chatgpt", "claude_ai", "local"};

enum class State { Ok, NearLimit, Exhausted, Unavailable, Unknown };

std::string_view state_text(State state);
std::optional<State> state_from_text(std::string_view text);

struct Window {
  std::string kind;
  std::optional<double> used_percent;
  std::optional<std::string> resets_at;
};

struct Credits {
  std::optional<double> balance;
  std::optional<std::string> currency;
  bool unlimited = false;
  bool has_credits = false;
};

// Credits remain: unlimited, reported so, or a positive balance.
bool credits_available(const std::optional<Credits>& credits);

struct AiRuntimeStatus {
  std::string runtime;
  std::optional<std::string> account_label;
  std::optional<std::string> plan;
  State state = State::Unknown;
  std::vector<Window> windows;
  std::optional<Credits> credits;
  std::vector<std::string> models;
  std::string source;
  std::string observed_at;
  std::optional<std::string> blocked_until;
  std::optional<std::string> blocked_at;

  static AiRuntimeStatus make(std::string runtime, std::string source, std::string observed_at);

  void derive_state(Instant now);
  std::optional<std::string> exhausted_until(Instant now) const;
  bool confirmed_exhausted(Instant now) const;
};

// The status as compact JSON text in the declared key order.
std::string status_text(const AiRuntimeStatus& status);
// The same as a generic JSON value (keys sorted by name).
json::Json status_json(const AiRuntimeStatus& status);
// Reads a status's JSON text; unknown keys are ignored, a repeated key or a
// missing required one is an error.
std::expected<AiRuntimeStatus, std::string> status_from_text(std::string_view text);
std::expected<AiRuntimeStatus, std::string> status_from_json(const json::Json& value);

struct Target {
  std::string runtime;
  std::string model;
};

struct AiUsageDay {
  std::string day;
  std::string runtime;
  std::string model;
  std::int64_t turns = 0;
  std::int64_t input_tokens = 0;
  std::int64_t cached_input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::optional<double> est_cost_usd;
  std::optional<std::string> project;
};

struct AiFailoverEvent {
  std::string at;
  Target from;
  Target to;
  std::string reason;
  std::string mode;
  std::string privacy_class;
};

json::Json to_json(const Target& target);
json::Json to_json(const AiUsageDay& day);
json::Json to_json(const AiFailoverEvent& event);

// Whether a time lies within the freshness window of now: at most 300 s
// before it, at most 60 s after it.
bool is_fresh(const std::optional<std::string>& time, Instant now);

// The first three characters of the account's name before "@", then "…@"
// and, with a qualifier, " (qualifier)".
std::optional<std::string> mask_account(const std::optional<std::string>& account,
                                        const std::optional<std::string>& qualifier);

// The last component of a working folder, when it is valid UTF-8 of 1 to
// 120 bytes.
std::optional<std::string> project_name(const std::optional<std::string>& path);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The status view the agent tool shows: exhausted_until, observed_at, plan,
// runtime, state and windows of each status (of `runtime` alone when given).
json::Json compact_statuses(const std::vector<AiRuntimeStatus>& statuses, const std::optional<std::string>& runtime,
                            Instant now);

}  // namespace ostrel::ostrel_ai_usage
