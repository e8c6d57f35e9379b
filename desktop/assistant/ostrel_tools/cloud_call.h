// The cloud path of the data tool dispatch: one call of a tool of the
// owner's cloud catalogue, carried out by the account service.
//
// The tool must be in the current catalogue and allowed by the bridge's
// scope. A write gets an operation id from owner, run, tool and canonical
// arguments and is saved in the local store under it before anything is
// sent; a finished saved write answers with its recorded result and sends
// nothing again. A write that is not a trusted edit waits for the owner's
// review; a denial is recorded as the write's result. Trusted edits are
// capped per run (a place is reserved before the call and becomes the
// receipt); each gets a receipt, failed or not. The turn must still be live
// before and after the service call. The service's result is returned as
// received.
//
// Only an answer 200 of the review is the owner's decision: any other
// status ends the call with "Tool review unavailable" and leaves the saved
// write unfinished, so that it can be asked again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"
#include "desktop/assistant/browser_tools/review.h"
#include "desktop/assistant/ostrel_tools/cloud_rpc.h"
#include "desktop/assistant/ostrel_tools/call_context.h"

namespace ostrel::ostrel_tools {

inline constexpr char kInvalidFieldsText[] = "Invalid Ostrel tool fields";
inline constexpr char kScopeRefusedText[] = "This chat mode cannot use that Ostrel tool. Switch to Agent to continue.";
inline constexpr char kTrustedEditCapText[] = "This turn already saved 24 trusted edits. Continue in a new message.";
inline constexpr char kReviewNotPreparedText[] = "Could not prepare tool review";
inline constexpr char kReviewUnavailableText[] = "Tool review unavailable";
inline constexpr char kDeniedText[] =
    "Ostrel action was not approved. Do not retry it without the user's direction in a new turn.";
inline constexpr char kReviewNotice[] =
    "Review these exact Ostrel fields. For deletion, check the preview and available undo before allowing.";

// What a cloud call needs of the data tool bridge it came through.
struct CloudBridge {
  app::AppHandle app;
  std::string owner;
  std::string run;  // the bound run, as copied for this request
  std::uint64_t generation = 0;
  std::shared_ptr<const std::atomic<bool>> stop;  // the bound turn's stop flag
  std::string token;                              // the bridge's bearer token
  std::shared_ptr<RunReceipts> receipts;
  std::shared_ptr<const std::atomic<bool>> trusted_edits;
  // Whether the bridge's scope allows a cloud tool (name, read-only flag).
  std::function<bool(std::string_view, bool)> allows_cloud;
  browser_tools::ReviewLimits review_limits;
};

// The error tool result of a declined review, with `denied` true.
json::Json denial_result();

// The activity event's text for a trusted edit of `tool`.
std::string trusted_edit_text(std::string_view tool);

boost::asio::awaitable<JsonResult> call_cloud_tool(CloudBridge bridge, std::string name, json::Json arguments);

}  // namespace ostrel::ostrel_tools
