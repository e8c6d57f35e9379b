// The parts of a review request that come from outside, read without
// trusting them: the request target, the bearer header and the body.
//
// The target's path (query ignored) must be exactly "/review"; the header
// must be visible ASCII or tabs and equal "Bearer " + the token byte for
// byte; the body must be one JSON object whose `tool` is a text of at most
// 99 bytes beginning "browser_" or "ostrel_". A `runId` that is not a text
// counts as absent.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace ostrel::browser_tools {

inline constexpr char kReviewPath[] = "/review";
inline constexpr std::size_t kMaxToolBytes = 99;

bool review_target(std::string_view target);
bool authorized(const std::optional<std::string>& header, std::string_view token);

struct ReviewBody {
  std::string tool;
  std::optional<std::string> run_id;
  json::Json whole;
};
// The body's JSON with an accepted `tool`, or nothing (a 400 answer).
std::optional<ReviewBody> parse_review_body(std::string_view body);

}  // namespace ostrel::browser_tools
