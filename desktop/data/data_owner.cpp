#include "desktop/data/data_owner.h"

#include "desktop/account/owner_guard.h"

namespace ostrel::ostrel_data {

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app,
                                                                        std::string expected_owner) {
  using namespace ostrel_account;
  std::uint64_t generation = account_generation(app);
  auto status = co_await ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return std::unexpected(std::string(kSignInFirstText));
  if ((*status)->sub != expected_owner || account_generation(app) != generation) {
    co_return std::unexpected(std::string(kAccountChangedText));
  }
  co_return generation;
}

}  // namespace ostrel::ostrel_data
