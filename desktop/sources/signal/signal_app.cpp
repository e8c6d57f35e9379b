#include "desktop/sources/signal/signal_app.h"

#include <cerrno>
#include <chrono>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <unistd.h>

#include "core/uuid.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/recent_interactions/cache_snapshot.h"
#include "desktop/sources/recent_interactions/snapshot_cache.h"
#include "desktop/sources/signal/device_link.h"
#include "desktop/sources/signal/recent_messages.h"
#include "desktop/sources/signal/signal_accounts.h"

namespace ostrel::signal {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

constexpr char kAlreadyLinkedText[] =
    "A Signal device is already linked here. Check the current connection and read recent activity instead.";
constexpr char kSessionChangedText[] = "Signal linking session changed";
constexpr char kSlotUnavailableText[] = "Signal linking unavailable";
constexpr char kOneDeviceText[] =
    "Link one Signal device in Integrations → Signal before reading activity. No account was selected.";
constexpr char kReadCancelledText[] = "Signal read cancelled";
constexpr char kNotSavedText[] =
    "Received metadata could not be saved; this device batch may be incomplete. Existing encrypted history was "
    "preserved.";
constexpr char kAccessOrAccountText[] = "Signal access or Ostrel account changed";

using Reply = std::expected<Json, std::string>;

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

CommandReply reply_of(Reply reply) {
  if (!reply) return std::unexpected(reply.error());
  return std::move(*reply);
}

asio::awaitable<std::expected<std::uint64_t, std::string>> owner_checked(const app::AppHandle& app,
                                                                         const std::string& owner) {
  if (auto checked = co_await recent_interactions::check_owner(app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  co_return ostrel_account::account_generation(app);
}

// The access check and the owner check of a command that takes `accessMode`;
// gives the account generation.
asio::awaitable<std::expected<std::uint64_t, std::string>> access_checked(const app::AppHandle& app,
                                                                          const Args& args) {
  if (auto refused = check_access(app.state<SignalState>(), args.text("accessMode"))) co_return std::unexpected(*refused);
  co_return co_await owner_checked(app, args.text("expectedOwner"));
}

// One operation that holds the lock, taken once without waiting, with the
// pair it captured.
struct Operation {
  app::AsyncLock::Guard guard;
  Scope scope;
  Pair pair;
};

std::expected<Operation, std::string> try_operation(const app::AppHandle& app, std::uint64_t generation,
                                                    const char* busy) {
  auto& state = app.state<SignalState>();
  if (!state.operations->try_lock()) return std::unexpected(std::string(busy));
  Scope scope = scope_of(app);
  const Pair pair = capture(scope, generation);
  return Operation{app::AsyncLock::Guard(state.operations.get()), std::move(scope), pair};
}

// The `listAccounts` output of the owner's data directory, read as a listing.
asio::awaitable<std::expected<json::Json, std::string>> list_accounts(const app::AppHandle& app,
                                                                      const Operation& operation,
                                                                      const std::string& owner) {
  using Result = std::expected<json::Json, std::string>;
  auto dir = root(app, owner);
  if (!dir) co_return Result(std::unexpect, dir.error());
  auto options = command(operation.scope.state.settings, *dir);
  if (!options) co_return Result(std::unexpect, options.error());
  options->argv.insert(options->argv.end(), {"--output", "json", "listAccounts"});
  auto output = co_await bounded_output(std::move(*options), operation.scope, operation.pair,
                                        operation.scope.state.settings.timings.list_accounts);
  if (!output) co_return Result(std::unexpect, output.error());
  auto listing = account_listing(output->text());
  if (!listing) co_return Result(std::unexpect, kUnsupportedListingText);
  co_return std::move(*listing);
}

// Device link ---------------------------------------------------------------

asio::awaitable<CommandReply> link_start(const CommandCall& call, const Args& args) {
  const app::AppHandle& app = call.app;
  auto generation = co_await access_checked(app, args);
  if (!generation) co_return std::unexpected(generation.error());
  auto operation = try_operation(app, *generation, kBusyWaitText);
  if (!operation) co_return std::unexpected(operation.error());
  const std::string owner = args.text("expectedOwner");
  auto listing = co_await list_accounts(app, *operation, owner);
  if (!listing) co_return std::unexpected(listing.error());
  if (!listing->empty()) co_return std::unexpected(std::string(kAlreadyLinkedText));
  if (!live(operation->scope, operation->pair)) co_return std::unexpected(std::string("Signal linking cancelled"));
  auto& state = app.state<SignalState>();
  auto dir = root(app, owner);
  if (!dir) co_return std::unexpected(dir.error());
  auto options = command(state.settings, *dir);
  if (!options) co_return std::unexpected(options.error());
  options->argv.insert(options->argv.end(), {"link", "--name", "Ostrel"});
  auto id = uuid::random();
  if (!id) co_return std::unexpected(std::string(kSlotUnavailableText));
  Link link{uuid::hyphenated(*id), owner, "linking", std::nullopt, std::nullopt, *generation};
  Json view = link_view(link);
  {
    std::lock_guard slot(state.link.lock);
    state.link.value = link;
  }
  asio::co_spawn(app.runtime().executor(),
                 link_task(operation->scope, operation->pair, std::move(*options), link.id,
                           std::move(operation->guard)),
                 asio::detached);
  co_return view;
}

asio::awaitable<CommandReply> link_status(const CommandCall& call, const Args& args) {
  auto& state = call.app.state<SignalState>();
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await access_checked(call.app, args);
  if (!generation) co_return std::unexpected(generation.error());
  std::lock_guard slot(state.link.lock);
  const auto& link = state.link.value;
  if (!link || link->owner != owner || link->account_generation != *generation || link->id != args.text("id")) {
    co_return std::unexpected(std::string(kSessionChangedText));
  }
  co_return link_view(*link);
}

CommandReply cancel_link(const CommandCall& call, const Args& args) {
  signal_cancel_link(call.app, args.text("id"));
  return Json(nullptr);
}

asio::awaitable<CommandReply> connection_status(const CommandCall& call, const Args& args) {
  const app::AppHandle& app = call.app;
  auto generation = co_await access_checked(app, args);
  if (!generation) co_return std::unexpected(generation.error());
  if (!binary(app.state<SignalState>().settings)) co_return Json{{"helperAvailable", false}, {"linked", false}};
  auto operation = try_operation(app, *generation, kBusyWaitText);
  if (!operation) co_return std::unexpected(operation.error());
  auto listing = co_await list_accounts(app, *operation, args.text("expectedOwner"));
  if (!listing) co_return std::unexpected(listing.error());
  if (!live(operation->scope, operation->pair)) co_return std::unexpected(std::string(kRevokedText));
  const std::size_t accounts = listing->size();
  co_return Json{{"helperAvailable", true}, {"linked", accounts == 1}, {"multipleAccounts", accounts > 1}};
}

// Recent messages -------------------------------------------------------------

asio::awaitable<CommandReply> recent_activity(const CommandCall& call, const Args& args) {
  const app::AppHandle& app = call.app;
  auto generation = co_await access_checked(app, args);
  if (!generation) co_return std::unexpected(generation.error());
  auto operation = try_operation(app, *generation, kBusyReadText);
  if (!operation) co_return std::unexpected(operation.error());
  const std::string owner = args.text("expectedOwner");
  const Scope& scope = operation->scope;
  const Pair pair = operation->pair;
  bool started = false;
  auto read = co_await receive(app, owner, pair.account, pair.signal, started);
  if (!read && live(scope, pair)) {
    // The store learns that a batch signal-cli handed over may be lost, and
    // the snapshot shows Signal as unavailable.
    if (started) {
      Json mark = {{"command", "save_signal_events"}, {"events", Json::array()}, {"observed_at", unix_now()},
                   {"partial", true}};
      co_await local_store::request(app, pair.account, owner, std::move(mark));
    }
    if (live(scope, pair)) {
      co_await recent_interactions::cache_snapshot(app, owner, "signal", pair.account,
                                                   recent_interactions::unavailable_placeholder(unix_now()));
    }
  }
  co_return reply_of(std::move(read));
}

// Sending ---------------------------------------------------------------------

asio::awaitable<CommandReply> send_status_command(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await owner_checked(call.app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto status = send_status(call.app, owner);
  if (ostrel_account::account_generation(call.app) != *generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return reply_of(std::move(status));
}

asio::awaitable<CommandReply> send_set(const CommandCall& call, const Args& args) {
  const app::AppHandle& app = call.app;
  auto& state = app.state<SignalState>();
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await owner_checked(app, owner);
  if (!generation) co_return std::unexpected(generation.error());
  auto dir = root(app, owner);
  if (!dir) co_return std::unexpected(dir.error());
  if (args.flag("enabled")) {
    if (!access_on(state)) co_return std::unexpected(std::string("Enable Read only for Signal first"));
    if (!binary(state.settings)) co_return std::unexpected(std::string(kInstallText));
    std::optional<std::string> account;
    {
      auto guard = co_await store_lock(state);
      if (!guard) co_return std::unexpected(std::string(kBusyTryText));
      auto linked = co_await current_account(scope_of(app), *dir, *generation);
      if (!linked) co_return std::unexpected(linked.error());
      account = std::move(*linked);
    }
    if (ostrel_account::account_generation(app) != *generation || !access_on(state)) {
      co_return std::unexpected(std::string(kAccessOrAccountText));
    }
    if (auto written = write_marker(*dir, *account); !written) co_return std::unexpected(written.error());
  } else if (::unlink((*dir / kMarkerName).c_str()) != 0 && errno != ENOENT) {
    co_return std::unexpected(std::string("Could not turn off Signal sending"));
  }
  co_return reply_of(send_status(app, owner));
}

// Access ------------------------------------------------------------------------

CommandReply cancel_operations_command(const CommandCall& call, const Args&) {
  signal_cancel_operations(call.app);
  return Json(nullptr);
}

CommandReply set_access_command(const CommandCall& call, const Args& args) {
  signal_set_access(call.app, args.text("accessMode"));
  return Json(nullptr);
}

}  // namespace

Scope scope_of(const app::AppHandle& app) {
  return Scope{app.state<SignalState>(), [app] { return ostrel_account::account_generation(app); }};
}

std::expected<std::filesystem::path, std::string> root(const app::AppHandle& app, const std::string& owner) {
  return root(app.options().data_dir, owner);
}

bool access_on(const app::AppHandle& app) { return access_on(app.state<SignalState>()); }

void signal_cancel_operations(const app::AppHandle& app) { cancel_operations(app.state<SignalState>()); }

void signal_set_access(const app::AppHandle& app, const std::string& mode) {
  source_access::record(app, "signal", mode == "read_only" ? "read_only" : "off");
  set_access(app.state<SignalState>(), app.options().data_dir, mode);
}

void shutdown(const app::AppHandle& app) {
  auto& state = app.state<SignalState>();
  state.stopping.exchange(true);
  cancel_operations(state);
  // Whatever runs has been revoked; give it a moment to let go of the lock.
  std::shared_ptr<app::AsyncLock> lock = state.operations;
  const auto deadline = std::chrono::steady_clock::now() + state.settings.timings.shutdown;
  for (;;) {
    if (lock->try_lock()) {
      app::AsyncLock::Guard(lock.get()).release();
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void signal_cancel_link(const app::AppHandle& app, const std::string& id) {
  auto& state = app.state<SignalState>();
  std::lock_guard slot(state.link.lock);
  if (!state.link.value || state.link.value->id != id || state.link.value->status != "linking") return;
  state.link.value->status = "cancelled";
  state.link.value->qr.reset();
  state.generation.fetch_add(1);
}

asio::awaitable<std::expected<json::Json, std::string>> receive(app::AppHandle app, std::string owner,
                                                                std::uint64_t account_generation,
                                                                std::uint64_t signal_generation, bool& started) {
  using Result = std::expected<json::Json, std::string>;
  const Operation reading{app::AsyncLock::Guard(), scope_of(app), Pair{account_generation, signal_generation}};
  const Scope& scope = reading.scope;
  const Pair pair = reading.pair;
  const auto& settings = scope.state.settings;
  auto dir = root(app, owner);
  if (!dir) co_return Result(std::unexpect, dir.error());
  auto listing = co_await list_accounts(app, reading, owner);
  if (!listing) co_return Result(std::unexpect, listing.error());
  if (listing->size() != 1) co_return Result(std::unexpect, kOneDeviceText);

  // signal-cli hands a batch over once: the store must take writes first.
  Json check = {{"command", "save_signal_events"}, {"events", Json::array()}, {"observed_at", unix_now()}};
  if (auto stored = co_await local_store::request(app, account_generation, owner, std::move(check)); !stored) {
    co_return Result(std::unexpect, stored.error());
  }
  if (!live(scope, pair)) co_return Result(std::unexpect, kReadCancelledText);

  auto options = command(settings, *dir);
  if (!options) co_return Result(std::unexpect, options.error());
  options->argv.insert(options->argv.end(), {"--output", "json", "receive", "--timeout", "3", "--max-messages", "500",
                                             "--ignore-attachments", "--ignore-stories", "--ignore-avatars",
                                             "--ignore-stickers"});
  started = true;
  auto output = co_await bounded_output(std::move(*options), scope, pair, settings.timings.receive);
  if (!output) co_return Result(std::unexpect, output.error());
  const std::int64_t observed_at = unix_now();
  auto batch = project(output->text(), observed_at);
  output->clear();
  if (!batch) co_return Result(std::unexpect, batch.error());
  if (!live(scope, pair)) co_return Result(std::unexpect, kReadCancelledText);

  Json events = Json::array();
  for (const auto& event : batch->events) events.push_back(event.to_json());
  Json save = {{"command", "save_signal_events"}, {"events", std::move(events)}, {"observed_at", observed_at},
               {"partial", batch->partial}};
  auto snapshot = co_await local_store::request(app, account_generation, owner, std::move(save));
  if (!snapshot) co_return Result(std::unexpect, kNotSavedText);
  if (!live(scope, pair)) co_return Result(std::unexpect, kReadCancelledText);
  co_return co_await recent_interactions::cache_snapshot(app, owner, "signal", account_generation,
                                                          std::move(*snapshot));
}

std::expected<json::Json, std::string> send_status(const app::AppHandle& app, const std::string& owner) {
  auto dir = root(app, owner);
  if (!dir) return std::unexpected(dir.error());
  auto& state = app.state<SignalState>();
  const bool access = access_on(state);
  const bool enabled = access && marker_account(*dir).has_value();
  return Json{{"owner", owner},
              {"enabled", enabled},
              {"access", access},
              {"helperAvailable", binary(state.settings).has_value()}};
}

asio::awaitable<std::expected<SendReview, std::string>> send_review(app::AppHandle app, std::string owner,
                                                                   std::string peer, std::uint64_t account_generation,
                                                                   bool strict) {
  using Result = std::expected<SendReview, std::string>;
  auto& state = app.state<SignalState>();
  auto dir = root(app, owner);
  if (!dir) co_return Result(std::unexpect, dir.error());
  if (strict && !(marker_account(*dir) && access_on(state))) co_return Result(std::unexpect, kSwitchOffText);
  auto saved = co_await recent_interactions::saved_snapshot(app, owner, "signal", account_generation);
  if (!saved) co_return Result(std::unexpect, saved.error());
  if (!*saved || !(**saved).contains("rows") || !(**saved)["rows"].is_array()) {
    co_return Result(std::unexpect, kRouteText);
  }
  const Json& rows = (**saved)["rows"];
  if (auto route = route_for(rows, peer); !route) co_return Result(std::unexpect, route.error());
  std::string account;
  {
    auto guard = co_await store_lock(state);
    if (!guard) co_return Result(std::unexpect, kBusyTryText);
    auto linked = co_await current_account(scope_of(app), *dir, account_generation);
    if (!linked) co_return Result(std::unexpect, linked.error());
    account = std::move(*linked);
  }
  auto review = review_with(*dir, access_on(state), rows, peer, account, strict);
  if (!review) co_return Result(std::unexpect, review.error());
  co_return SendReview{std::move(review->route), std::move(review->fingerprint), std::move(account)};
}

asio::awaitable<SendOutcome> send_text(app::AppHandle app, std::string owner, std::uint64_t account_generation,
                                       std::string account, std::string recipient, std::string text) {
  auto dir = root(app, owner);
  if (!dir) {
    wipe(text);
    co_return SendOutcome{SendState::NotStarted, std::nullopt};
  }
  co_return co_await send_text(scope_of(app), std::move(*dir), account_generation, std::move(account),
                               std::move(recipient), std::move(text));
}

void register_commands(app::CommandTable& table) {
  table.serve("signal_cancel_operations", app::SyncBody(cancel_operations_command));
  table.serve("signal_set_access", app::SyncBody(set_access_command));
  table.serve("signal_link_start", app::AsyncBody(link_start));
  table.serve("signal_link_status", app::AsyncBody(link_status));
  table.serve("signal_cancel_link", app::SyncBody(cancel_link));
  table.serve("signal_connection_status", app::AsyncBody(connection_status));
  table.serve("signal_recent_activity", app::AsyncBody(recent_activity));
  table.serve("signal_send_status", app::AsyncBody(send_status_command));
  table.serve("signal_send_set", app::AsyncBody(send_set));
}

}  // namespace ostrel::signal
