#include "desktop/sources/whatsapp_helper/whatsapp_helper.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/bytes.h"
#include "desktop/account/owner_guard.h"
#include "desktop/app/arguments.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"

namespace ostrel::whatsapp_helper {

namespace {

namespace asio = boost::asio;
using app::Args;
using app::CommandCall;
using app::CommandReply;
using json::Json;

Json status_of(const std::string& owner) {
  return Json{{"owner", owner},           {"installed", false},   {"enabled", false},
              {"engine", nullptr},        {"capabilities", Json::array()}, {"state", kHelperMissing},
              {"paired", false},          {"sendEnabled", false}};
}

asio::awaitable<CommandReply> status(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  if (auto checked = co_await recent_interactions::check_owner(call.app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  co_return status_of(owner);
}

asio::awaitable<CommandReply> not_built(const CommandCall& call, const Args& args) {
  const std::string owner = args.text("expectedOwner");
  if (auto checked = co_await recent_interactions::check_owner(call.app, owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  co_return std::unexpected(std::string(kNotBuiltText));
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("whatsapp_helper_status", app::AsyncBody(status));
  for (const char* name : {"whatsapp_helper_cancel_pair", "whatsapp_helper_confirm_identity", "whatsapp_helper_pair",
                           "whatsapp_helper_set_enabled", "whatsapp_helper_set_engine", "whatsapp_helper_set_send"}) {
    table.serve(name, app::AsyncBody(not_built));
  }
}

void shutdown(const app::AppHandle& app) {
  auto& state = app.state<WhatsAppHelperState>();
  state.run_flag->store(false);
  state.slot.clear_lanes();
  state.slot.stop_if();
  std::lock_guard guard(state.secret_lock);
  wipe(state.secret);
  state.secret.clear();
}

std::optional<std::string> direct_send_account(const app::AppHandle&, const std::string&) { return std::nullopt; }

std::optional<std::uint64_t> direct_max_text(const app::AppHandle&, const std::string&) { return std::nullopt; }

std::string too_long_copy(std::uint64_t limit) {
  std::string digits = std::to_string(limit), grouped;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return "WhatsApp (Ostrel Rust engine) accepts up to " + grouped +
         " bytes per message — shorten it or use the Go helper";
}

}  // namespace ostrel::whatsapp_helper

namespace ostrel::whatsapp_archive {

namespace {

namespace asio = boost::asio;
using helper_supervisor::Delivery;
using json::Json;

constexpr std::chrono::milliseconds kPoll{500};

std::int64_t unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Queues one delivered row; the run's mark rises once the worker took it.
asio::awaitable<void> store(const app::AppHandle& app, Delivery delivery) {
  Json action = {{"command", "archive_enqueue_events"}, {"source", "whatsapp"}, {"account", delivery.account},
                 {"run", delivery.run}, {"seq", delivery.seq}, {"messages", Json::array({delivery.row})},
                 {"now", unix_seconds()}};
  auto queued = co_await local_store::request(app, ostrel_account::account_generation(app), delivery.owner_key,
                                              std::move(action));
  if (queued && queued->value("accepted", false)) delivery.ack.raise(delivery.seq);
}

asio::awaitable<void> consume(app::AppHandle app, std::shared_ptr<channel::Receiver<Delivery>> receiver) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    auto item = receiver->try_receive();
    if (std::holds_alternative<channel::Closed>(item)) co_return;
    if (auto* delivery = std::get_if<Delivery>(&item)) {
      co_await store(app, std::move(*delivery));
      continue;
    }
    timer.expires_after(kPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

void spawn(const app::AppHandle& app) {
  auto& slot = app.state<whatsapp_helper::WhatsAppHelperState>().receiver_slot;
  std::optional<channel::Receiver<Delivery>> taken;
  {
    std::lock_guard guard(slot.lock);
    if (!slot.value) return;
    taken.emplace(std::move(*slot.value));
    slot.value.reset();
  }
  app.runtime().spawn(consume(app, std::make_shared<channel::Receiver<Delivery>>(std::move(*taken))));
}

}  // namespace ostrel::whatsapp_archive
