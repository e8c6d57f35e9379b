// The entry of the six local invitation tools: the turn is re-checked, the
// arguments must name only the tool's declared fields, list, read, create and
// response are served here, send and reply check by their own flows, and
// every success is a tool result ({content: [one text item], structuredContent}).
//
// The desktop keeps no invitation state: plans, guests, responses, reply
// times and send records live in the worker. Every worker failure reaches
// the agent as one fixed text, whatever its cause.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/calendar/invitation_tools/message_steps.h"

namespace ostrel::invitation_tools {

inline constexpr char kTurnCancelledText[] = "Invitation turn cancelled";
inline constexpr char kInvalidFieldsText[] = "Invalid invitation fields";
inline constexpr char kUnknownToolText[] = "Unknown invitation tool";
inline constexpr char kUnsupportedFieldsText[] = "Unsupported invitation fields";
inline constexpr char kStoreText[] =
    "Invitation could not be read or saved. Sync Calendar and Contacts; use unique saved phone/email handles, and "
    "preserve existing plans and send receipts.";
inline constexpr char kReviewUnavailableText[] = "Invitation review unavailable";
inline constexpr char kNotApprovedText[] =
    "Invitation action was not approved. Do not retry this action in this turn.";
inline constexpr char kCreateNotice[] =
    "Save these invitation and follow-up drafts locally. Nothing will be sent. Calendar and Contacts must be synced; "
    "peer handles must match one saved contact.";

// The running turn a call belongs to, as the tool bridge passes it.
struct Turn {
  app::AppHandle app;
  std::string owner;
  std::uint64_t generation = 0;
  std::string run;
  std::string token;
  std::shared_ptr<const std::atomic<bool>> cancel;
};

// The outside steps of a call; the program's are `program_services()`.
struct Services {
  // One worker action through the store bridge: its result or a failure text.
  std::function<Async<json::Json>(const Turn&, json::Json action)> worker;
  // Hands the review request body to the review handler: the answer's body.
  std::function<Async<std::string>(const Turn&, std::string body)> review_handler;
  MessageActions messages;
  // The current local date, "%Y-%m-%d".
  std::function<std::string()> today;
  // How often a running send looks at the turn.
  std::chrono::milliseconds poll{25};
};

Services program_services();

Async<json::Json> call(std::string tool, json::Json arguments, Turn turn, const Services& services);

// Succeeds while the turn is live: not stopped, the account unchanged and
// its job still in the agent's table for the same owner and account.
Async<void> active(const Turn& turn);

// The worker's result, or kStoreText.
Async<json::Json> store(const Turn& turn, const Services& services, json::Json action);

// Asks the owner to approve `summary` for the tool "ostrel_<tool>".
Async<void> review(const Turn& turn, const Services& services, const std::string& tool, json::Json summary);

// {content: [{type: "text", text: compact JSON}], structuredContent: value}
json::Json wrap(const json::Json& value);

}  // namespace ostrel::invitation_tools
