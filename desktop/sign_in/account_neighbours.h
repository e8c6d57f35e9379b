// What a sign-in and a sign-out ask of the other areas that act for the
// signed-in account, one slot per operation: the embedded WhatsApp Web and
// LinkedIn windows close, the shared account web view closes (revoking its
// web session) and opens again, photo indexing stops and agent turns end.
//
// Each area fills its slot when it is built. Until then a slot holds the
// stand-in given here, which succeeds without doing anything: an area that
// is not built holds no window, session or task of the account.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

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
};

}  // namespace ostrel::ostrel_account
