#include "desktop/assistant/ai_usage/usage_service.h"

#include <filesystem>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <spdlog/spdlog.h>

#include "desktop/assistant/ai_usage/failover.h"
#include "desktop/assistant/ai_usage/local_address.h"
#include "runtime-connections/local_servers.h"
#include "runtime-connections/search_paths.h"

namespace ostrel::ai_usage {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using json::Json;
using ostrel_ai_usage::Store;

// Opens the store in the application data folder when none is open yet.
Outcome<void> ensure_store(const app::AppHandle& app, AiUsageState& state) {
  if (state.store) return {};
  const auto& folder = app.options().data_dir;
  if (!folder) return std::unexpected(kAppDataUnavailableText);
  std::error_code ec;
  fs::create_directories(*folder, ec);
  if (ec || !fs::is_directory(*folder, ec)) return std::unexpected(kAppDataUnavailableText);
  auto opened = Store::open(*folder / kStoreFile);
  if (!opened) return std::unexpected(opened.error());
  state.store.emplace(std::move(*opened));
  return {};
}

// Holds the lock for one use of the store. An exception that escapes the
// use marks the lock broken: the store may be left half way through.
template <typename F>
auto locked(const app::AppHandle& app, F&& use) -> decltype(use(std::declval<Store&>())) {
  auto& state = app.state<AiUsageState>();
  std::lock_guard guard(state.lock);
  if (state.broken) return std::unexpected(kUnavailableText);
  try {
    if (auto opened = ensure_store(app, state); !opened) return std::unexpected(opened.error());
    return use(*state.store);
  } catch (...) {
    state.broken = true;
    throw;
  }
}

}  // namespace

asio::awaitable<std::vector<std::string>> detect_local_models(app::AppHandle app) {
  runtimes::local::Machine machine;
  if (app.options().home) machine.home = *app.options().home;
  machine.search_paths = runtimes::search_paths();
  std::vector<std::string> names;
  const std::optional<std::string> custom = local_address(app);
  auto servers = co_await runtimes::local::detect(custom, machine);
  if (!servers) co_return names;
  for (const auto& server : *servers)
    if (server.running)
      for (const auto& model : server.models) names.push_back(model.id);
  co_return names;
}

namespace {

Outcome<bool> refresh_job(const app::AppHandle& app, const std::vector<std::string>& models) {
  const auto& home = app.options().home;
  if (!home) return std::unexpected(kHomeUnavailableText);
  return locked(app, [&](Store& store) -> Outcome<bool> {
    return ostrel_ai_usage::refresh(ostrel_ai_usage::Paths::from_home(*home), store, models);
  });
}

asio::awaitable<void> background(app::AppHandle app) {
  auto& state = app.state<AiUsageState>();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto wait = state.waits.first_refresh;
  while (true) {
    timer.expires_after(wait);
    co_await timer.async_wait(asio::use_awaitable);
    auto more = co_await refresh(app);
    wait = more && *more ? state.waits.after_more : state.waits.idle;
  }
}

}  // namespace

void spawn(const app::AppHandle& app) { app.runtime().spawn(background(app)); }

asio::awaitable<Outcome<bool>> refresh(app::AppHandle app) {
  auto& state = app.state<AiUsageState>();
  if (state.refreshing.exchange(true)) co_return false;
  struct Clear {
    std::atomic<bool>& flag;
    ~Clear() { flag = false; }
  } clear{state.refreshing};
  std::vector<std::string> models;
  try {
    if (state.local_models) {
      LocalModels detect = state.local_models;
      models = co_await detect(app);
    } else {
      models = co_await detect_local_models(app);
    }
  } catch (const std::exception&) {
    models.clear();
  }
  auto job = [&app, &models]() -> Outcome<bool> { return refresh_job(app, models); };
  std::optional<Outcome<bool>> result;
  try {
    result = co_await app.runtime().blocking(std::move(job));
  } catch (const std::exception& e) {
    spdlog::warn("AI usage refresh failed: {}", e.what());
  }
  if (!result) co_return std::unexpected(kCheckUnfinishedText);
  co_return std::move(*result);
}

Outcome<Json> with_store(const app::AppHandle& app, const std::function<Outcome<Json>(Store&)>& operation) {
  return locked(app, [&](Store& store) { return operation(store); });
}

Json check_result(std::string_view runtime, const std::optional<ostrel_ai_usage::LiveCheck>& check) {
  if (check) return ostrel_ai_usage::to_json(*check);
  return Json{{"runtime", runtime}, {"state", "unknown"}, {"confirmed", false}, {"until", nullptr}, {"observedAt", nullptr}};
}

ostrel_ai_usage::AiFailoverEvent event(std::string from, std::string to, std::string reason, std::string mode,
                                       std::string privacy_class) {
  return ostrel_ai_usage::AiFailoverEvent{ostrel_ai_usage::format_rfc3339(ostrel_ai_usage::now_utc()),
                                          {std::move(from), "auto"},
                                          {std::move(to), "auto"},
                                          std::move(reason),
                                          std::move(mode),
                                          std::move(privacy_class)};
}

std::string runtime_alias(std::string runtime) { return runtime == "claude" ? "claude_code" : runtime; }

}  // namespace ostrel::ai_usage
