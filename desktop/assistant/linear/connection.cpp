#include "desktop/assistant/linear/connection.h"

#include "desktop/account/owner_guard.h"
#include "desktop/assistant/linear/connection_status.h"
#include "desktop/assistant/linear/linear_state.h"
#include "desktop/assistant/linear/record.h"
#include "desktop/assistant/linear/worker_run.h"

namespace ostrel::linear {

namespace {

using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;
using ostrel_account::account_generation;

constexpr char kAuto[] = "auto";

bool known_source(const std::string& source) { return source == kAuto || source == kCodex || source == kDirect; }

std::expected<std::unique_ptr<ConnectionBridge>, std::string> open_bridge(const app::AppHandle& app,
                                                                          const std::string& owner,
                                                                          std::uint64_t account_at) {
  auto& bridges = app.state<LinearState>().bridges;
  BridgeStart start;
  {
    std::lock_guard held(bridges.lock);
    if (bridges.value) start = *bridges.value;
  }
  if (!start) return std::unexpected(std::string(kBridgeUnavailableText));
  auto bridge = start(app, owner, account_at);
  if (!bridge || !*bridge) return std::unexpected(std::string(kBridgeUnavailableText));
  return bridge;
}

template <typename T>
CommandReply reply(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(std::move(result.error()));
  if constexpr (std::is_void_v<T>) {
    return Json(nullptr);
  } else {
    return std::move(*result);
  }
}

boost::asio::awaitable<CommandReply> status_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await linear_status(call.app, args.text("expectedOwner")));
}

boost::asio::awaitable<CommandReply> disconnect_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await disconnect_linear(call.app, args.text("expectedOwner")));
}

boost::asio::awaitable<CommandReply> cancel_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await cancel_linear_connection(call.app, args.text("expectedOwner")));
}

boost::asio::awaitable<CommandReply> discover_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await discover_linear(call.app, args.text("expectedOwner")));
}

boost::asio::awaitable<CommandReply> connect_command(const CommandCall& call, const Args& args) {
  co_return reply(co_await connect_linear(call.app, args.text("expectedOwner"), args.optional_text("source")));
}

}  // namespace

boost::asio::awaitable<std::expected<Json, std::string>> discover_linear(app::AppHandle app,
                                                                         std::string expected_owner) {
  auto account_at = co_await owner(app, expected_owner);
  if (!account_at) co_return std::unexpected(std::move(account_at.error()));
  auto output = co_await run_worker(app, kDiscoverOperation, kAuto, nullptr);
  if (!output) co_return std::unexpected(std::move(output.error()));
  if (account_generation(app) != *account_at) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return std::move(*output);
}

boost::asio::awaitable<std::expected<Json, std::string>> connect_linear(app::AppHandle app,
                                                                        std::string expected_owner,
                                                                        std::optional<std::string> source) {
  // 1. to 3. The source, the owner and the one connecting slot.
  std::string chosen = source.value_or(kAuto);
  if (!known_source(chosen)) co_return std::unexpected(std::string(kUnknownSourceText));
  auto account_at = co_await owner(app, expected_owner);
  if (!account_at) co_return std::unexpected(std::move(account_at.error()));
  auto& state = app.state<LinearState>();
  if (!state.connecting.try_lock()) co_return std::unexpected(std::string(kAlreadyConnectingText));
  app::AsyncLock::Guard connecting(&state.connecting);

  // 4. to 6. This attempt's generation, its bridge and the worker run.
  const std::uint64_t attempt = state.generation.fetch_add(1) + 1;
  auto bridge = open_bridge(app, expected_owner, *account_at);
  if (!bridge) co_return std::unexpected(std::move(bridge.error()));
  auto output = co_await run_worker(app, kConnectOperation, chosen, bridge->get(), attempt);
  if (!output) co_return std::unexpected(std::move(output.error()));

  // 7. to 11. The reported connection, saved unless the attempt was overtaken.
  auto record = connection_record(*output, (*bridge)->pending_credentials());
  if (!record) co_return std::unexpected(std::move(record.error()));
  {
    auto held = co_await state.store.lock();
    if (state.generation.load() != attempt || account_generation(app) != *account_at) {
      co_return std::unexpected(std::string(kCancelledText));
    }
    auto saved = save(app, expected_owner, *record);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  }
  announce_change(app, expected_owner);
  bridge->reset();
  connecting.release();
  // 12. The connection is saved even when its status cannot be read.
  co_return co_await linear_status(app, expected_owner);
}

void register_commands(app::CommandTable& table) {
  table.serve("linear_status", app::AsyncBody(status_command));
  table.serve("disconnect_linear", app::AsyncBody(disconnect_command));
  table.serve("cancel_linear_connection", app::AsyncBody(cancel_command));
  table.serve("discover_linear", app::AsyncBody(discover_command));
  table.serve("connect_linear", app::AsyncBody(connect_command));
}

}  // namespace ostrel::linear
