#include "desktop/sources/telegram_helper/sending.h"

#include <set>

#include "core/bytes.h"
#include "core/crypto.h"
#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/live_commands.h"
#include "desktop/sources/telegram_helper/live_files.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;

constexpr char kReviewLabel[] = "ostrel-telegram-send-review:v1";
constexpr std::string_view kPrefix = kPeerPrefix;

std::set<std::string> known_peers(TelegramHelperState& state) {
  std::set<std::string> known;
  std::lock_guard guard(state.live_lock);
  for (const auto& [id, peer] : state.live.peers) known.insert(id);
  return known;
}

}  // namespace

std::optional<std::string> peer_id(std::string_view peer_key) {
  if (!peer_key.starts_with(kPrefix)) return std::nullopt;
  std::string_view id = peer_key.substr(kPrefix.size());
  if (!valid_user_id(id)) return std::nullopt;
  return std::string(id);
}

std::string review_fingerprint(std::string_view route, std::string_view account, bool ready) {
  std::string message = kReviewLabel;
  message += '\0';
  message += route;
  message += '\0';
  message += account;
  message += '\0';
  message += ready ? "true" : "false";
  return crypto::sha256_hex(message);
}

asio::awaitable<std::expected<Review, std::string>> send_review(app::AppHandle app, std::string owner_key,
                                                                std::string peer_key, bool strict) {
  auto account = direct_send_account(app, owner_key);
  if (strict && !account) co_return std::unexpected(std::string(kSendSwitchText));
  auto known = known_peers(app.state<TelegramHelperState>());
  auto route = route_for(known, peer_key);
  bool found = route.has_value();
  if (!found) {
    if (strict) co_return std::unexpected(route.error());
    route = "tg:" + peer_id(peer_key).value_or("");
  }
  bool ready = account.has_value() && found;
  co_return Review{*route, review_fingerprint(*route, account.value_or(""), ready)};
}

asio::awaitable<std::string> send_text(app::AppHandle app, std::string owner_key, std::string message_id,
                                       std::string user_id, std::string text) {
  auto& state = app.state<TelegramHelperState>();
  auto guard = co_await state.send_lock.lock();
  bool known = known_peers(state).contains(user_id);
  bool checked = valid_request_id(message_id) && valid_user_id(user_id) && valid_send_text(text) && known &&
                 direct_send_account(app, owner_key).has_value();
  auto lane = checked ? state.slot.sender(owner_key) : std::nullopt;
  if (!lane) {
    wipe(text);
    co_return std::string(kNotStarted);
  }
  auto limit = state.timings.send;
  auto queue = std::move(*lane);
  auto status = co_await app.runtime().blocking(
      [&] { return helper_supervisor::send_through(limit, message_id, user_id, text, &queue); });
  wipe(text);
  co_return status;
}

asio::awaitable<std::expected<json::Json, std::string>> set_send(app::AppHandle app, std::string expected_owner,
                                                                bool enabled) {
  if (auto checked = co_await recent_interactions::check_owner(app, expected_owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto& state = app.state<TelegramHelperState>();
  auto folder = owner_dir(app, expected_owner);
  if (!folder) co_return std::unexpected(std::string("Telegram live connection unavailable"));
  if (enabled) {
    if (!switch_on(*folder, kLiveSwitch)) {
      co_return std::unexpected(std::string("Turn on the Telegram live connection first"));
    }
    if (helper_supervisor::read_binding(*folder).state != helper_supervisor::Binding::State::Bound) {
      co_return std::unexpected(std::string("Sign in to Telegram first"));
    }
    if (!app.state<source_access::SourceAccess>().readable("telegram")) {
      co_return std::unexpected(std::string("Set Telegram to Read only first"));
    }
  } else {
    state.slot.clear_sends();
  }
  if (!set_send_switch(*folder, enabled)) co_return std::unexpected(std::string("Could not save the sending switch"));
  if (state.gate->load() && state.slot.mode_of(expected_owner) == helper_supervisor::Mode::Start &&
      state.slot.send_flag_of(expected_owner) != enabled) {
    if (auto refused = co_await start(app, expected_owner, generation, Mode::Start)) {
      set_label(app, *refused);
      emit_changed(app);
    }
  }
  co_return co_await telegram_live_status(app, expected_owner);
}

}  // namespace ostrel::telegram_helper
