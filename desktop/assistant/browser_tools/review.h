// The review handler: the one place where the owner is asked whether an
// action of an agent turn may go ahead (a browser action, an Ostrel write
// that is not a trusted edit, a Linear write, an invitation action).
//
// A review request is refused (403) unless it is a POST to `/review` (query
// ignored) carrying "Bearer " + the bridge's token and the bridge's account
// generation is still current; its body (400) must be one JSON object of at
// most 24,000 bytes, read within 5 seconds, whose `tool` begins with
// "browser_" or "ostrel_" and has at most 99 bytes; it attaches to a running,
// unstopped turn of the bridge's owner and generation (the one named by a
// text `runId`, when given), else 403; at most 16 reviews wait at once (429).
// The owner is then asked through the turn event with phase "permission" and
// the handler waits for the answer, the turn's cancellation or account change
// (seen within 50 ms), or 105 seconds. Only 200 with `allowed` true allows.
//
// The same handler serves the browser bridge's loopback requests and the
// program's own callers, which build the same request in process.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/browser_tools/review_request.h"

namespace ostrel::browser_tools {

inline constexpr std::size_t kMaxReviewBodyBytes = 24'000;

struct ReviewLimits {
  std::size_t max_body_bytes = kMaxReviewBodyBytes;
  std::chrono::milliseconds body_wait{5'000};
  std::chrono::milliseconds decision_wait{105'000};
  std::chrono::milliseconds poll{50};
};

using Deadline = std::chrono::steady_clock::time_point;

// Reads the whole body: its bytes, or nothing when it is longer than
// `max_bytes`, unreadable or not complete by `deadline`.
using BodyReader = std::function<boost::asio::awaitable<std::optional<std::string>>(std::size_t max_bytes,
                                                                                   Deadline deadline)>;

struct ReviewRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::optional<std::string> authorization;  // the header's bytes, when present
  BodyReader body;
};

// A request whose body is already at hand (the in-process callers).
BodyReader given_body(std::string body);

struct ReviewAnswer {
  unsigned status = 403;
  bool allowed = false;
  friend bool operator==(const ReviewAnswer&, const ReviewAnswer&) = default;
};

// {"allowed": allowed}: the body of every answer.
json::Json answer_body(bool allowed);

// The permission event's payload for a review of `body` under `request_id`.
json::Json permission_event(std::string_view owner, std::string_view run_id, std::string_view request_id,
                            const ReviewBody& body);

// Completes once the account generation differs from `generation` or the
// stop flag is set; checks at once and then every `poll`.
boost::asio::awaitable<void> cancelled(app::AppHandle app, std::uint64_t generation,
                                       std::shared_ptr<std::atomic<bool>> stop,
                                       std::chrono::milliseconds poll = ReviewLimits{}.poll);

boost::asio::awaitable<ReviewAnswer> review(ReviewRequest request, app::AppHandle app, std::string owner,
                                            std::uint64_t generation, std::string token, ReviewLimits limits = {});

}  // namespace ostrel::browser_tools
