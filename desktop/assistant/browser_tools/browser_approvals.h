// The reviews that wait for the owner's answer, across every turn and
// bridge of the program: at most 16 at a time, each under a request id
// "browser:" + a random UUID, each with the one-shot channel on which its
// waiting review handler receives the decision (true: allow, false: deny).
//
// `resolve` hands an answer to the waiting review. It is called with the map
// locked; an answer for another owner, account generation or run, for a
// review that is no longer waiting, or one that comes after the review's time
// limit, changes nothing. A waiting handler holds the only strong reference
// to its channel, and takes whatever answer `resolve` sent before the handler
// removed its entry under the same lock: an answer `resolve` accepted is the
// one the review gives, and every later one is refused.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include <boost/asio/experimental/concurrent_channel.hpp>

#include "desktop/app/async_lock.h"

namespace ostrel::browser_tools {

inline constexpr char kReviewGoneText[] = "Browser review is no longer active";
inline constexpr char kChooseOptionText[] = "Choose a browser review option";
inline constexpr char kRequestIdPrefix[] = "browser:";
inline constexpr std::size_t kMaxOpenReviews = 16;

using DecisionChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)>;

struct Pending {
  std::string owner;
  std::string run_id;
  std::uint64_t generation = 0;
  std::weak_ptr<DecisionChannel> decision;
  std::chrono::steady_clock::time_point deadline;  // of the review's wait
};

struct BrowserApprovals {
  app::AsyncLock lock;
  std::unordered_map<std::string, Pending> open;  // under `lock`
};

// `option_id` is exactly "allow" or "deny".
std::expected<void, std::string> resolve(BrowserApprovals& approvals, std::string_view request_id,
                                         std::string_view owner, std::uint64_t generation, std::string_view run_id,
                                         std::string_view option_id);

}  // namespace ostrel::browser_tools
