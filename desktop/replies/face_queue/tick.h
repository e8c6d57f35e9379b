// The face reply queue's tick: on each call it looks at up to 20 of the
// conversations the faces serve, in a rotation that moves on by 20 places a
// tick, has the first one whose newest message from the peer waits for an
// answer drafted in the background by its face, and tells the owner once
// per draft. At most one drafting turn and one notification happen per
// tick, never inside the quiet hours of automatic replies and never while
// they are paused. Beside it the check whether a queued draft still fits
// its conversation.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/command_table.h"
#include "desktop/replies/face_queue/face_queue_state.h"

namespace ostrel::face_queue {

using json::Json;
using JsonResult = std::expected<Json, std::string>;

inline constexpr std::size_t kVisitsPerTick = 20;
inline constexpr std::int64_t kAttemptSeconds = 300;
inline constexpr std::int64_t kSettleSeconds = 60;
inline constexpr std::int64_t kMaxAgeSeconds = 2'592'000;  // 30 days
inline constexpr char kBusyText[] = "Clone queue is busy.";
inline constexpr char kInvalidQueueText[] = "Invalid face queue.";
inline constexpr char kQuietUnknownText[] = "Could not check quiet hours.";
inline constexpr char kInvalidFaceText[] = "Invalid clone face.";
inline constexpr char kInvalidRecipientText[] = "Invalid clone recipient.";
inline constexpr char kInvalidRevisionText[] = "Invalid clone revision.";
inline constexpr char kInvalidReviewText[] = "Invalid clone review.";
inline constexpr char kNotificationTitle[] = "Ostrel clone · ";
inline constexpr char kNeedsYouBody[] = "Approved facts could not answer this. Write a personal reply in Reply suggestions.";
inline constexpr char kReadyBody[] = "A clone draft is ready in Reply suggestions. Review it before confirming any send.";

struct TickRequest {
  std::string owner;
  std::string runtime;
  std::optional<std::string> model;
  std::optional<std::string> endpoint;
};

boost::asio::awaitable<JsonResult> clone_face_tick(app::AppHandle app, TickRequest request);

boost::asio::awaitable<JsonResult> clone_face_queued_draft(app::AppHandle app, std::string owner, std::string face,
                                                           std::string peer, std::int64_t revision);

// True when a notification was shown for the candidate.
boost::asio::awaitable<std::expected<bool, std::string>> notify(app::AppHandle app, std::string owner,
                                                                std::uint64_t generation, Json candidate);

// Whether the local minute lies in the quiet hours of automatic replies.
boost::asio::awaitable<std::expected<bool, std::string>> quiet(app::AppHandle app, std::string owner,
                                                               std::uint64_t generation);

// quietStart ≤ minute < quietEnd, over midnight when start > end; never
// when they are equal.
bool in_quiet_hours(std::int64_t quiet_start, std::int64_t quiet_end, std::int64_t minute);

// The positions one tick visits of `count` candidates, and the rotation
// moved on.
std::vector<std::size_t> visits(Rotation& rotation, const std::string& owner, std::size_t count);

void register_commands(app::CommandTable& table);

}  // namespace ostrel::face_queue
