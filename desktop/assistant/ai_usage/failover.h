// Plans a switch of agent runtime for one turn from the statuses and the
// owner's runtime order, and writes the one-line usage note an agent turn
// sees ("[ai: ...]"). Pure: only the arguments and the local calendar of
// `short_day` are read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/assistant/ai_usage/types.h"

namespace ostrel::ostrel_ai_usage::failover {

inline constexpr char kNormal[] = "normal";
inline constexpr char kSensitiveLocalOnly[] = "sensitive_local_only";

enum class Phase { Pre, Mid };

struct PlanRequest {
  std::string requested;
  bool explicit_model = false;
  std::string privacy = kNormal;
  std::vector<std::string> runnable;
  Phase phase = Phase::Pre;
};

struct Plan {
  std::string action;
  std::string from;
  std::optional<std::string> to;
  std::optional<std::string> reason;
  std::optional<std::string> until;
  std::string privacy_class;
};

std::string normal();
// Reads the request object; a missing required key or a wrong type fails.
std::expected<PlanRequest, std::string> read_request(const json::Json& value);
json::Json to_json(const Plan& plan);

Plan plan(const PlanRequest& request, const std::vector<AiRuntimeStatus>& statuses,
          const std::vector<std::string>& order, Instant now);

std::string context_line(std::string_view runtime, const std::vector<AiRuntimeStatus>& statuses,
                         const std::vector<AiFailoverEvent>& events, Instant now);

// "%m-%d" of the local date of an RFC 3339 time; "?" when it does not read.
std::string short_day(std::string_view time);

}  // namespace ostrel::ostrel_ai_usage::failover
