#include "desktop/assistant/linear/connection_status.h"

#include <exception>

#include "desktop/account/owner_guard.h"
#include "desktop/assistant/linear/linear_state.h"
#include "desktop/assistant/linear/record.h"

namespace ostrel::linear {

namespace {

using json::Json;
using ostrel_account::account_generation;

std::unexpected<std::string> account_changed() {
  return std::unexpected(std::string(ostrel_account::kAccountChangedText));
}

Json status_of(const std::optional<Record>& record, std::uint64_t generation) {
  Json status = {{"connected", record && record->access == kReadWrite},
                 {"source", nullptr},
                 {"label", nullptr},
                 {"access", kReadWrite},
                 {"generation", generation}};
  if (record) {
    status["source"] = record->source;
    status["label"] = record->label;
  }
  return status;
}

}  // namespace

boost::asio::awaitable<std::expected<std::uint64_t, std::string>> owner(app::AppHandle app,
                                                                        std::string expected_owner) {
  std::uint64_t before = account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return std::unexpected(std::move(status.error()));
  if (!*status) co_return std::unexpected(std::string(ostrel_account::kSignInFirstText));
  if ((*status)->sub != expected_owner || account_generation(app) != before) co_return account_changed();
  co_return before;
}

boost::asio::awaitable<std::expected<Json, std::string>> linear_status(app::AppHandle app,
                                                                       std::string expected_owner) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto& state = app.state<LinearState>();
  auto held = co_await state.store.lock();
  auto record = load(app, expected_owner);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (account_generation(app) != *generation) co_return account_changed();
  co_return status_of(*record, state.generation.load());
}

boost::asio::awaitable<std::expected<void, std::string>> disconnect_linear(app::AppHandle app,
                                                                           std::string expected_owner) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto& state = app.state<LinearState>();
  // Moved before waiting for the lock, so that a running attempt, its
  // worker run and the open bridges stop at once.
  state.generation.fetch_add(1);
  auto held = co_await state.store.lock();
  if (account_generation(app) != *generation) co_return account_changed();
  auto removed = save(app, expected_owner, std::nullopt);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  announce_change(app, expected_owner);
  co_return std::expected<void, std::string>();
}

boost::asio::awaitable<std::expected<void, std::string>> cancel_linear_connection(app::AppHandle app,
                                                                                  std::string expected_owner) {
  auto generation = co_await owner(app, expected_owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  app.state<LinearState>().generation.fetch_add(1);
  co_return std::expected<void, std::string>();
}

void announce_change(const app::AppHandle& app, const std::string& owner) {
  try {
    app.emit(kConnectionChangedEvent, Json(owner));
  } catch (const std::exception&) {
    // The record is saved either way; a window that misses the event asks again.
  }
}

}  // namespace ostrel::linear
