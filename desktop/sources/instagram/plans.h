// `instagram_plans`: the owner's post and Story plans of one Instagram
// account, kept as local drafts in the encrypted store. The command checks
// the owner and its arguments and hands one store command to the local
// worker; it never starts the Instagram worker.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/app/app_handle.h"

namespace ostrel::instagram {

inline constexpr char kReconnectPlanText[] = "Reconnect Instagram to identify the account for this plan";
inline constexpr char kChoosePlanText[] = "Choose a plan";
inline constexpr char kChoosePhotosText[] = "Choose photos for your plan";
inline constexpr char kUnsupportedPlanText[] = "Unsupported planning action";
inline constexpr char kPlanRefusedText[] =
    "Plan could not save or changed elsewhere. Reopen it and try again. Up to 64 plans with 10 photos each are "
    "supported.";

struct PlansRequest {
  std::string expected_owner;
  std::string account;  // the Instagram account id
  std::string operation;
  std::optional<std::string> id;
  std::optional<json::Json> plan;
};

boost::asio::awaitable<std::expected<json::Json, std::string>> instagram_plans(app::AppHandle app,
                                                                               PlansRequest request);

}  // namespace ostrel::instagram
