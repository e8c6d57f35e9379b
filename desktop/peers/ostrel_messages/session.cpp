// The session step, installing a service and its pump, connecting to the
// home relay and applying what the client reports.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <spdlog/spdlog.h>

#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/peers/ostrel_messages/friendly.h"
#include "desktop/peers/ostrel_messages/service.h"

namespace ostrel::ostrel_messages {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Ends when the slot no longer holds the service it was started for.
asio::awaitable<void> pump_task(app::AppHandle app, std::string owner, std::uint64_t generation) {
  auto& state = app.state<OstrelMessagesState>();
  const PumpWaits waits = state.waits;
  auto backoff = waits.first_retry;
  auto next_attempt = std::chrono::steady_clock::now();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (true) {
    bool changed = false;
    {
      auto held = co_await state.slot.lock();
      if (!state.running || state.running->owner != owner || state.running->generation != generation) co_return;
      Service& service = *state.running->service;
      if (service.client && service.client->connected()) {
        backoff = waits.first_retry;
        changed = co_await service.pump(waits.first_event);
        for (int i = 0; changed && i < waits.more_events; ++i) {
          if (!co_await service.pump(waits.next_event)) break;
        }
      } else if (std::chrono::steady_clock::now() >= next_attempt) {
        co_await service.connect();
        changed = true;
        if (!service.client || !service.client->connected()) {
          next_attempt = std::chrono::steady_clock::now() + backoff;
          backoff = next_backoff(backoff, waits);
        }
      }
    }
    if (changed) {
      try {
        app.emit(kChangedEvent, json::Json{{"owner", owner}});
      } catch (const std::exception&) {
      }
    }
    timer.expires_after(changed ? waits.after_change : waits.after_idle);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

std::chrono::milliseconds next_backoff(std::chrono::milliseconds current, const PumpWaits& waits) {
  return std::min(current * 2, waits.longest_retry);
}

app::Runtime::Executor OstrelMessagesState::strand(app::Runtime& runtime) {
  std::lock_guard lock(strand_mutex_);
  if (!strand_) strand_ = runtime.executor();
  return *strand_;
}

asio::awaitable<std::expected<SessionGuard, std::string>> session(app::AppHandle app, std::string owner) {
  auto checked = co_await ostrel_account::owner_generation(app, owner);
  if (!checked) co_return std::unexpected(std::move(checked.error()));
  auto& state = app.state<OstrelMessagesState>();
  // Named before it is moved in: g++ 12 may destroy a braced temporary
  // holding an awaited value twice, which would release the lock twice.
  app::AsyncLock::Guard held = co_await state.slot.lock();
  SessionGuard guard;
  guard.lock = std::move(held);
  guard.state = &state;
  if (state.running && state.running->owner == owner) co_return guard;
  state.running.reset();
  auto folder = owner_dir(app, owner);
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  std::error_code ec;
  auto inspected = fs::symlink_status(*folder / kStoreFile, ec);
  if (ec || !fs::exists(inspected)) co_return guard;
  auto opened = open_store(app, owner);
  if (!opened) co_return std::unexpected(std::move(opened.error()));
  opened->env.trust = state.trust;
  opened->env.list_check = state.waits.list_check;
  auto service = Service::open(std::move(opened->store), std::move(opened->env));
  if (!service) co_return guard;
  service->start_agent();
  co_await service->connect();
  install(app, guard, std::move(service), std::move(owner));
  co_return guard;
}

void install(const app::AppHandle& app, SessionGuard& guard, std::unique_ptr<Service> service, std::string owner) {
  auto& state = *guard.state;
  service->busy_feed = calendar_feed(app, owner);
  std::uint64_t generation = state.generation.fetch_add(1) + 1;
  state.running.reset();
  state.running = std::make_unique<Running>(Running{std::move(service), owner, generation});
  asio::co_spawn(state.strand(app.runtime()), pump_task(app, std::move(owner), generation),
                 [](std::exception_ptr e) {
                   if (!e) return;
                   try {
                     std::rethrow_exception(e);
                   } catch (const std::exception& error) {
                     spdlog::warn("the Ostrel Messages pump ended: {}", error.what());
                   } catch (...) {
                   }
                 });
}

asio::awaitable<void> Service::connect() {
  if (client && client->connected()) co_return;
  msg::Chat<void> outcome;
  if (client) {
    outcome = co_await client->reconnect();
    if (!outcome) client->drop_connection();
  } else {
    auto opened = msg::Client::open(client_config(), client_store, seams);
    if (!opened) {
      outcome = std::unexpected(opened.error());
    } else {
      std::unique_ptr<msg::Client> fresh = std::move(*opened);
      outcome = co_await fresh->reconnect();
      if (outcome) client = std::move(fresh);
    }
  }
  if (!outcome) {
    error = friendly(outcome.error());
    co_return;
  }
  error.reset();
  co_await retry_checked();
}

asio::awaitable<void> Service::retry_checked() {
  if (!client || !client->connected()) co_return;
  for (const auto& sender : client->awaiting_senders()) {
    if (identity_changed.contains(sender.text())) continue;
    auto retried = co_await client->retry_after_identity(sender);
    if (!retried) error = friendly(retried.error());
  }
}

std::expected<msg::Client*, std::string> Service::client_mut() {
  if (!client || !client->connected()) return std::unexpected(std::string(kCantReachRelay));
  return client.get();
}

std::string Service::fail(msg::ChatError failure) {
  if (failure.kind == msg::ChatErrorKind::IdentityChanged && failure.handle) {
    identity_changed.insert(failure.handle->text());
  }
  return friendly(failure);
}

AgentMode Service::agent_mode(const msg::Handle& peer) const {
  auto it = agent_modes.find(peer.text());
  return it == agent_modes.end() ? AgentMode::Off : it->second;
}

void Service::agent_off(const msg::Handle& peer) {
  if (agent) agent->policy().disable_contact(peer);
  agent_modes.erase(peer.text());
  store.put(KIND_NAMED, crypto::as_bytes(kAgentModesRecord), std::nullopt, 0, encode_modes(agent_modes));
}

asio::awaitable<bool> Service::pump(std::chrono::milliseconds wait) {
  if (agent) agent->tick(seams.now_ms());
  drain_notices();
  if (!client || !client->connected()) co_return false;
  auto next = co_await client->next_event(wait);
  if (!next) {
    error = friendly(next.error());
    co_return true;
  }
  if (!*next) co_return false;
  if (auto* body = std::get_if<msg::event::AgentContent>(&**next)) {
    msg::Handle from = body->from.handle;
    Bytes payload = std::move(body->payload);
    co_await on_agent(from, body->schema, payload);
  } else {
    on_event(std::move(**next));
  }
  co_return true;
}

void Service::on_event(msg::Event event) {
  auto now = static_cast<std::int64_t>(seams.now_ms());
  std::visit(
      [&](auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, msg::event::Message>) {
          if (e.from.handle == handle) return;
          store.put_received_history(HistoryEntry{e.id, e.from.handle.text(), false,
                                                  static_cast<std::int64_t>(e.sent_ms), std::move(e.text),
                                                  std::nullopt, false, false});
        } else if constexpr (std::is_same_v<E, msg::event::SyncedSent>) {
          store.put_history(HistoryEntry{e.id, e.to.text(), true, now, std::move(e.text), std::nullopt, false, true});
        } else if constexpr (std::is_same_v<E, msg::event::Receipt>) {
          if (e.kind != msg::ReceiptKind::Read) return;
          // Only the recipient of an outgoing line can mark it read.
          auto line = store.history_entry(e.id);
          if (!line || !line->outgoing || line->peer != e.from.handle.text()) return;
          line->read = true;
          store.put_history(*line);
        } else if constexpr (std::is_same_v<E, msg::event::IdentityChanged>) {
          identity_changed.insert(e.handle.text());
        } else if constexpr (std::is_same_v<E, msg::event::ContactChanged>) {
          if (e.state == static_cast<std::uint8_t>(msg::ContactState::Blocked)) agent_off(e.handle);
        } else if constexpr (std::is_same_v<E, msg::event::Disconnected>) {
          error = std::string(kDisconnected);
        }
      },
      event);
}

std::string host_device_label() { return std::string(kDeviceLabel); }

asio::awaitable<std::expected<std::unique_ptr<Service>, std::string>> Service::create(SealedStore store,
                                                                                   ServiceEnv env,
                                                                                   msg::Handle handle,
                                                                                   std::string relay_url,
                                                                                   std::string device_label) {
  if (store.load_identity()) co_return std::unexpected(std::string(kAlreadySetUp));
  ServiceConfig config{handle, relay_url};
  store.put(KIND_NAMED, crypto::as_bytes("config"), std::nullopt, 0, encode_config(config));
  auto service = assemble(store, std::move(config), std::move(env));
  auto created = co_await msg::Client::create_account(service->client_config(), service->client_store,
                                                       std::move(handle), std::move(device_label), service->seams);
  if (!created) co_return std::unexpected(friendly(created.error()));
  if (auto fault = store.fault()) co_return std::unexpected(std::move(*fault));
  service->client = std::move(*created);
  service->start_agent();
  co_return service;
}

}  // namespace ostrel::ostrel_messages
