#include "desktop/sources/telegram_helper/live_control.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "desktop/account/owner_guard.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/helper_supervisor/helper_files.h"
#include "desktop/sources/message_archive/archive_commands.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/live_commands.h"
#include "desktop/sources/telegram_helper/live_files.h"
#include "desktop/sources/telegram_helper/media.h"
#include "desktop/sources/telegram_helper/telegram_archive.h"

namespace ostrel::telegram_helper {

namespace {

namespace asio = boost::asio;

constexpr char kLiveFolder[] = "telegram-live";

bool bound(const fs::path& folder) {
  return helper_supervisor::read_binding(folder).state == helper_supervisor::Binding::State::Bound;
}

asio::awaitable<void> autostart_task(app::AppHandle app) {
  auto& state = app.state<TelegramHelperState>();
  asio::steady_timer timer(co_await asio::this_coro::executor);
  timer.expires_after(state.timings.autostart_first);
  co_await timer.async_wait(asio::use_awaitable);
  for (;;) {
    co_await autostart_round(app);
    timer.expires_after(state.timings.autostart_every);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

bool live_on(const app::AppHandle& app, std::string_view owner_key) {
  auto folder = owner_dir(app, owner_key);
  return folder && switch_on(*folder, kLiveSwitch);
}

asio::awaitable<std::expected<json::Json, std::string>> set_enabled(app::AppHandle app, std::string expected_owner,
                                                                   bool enabled) {
  if (auto checked = co_await recent_interactions::check_owner(app, expected_owner); !checked) {
    co_return std::unexpected(checked.error());
  }
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto& state = app.state<TelegramHelperState>();
  auto folder = owner_dir(app, expected_owner);
  if (!folder) co_return std::unexpected(std::string("Telegram live connection unavailable"));
  if (!enabled) {
    shutdown(app);
    set_switch(*folder, kLiveSwitch, false);
    set_send_switch(*folder, false);
    {
      std::lock_guard guard(state.live_lock);
      state.live = Live{};
    }
    set_label(app, "off");
  } else {
    if (!app.state<source_access::SourceAccess>().readable("telegram")) {
      co_return std::unexpected(std::string("Set Telegram to Read only first"));
    }
    if (!set_switch(*folder, kLiveSwitch, true)) {
      co_return std::unexpected(std::string("Could not save the Telegram switch"));
    }
    state.gate->store(true);
    if (!bound(*folder)) {
      set_label(app, credentials(app, expected_owner) ? "stopped" : "credentials_missing");
    } else if (auto refused = co_await start(app, expected_owner, generation, Mode::Start)) {
      set_label(app, *refused);
    }
  }
  co_return co_await telegram_live_status(app, expected_owner);
}

void access_off(const app::AppHandle& app) {
  shutdown(app);
  const auto& data = app.options().data_dir;
  if (data) {
    // Each owner's folder is opened without following a link, and the marker
    // removed inside the folder that was opened.
    int root = ::open((*data / kLiveFolder).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root >= 0) {
      if (DIR* listing = ::fdopendir(::dup(root))) {
        while (const dirent* entry = ::readdir(listing)) {
          std::string_view name = entry->d_name;
          if (name == "." || name == "..") continue;
          int folder = ::openat(root, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (folder < 0) continue;
          ::unlinkat(folder, kSendSwitch, 0);
          ::close(folder);
        }
        ::closedir(listing);
      }
      ::close(root);
    }
  }
  emit_changed(app);
}

asio::awaitable<void> autostart_round(app::AppHandle app) {
  auto& state = app.state<TelegramHelperState>();
  const std::uint64_t generation = ostrel_account::account_generation(app);
  auto status = co_await ostrel_account::ostrel_account_status(app);
  if (!status || !*status) co_return;
  const std::string owner = (*status)->sub;
  bool due;
  {
    std::lock_guard guard(state.last_autostart.lock);
    due = !(state.last_autostart.value && *state.last_autostart.value == std::make_pair(owner, generation));
  }
  const bool idle = state.slot.idle();
  auto folder = owner_dir(app, owner);
  if (!folder || !bound(*folder) || !idle || !due) co_return;
  if (!switch_on(*folder, kLiveSwitch) || ostrel_account::account_generation(app) != generation) co_return;
  state.gate->store(true);
  // The start claims the slot only while it is still empty, so a sign-in
  // begun meanwhile is never replaced, and a refusal clears the gate only
  // while no run holds the slot, so it cannot undo what another command set.
  if (auto refused = co_await start(app, owner, generation, Mode::Start, true)) {
    state.slot.if_idle([&] {
      state.gate->store(false);
      set_label(app, *refused);
    });
    emit_changed(app);
    co_return;
  }
  std::lock_guard guard(state.last_autostart.lock);
  state.last_autostart.value = std::make_pair(owner, generation);
}

void spawn_autostart(const app::AppHandle& app) { app.runtime().spawn(autostart_task(app)); }

void spawn(const app::AppHandle& app) {
  auto deliveries = take_deliveries(app);
  if (!deliveries) return;
  spawn_autostart(app);
  spawn_feed(app, std::move(*deliveries));
  register_archive_media(app);
}

void register_archive_media(const app::AppHandle& app) {
  message_archive::register_fetcher(app, "telegram", [app](const std::string& source, const json::Json& download) {
    return archive_fetch(app, source, download);
  });
  message_archive::register_opener(app, "telegram", [app](const std::string& owner, const json::Json& entry) {
    return archive_open(app, owner, entry);
  });
}

}  // namespace ostrel::telegram_helper
