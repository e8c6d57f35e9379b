// What the account layer asks of the other areas that act for the signed-in
// account, one slot per operation: the embedded WhatsApp Web and LinkedIn
// windows close, the shared account web view closes (revoking its web
// session) and opens again, photo indexing stops, agent turns end, and the
// Instagram mirror prepares its own requests.
//
// Each area fills its slot when it is built. Until then a slot holds the
// stand-in given here. The stand-ins of the closing and stopping steps
// succeed without doing anything, since an area that is not built holds no
// window, session or task of the account; the mirror's says it is not
// available, since nothing can be sent for it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/json.h"
#include "desktop/account/http_client.h"
#include "desktop/app/app_handle.h"

namespace ostrel::ostrel_account {

struct AccountNeighbours {
  using Step = std::function<boost::asio::awaitable<std::expected<void, std::string>>(app::AppHandle)>;

  Step close_whatsapp_windows = [](app::AppHandle) -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return std::expected<void, std::string>();
  };
  Step close_linkedin_windows = [](app::AppHandle) -> boost::asio::awaitable<std::expected<void, std::string>> {
    co_return std::expected<void, std::string>();
  };
  // Hides, empties and closes the shared account web view, revokes its web
  // session and locks the shared screen: true when the service confirmed the
  // revocation, or when no web session was held.
  std::function<boost::asio::awaitable<std::expected<bool, std::string>>(app::AppHandle)> close_shared_web =
      [](app::AppHandle) -> boost::asio::awaitable<std::expected<bool, std::string>> { co_return true; };
  // Lets the shared screen be used again after a new sign-in.
  std::function<void(const app::AppHandle&)> unlock_shared_web = [](const app::AppHandle&) {};
  // Stops photo indexing and drops the old account's photo access.
  std::function<void(const app::AppHandle&, std::uint64_t generation)> photos_lock_after_sign_out =
      [](const app::AppHandle&, std::uint64_t) {};
  // Marks every running agent turn cancelled and ends the kept runtime session.
  std::function<void(const app::AppHandle&)> cancel_agent_turns = [](const app::AppHandle&) {};
  // The request of one Instagram mirror operation (`op` and `body`).
  std::function<std::expected<HttpRequest, std::string>(const std::string& api_base, const json::Json& request)>
      social_mirror_endpoint = [](const std::string&, const json::Json&) -> std::expected<HttpRequest, std::string> {
    return std::unexpected(std::string("Instagram cloud mirror is not available yet"));
  };
};

}  // namespace ostrel::ostrel_account
