#include "desktop/sources/instagram_dm_activity/activity_commands.h"

#include <cmath>
#include <filesystem>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/instagram/folders.h"
#include "desktop/sources/instagram/instagram_state.h"
#include "desktop/sources/instagram/refresh_spacing.h"
#include "desktop/sources/instagram_dm_activity/activity_read.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/interaction_sync/scheduling.h"

namespace ostrel::instagram_dm_activity {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The owner guard that yields the account generation it checked.
asio::awaitable<std::expected<std::uint64_t, std::string>> guard(app::AppHandle app, const std::string& owner) {
  co_return co_await ostrel_account::owner_generation(app, owner);
}

double wall_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count()) / 1000.0;
}

std::int64_t up(double seconds) { return static_cast<std::int64_t>(std::ceil(seconds)); }

asio::awaitable<std::optional<double>> memory_pause(app::AppHandle app, const std::string& owner) {
  auto& refreshes = app.state<instagram::InstagramState>().refreshes;
  auto held = co_await refreshes.lock.lock();
  auto found = refreshes.deadlines.find(instagram::relationships_key(owner));
  const auto now = instagram::RefreshClock::now();
  if (found == refreshes.deadlines.end() || found->second < now) co_return std::nullopt;
  co_return std::chrono::duration<double>(found->second - now).count();
}

template <typename Call>
asio::awaitable<app::CommandReply> answer(Call call) {
  auto result = co_await std::move(call);
  if (!result) co_return std::unexpected(std::move(result.error()));
  co_return app::CommandValue(std::move(*result));
}

asio::awaitable<app::CommandReply> now_body(const app::CommandCall& call, const app::Args& args) {
  co_return co_await answer(instagram_interaction_sync_now(call.app, args.text("expectedOwner")));
}
asio::awaitable<app::CommandReply> view_body(const app::CommandCall& call, const app::Args& args) {
  co_return co_await answer(instagram_inbox_view_status(call.app, args.text("expectedOwner")));
}
asio::awaitable<app::CommandReply> set_body(const app::CommandCall& call, const app::Args& args) {
  co_return co_await answer(instagram_interaction_sync_set(call.app, args.text("expectedOwner"), args.flag("enabled")));
}

}  // namespace

asio::awaitable<CommandResult> instagram_interaction_sync_now(app::AppHandle app, std::string expected_owner) {
  auto generation = co_await guard(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  auto force = co_await force_status(app, expected_owner);
  if (!force) co_return fail(force.error());
  auto& state = app.state<interaction_sync::InteractionSyncState>();
  if (force->kind == Force::Kind::Ready) {
    interaction_sync::request_force(state, expected_owner, *generation, interaction_sync::Clock::now());
  }
  state.wake.store(true);
  if (force->kind == Force::Kind::Ready) co_return Json{{"state", "started"}};
  co_return force->json();
}

asio::awaitable<CommandResult> instagram_inbox_view_status(app::AppHandle app, std::string expected_owner) {
  auto generation = co_await guard(app, expected_owner);
  if (!generation) co_return fail(generation.error());
  if (auto restored = ensure_restored(app, expected_owner); !restored) co_return fail(restored.error());
  auto root = instagram::account_root(app, expected_owner);
  if (!root) co_return fail(root.error());
  const bool inbox = app.state<source_access::SourceAccess>().instagram_inbox(expected_owner);
  const bool connected = instagram::session_present(app, expected_owner, *root);
  auto remaining = co_await memory_pause(app, expected_owner);
  const double now = wall_now();
  const Persisted stored = persisted(*root, now);
  Json pause = nullptr;
  if (stored.pause) {
    double end = std::max(stored.pause->first, now);
    if (remaining) end = std::max(end, now + *remaining);
    pause = Json{{"reason", pause_reason(stored.pause->second)}, {"retryAt", up(end)}};
  } else if (remaining) {
    pause = Json{{"reason", "instagram"}, {"retryAt", up(now + *remaining)}};
  }
  if (ostrel_account::account_generation(app) != *generation) co_return fail(ostrel_account::kAccountChangedText);
  co_return Json{{"owner", expected_owner}, {"inboxEnabled", inbox}, {"connected", connected}, {"pause", pause}};
}

asio::awaitable<CommandResult> instagram_interaction_sync_set(app::AppHandle app, std::string expected_owner,
                                                              bool enabled) {
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status) co_return fail(status.error());
  if (!*status) co_return fail(ostrel_account::kSignInFirstText);
  if ((*status)->sub != expected_owner) co_return fail(ostrel_account::kAccountChangedText);
  if (auto restored = ensure_restored(app, expected_owner); !restored) co_return fail(restored.error());
  auto& access = app.state<source_access::SourceAccess>();
  if (enabled && !access.instagram_inbox(expected_owner)) co_return fail(kInboxFirstText);
  auto root = instagram::account_root(app, expected_owner);
  if (!root) co_return fail(root.error());
  const fs::path flag = *root / kContactSyncFileName;
  if (enabled) {
    if (auto written = instagram::write_private(flag, "1"); !written) co_return fail(written.error());
  } else {
    std::error_code error;
    if (fs::exists(fs::symlink_status(flag, error)) && (!fs::remove(flag, error) || error)) {
      co_return fail(kTurnOffFailedText);
    }
  }
  if (access.set_instagram_sync(expected_owner, enabled)) interaction_sync::wake(app);
  co_return Json{{"owner", expected_owner}, {"enabled", access.instagram_sync(expected_owner)}};
}

void register_commands(app::CommandTable& table) {
  table.serve("instagram_interaction_sync_now", app::AsyncBody(now_body));
  table.serve("instagram_inbox_view_status", app::AsyncBody(view_body));
  table.serve("instagram_interaction_sync_set", app::AsyncBody(set_body));
}

}  // namespace ostrel::instagram_dm_activity
