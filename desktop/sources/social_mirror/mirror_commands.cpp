#include "desktop/sources/social_mirror/mirror_commands.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/json_members.h"
#include "desktop/sources/social_mirror/mirror_run.h"

namespace ostrel::social_mirror {
namespace {

namespace asio = boost::asio;
using json::Json;

constexpr std::chrono::milliseconds kStopPoll{50};

bool is_true(const Json& object, std::string_view name) {
  const Json* value = object.is_object() ? json::member(object, name) : nullptr;
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

bool collector_ok(const std::string& text) {
  return !text.empty() && text.size() <= 30 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `run_lock` when it comes free within `limit`.
asio::awaitable<std::optional<app::AsyncLock::Guard>> run_lock_within(app::AsyncLock& lock,
                                                                      std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= until) co_return std::nullopt;
    timer.expires_after(kStopPoll);
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return app::AsyncLock::Guard(&lock);
}

asio::awaitable<app::CommandReply> mirror_status(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await verified_owner(call.app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  sweep_soon(call.app, kStatusSweepDelay);
  auto status = co_await status_value(call.app, owner, *generation);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

asio::awaitable<app::CommandReply> mirror_enable(const app::CommandCall& call, const app::Args& args) {
  const std::string collector = args.text("collector");
  if (!collector_ok(collector)) co_return std::unexpected(std::string(kConnectInstagramFirstText));
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await verified_owner(call.app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  Json empty = Json::object();
  auto offered = co_await social(call.app, owner, "status", std::move(empty));
  if (!offered) co_return std::unexpected(std::move(offered.error()));
  if (!is_true(*offered, "enabled") || !is_true(*offered, "allowed")) {
    co_return std::unexpected(std::string(kNotOfferedText));
  }
  if (!is_true(*offered, "granted")) co_return std::unexpected(std::string(kNotGrantedText));
  {
    auto held = co_await call.app.state<SocialMirrorState>().run_lock.lock();
    auto settings = co_await load_settings(call.app, owner, *generation);
    if (!settings) co_return std::unexpected(std::move(settings.error()));
    if (settings->purge_pending) co_return std::unexpected(std::string(kFinishDeletingText));
    settings->enabled = true;
    settings->collector = collector;
    settings->last_error.reset();
    auto saved = co_await save_settings(call.app, owner, *generation, *settings);
    if (!saved) co_return std::unexpected(std::move(saved.error()));
  }
  auto status = co_await status_value(call.app, owner, *generation);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

asio::awaitable<app::CommandReply> mirror_disable(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner");
  auto generation = co_await verified_owner(call.app, owner);
  if (!generation) co_return std::unexpected(std::move(generation.error()));
  auto& state = call.app.state<SocialMirrorState>();
  state.stop_count.fetch_add(1);
  auto settings = co_await load_settings(call.app, owner, *generation);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  settings->enabled = false;
  settings->purge_pending = true;
  auto saved = co_await save_settings(call.app, owner, *generation, *settings);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  {
    auto held = co_await run_lock_within(state.run_lock, state.stop_wait);
    if (!held) co_return std::unexpected(std::string(kStillStoppingText));
    std::optional<std::string> no_key;
    Json none;
    auto cleared = co_await store(call.app, owner, *generation, "clear", std::move(no_key), std::move(none));
    if (!cleared) co_return std::unexpected(std::move(cleared.error()));
    (void)co_await purge(call.app, owner, *generation);
  }
  auto status = co_await status_value(call.app, owner, *generation);
  if (!status) co_return std::unexpected(std::move(status.error()));
  co_return std::move(*status);
}

}  // namespace

void register_commands(app::CommandTable& table) {
  table.serve("social_mirror_status", app::AsyncBody(mirror_status));
  table.serve("social_mirror_enable", app::AsyncBody(mirror_enable));
  table.serve("social_mirror_disable", app::AsyncBody(mirror_disable));
}

}  // namespace ostrel::social_mirror
