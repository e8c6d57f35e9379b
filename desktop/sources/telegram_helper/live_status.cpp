#include <algorithm>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/live_commands.h"
#include "desktop/sources/telegram_helper/live_files.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;
using json::Json;

constexpr std::size_t kMatchChunk = 200;

Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

Json full_login(const Live& live) {
  auto expect = step_name(live.login_step);
  return Json{{"state", text_or_null(live.auth_state)},
              {"via", text_or_null(live.via)},
              {"hint", text_or_null(live.hint)},
              {"code", text_or_null(live.code)},
              {"expect", expect ? Json(std::string(*expect)) : Json(nullptr)}};
}

const char* mode_text(helper_supervisor::Mode mode) {
  switch (mode) {
    case helper_supervisor::Mode::Start:
      return "start";
    case helper_supervisor::Mode::Login:
      return "login";
    case helper_supervisor::Mode::Logout:
      break;
  }
  return "logout";
}

bool bound(const std::optional<fs::path>& folder) {
  return folder && helper_supervisor::read_binding(*folder).state == helper_supervisor::Binding::State::Bound;
}

}  // namespace

Json excluded_counts(const std::map<std::string, std::uint64_t>& skipped) {
  auto count = [&](const char* reason) -> std::uint64_t {
    auto found = skipped.find(reason);
    return found == skipped.end() ? 0 : found->second;
  };
  std::uint64_t disappearing =
      count("auto_delete") + count("self_destruct") + count("chat_auto_delete") + count("ephemeral_reaction");
  return Json{{"disappearing", disappearing}, {"protected", count("protected")}};
}

std::optional<std::string> direct_send_account(const app::AppHandle& app, const std::string& owner_key) {
  auto& state = app.state<TelegramHelperState>();
  auto folder = owner_dir(app, owner_key);
  if (!folder) return std::nullopt;
  if (!state.slot.any_start(owner_key) || !state.slot.send_flag_of(owner_key)) return std::nullopt;
  auto lane = state.slot.sender(owner_key);
  if (!lane || !lane->receiver_alive()) return std::nullopt;
  {
    std::lock_guard guard(state.live_lock);
    if (state.live.connection != "connected") return std::nullopt;
  }
  if (!state.gate->load()) return std::nullopt;
  if (!switch_on(*folder, kLiveSwitch) || !send_switch(*folder)) return std::nullopt;
  if (!app.state<source_access::SourceAccess>().archive_allowed(owner_key, "telegram")) return std::nullopt;
  auto binding = helper_supervisor::read_binding(*folder);
  if (binding.state != helper_supervisor::Binding::State::Bound) return std::nullopt;
  return binding.account_hash;
}

asio::awaitable<std::map<std::string, Json>> contact_matches(app::AppHandle app, std::string owner_key,
                                                             std::uint64_t generation, std::vector<Json> queries) {
  std::map<std::string, Json> matches;
  for (std::size_t from = 0; from < queries.size(); from += kMatchChunk) {
    std::size_t to = std::min(queries.size(), from + kMatchChunk);
    Json chunk = Json::array();
    for (std::size_t i = from; i < to; ++i) chunk.push_back(queries[i]);
    Json action{{"command", "telegram_contact_matches"}, {"peers", std::move(chunk)}};
    auto reply = co_await local_store::request(app, generation, owner_key, std::move(action));
    if (!reply || !reply->is_object()) continue;
    auto found = reply->find("matches");
    if (found == reply->end() || !found->is_object()) continue;
    for (const auto& [peer, match] : found->items()) matches.insert_or_assign(peer, match);
  }
  co_return matches;
}

asio::awaitable<std::expected<Json, std::string>> telegram_live_status(app::AppHandle app,
                                                                        std::string expected_owner) {
  if (auto checked = co_await recent_interactions::check_owner(app, expected_owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto& state = app.state<TelegramHelperState>();
  const auto folder = owner_dir(app, expected_owner);
  const std::string state_label = label(app);
  const auto mode = state.slot.mode_of(expected_owner);
  const bool live_run = mode == helper_supervisor::Mode::Start;

  Json connection = nullptr, login = nullptr;
  std::uint64_t peers = 0;
  Json excluded;
  {
    std::lock_guard guard(state.live_lock);
    const Live& live = state.live;
    if (mode && live.connection) connection = *live.connection;
    bool full = mode == helper_supervisor::Mode::Login || live.auth_state == "authorized" ||
                live.auth_state == "cancelled";
    login = full ? full_login(live) : Json{{"state", nullptr}};
    peers = live_run ? live.peers.size() : 0;
    excluded = excluded_counts(live_run ? live.skipped : std::map<std::string, std::uint64_t>{});
  }

  // Not one conditional expression with a co_await in each branch: g++ 12
  // corrupts the temporaries of a conditional within a co_await's full
  // expression.
  bool archive = false;
  if (state.archive_check) {
    archive = (co_await state.archive_check(app, expected_owner, generation)).has_value();
  } else {
    archive = (co_await archive_ready(app, expected_owner, generation)).has_value();
  }

  auto executable = helper_path(app);
  Json status;
  status["owner"] = expected_owner;
  status["installed"] = executable && helper_supervisor::trusted_helper(*executable);
  status["enabled"] = folder && switch_on(*folder, kLiveSwitch);
  status["credentials"] = credentials(app, expected_owner).has_value();
  status["running"] = mode.has_value();
  status["mode"] = mode ? Json(mode_text(*mode)) : Json(nullptr);
  status["state"] = state_label;
  status["connection"] = std::move(connection);
  status["account"] = bound(folder);
  status["login"] = std::move(login);
  status["sendEnabled"] = folder && send_switch(*folder);
  status["sendReady"] = direct_send_account(app, expected_owner).has_value();
  status["archiveReady"] = archive;
  status["peers"] = peers;
  status["excluded"] = std::move(excluded);

  if (ostrel_account::account_generation(app) != generation) {
    co_return std::unexpected(std::string(ostrel_account::kAccountChangedText));
  }
  co_return status;
}

}  // namespace ostrel::telegram_helper
