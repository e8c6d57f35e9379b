#include "desktop/account/owner_guard.h"

#include "desktop/account/account_state.h"
#include "desktop/account/slots.h"

namespace ostrel::ostrel_account {

boost::asio::awaitable<StatusResult> ostrel_account_status(app::AppHandle app) {
  auto& state = app.state<AccountState>();
  std::expected<std::optional<Session>, std::string> loaded;
  {
    SessionRead reading(state);
    auto held = co_await state.account_lock.lock();
    loaded = load_slot_mode(app, kUserSlot, keychain::Interaction::Never);
  }
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  if (!*loaded) co_return std::optional<Identity>();
  co_return std::optional<Identity>((*loaded)->user);
}

std::uint64_t account_generation(const app::AppHandle& app) { return app.state<AccountState>().generation.load(); }

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner_generation(app::AppHandle app,
                                                                                   std::string expected_owner) {
  const std::uint64_t before = account_generation(app);
  auto status = co_await ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return std::unexpected(std::string(kSignInFirstText));
  if ((*status)->sub != expected_owner || account_generation(app) != before) {
    co_return std::unexpected(std::string(kAccountChangedText));
  }
  co_return before;
}

}  // namespace ostrel::ostrel_account

namespace ostrel::recent_interactions {

boost::asio::awaitable<std::expected<void, std::string>> check_owner(app::AppHandle app, std::string expected_owner) {
  auto generation = co_await ostrel_account::owner_generation(std::move(app), std::move(expected_owner));
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  co_return std::expected<void, std::string>();
}

}  // namespace ostrel::recent_interactions
