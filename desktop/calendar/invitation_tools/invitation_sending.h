// `local_send_invitation`: one saved message of a plan to one guest through
// iMessage, after the owner has reviewed the exact message. The worker's
// plan fixes the text, the message id and whether the stage may go; a
// follow-up is checked once more against the local Messages database for a
// reply since the invitation. Message actions claim the prepared message
// once, so a repeated call never sends twice.
//
// A send that has been claimed is never abandoned: when the turn stops
// while it runs, the call answers the send-interrupted text at once and the
// send goes on in the background to its end, so that its outcome is
// recorded.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/json.h"
#include "desktop/calendar/invitation_tools/invitation_calls.h"

namespace ostrel::invitation_tools {

inline constexpr char kSyncEventText[] = "Sync the selected event before sending";
inline constexpr char kEventPassedText[] = "The event date has passed. No invitation was sent.";
inline constexpr char kInitialUnavailableText[] = "Initial send unavailable";
inline constexpr char kNewReplyText[] =
    "A new incoming reply was found. Follow-up stopped; request a reviewed reply check before responding.";
inline constexpr char kSendInterruptedText[] =
    "Send interrupted. Check the saved receipt and source conversation; never make a replacement send.";
inline constexpr char kSendNotice[] =
    "Send this exact iMessage once. Follow-up sends recheck local incoming replies before sending. Accepted "
    "automation does not verify delivery.";

// `direct` is set when the value is a saved send record, which goes back
// without the last turn check.
Async<json::Json> send_invitation(const Turn& turn, const Services& services, const json::Json& arguments,
                                  std::int64_t now, const std::string& campaign, const std::string& person,
                                  const json::Json& plan, const json::Json& guest, bool& direct);

// Completes once the turn's cancel flag is set or the account generation
// differs from `generation`; looks at once, then every `poll`.
boost::asio::awaitable<void> cancelled(app::AppHandle app, std::shared_ptr<const std::atomic<bool>> cancel,
                                       std::uint64_t generation, std::chrono::milliseconds poll);

// The initial draft's `created_at` when it is an integer that fits 64 signed bits.
std::optional<std::int64_t> initial_created_at(const json::Json& guest);

}  // namespace ostrel::invitation_tools
