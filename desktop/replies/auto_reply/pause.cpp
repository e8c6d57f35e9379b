#include "desktop/replies/auto_reply/pause.h"

#include <fstream>
#include <system_error>

#include <spdlog/spdlog.h>

#include "desktop/account/message_access.h"
#include "desktop/account/source_access.h"
#include "desktop/replies/auto_reply/auto_reply.h"
#include "desktop/replies/auto_reply/state.h"
#include "desktop/shell/menu_bar.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

void update_entry(bool value) {
  auto entry = menu_bar::auto_reply_entry();
  if (!entry) return;
  (void)entry->set_enabled(true);
  (void)entry->set_checked(value);
}

void write_marker(const std::filesystem::path& path, bool value) {
  std::error_code ec;
  if (value) {
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) out << "paused\n";
  } else if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, ec))) {
    // Only the marker file is removed; a folder in its place stays.
    std::filesystem::remove(path, ec);
  }
}

}  // namespace

std::optional<std::filesystem::path> pause_file(const app::AppHandle& app) {
  const auto& folder = app.options().data_dir;
  if (!folder || folder->empty()) return std::nullopt;
  return *folder / kPauseMarker;
}

bool paused(const app::AppHandle& app) {
  auto& state = app.state<AutoReplyState>();
  std::call_once(state.pause_loaded, [&] {
    const auto path = pause_file(app);
    std::error_code ec;
    state.paused.store(path && std::filesystem::exists(*path, ec));
  });
  return state.paused.load();
}

void set_paused(const app::AppHandle& app, bool value) {
  auto& state = app.state<AutoReplyState>();
  std::lock_guard serial(state.pause_write);
  (void)paused(app);
  state.paused.store(value);
  if (const auto path = pause_file(app)) write_marker(*path, value);
  const std::optional<std::string> owner = recorded_owner(app);
  try {
    app.emit(kAutoReplyChangedEvent, Json{{"owner", owner ? Json(*owner) : Json()}, {"paused", value}});
  } catch (const std::exception& e) {
    spdlog::warn("auto-reply change event: {}", e.what());
  }
}

bool auto_reply_pause(const app::AppHandle& app, bool value) {
  set_paused(app, value);
  update_entry(value);
  return value;
}

void toggle_pause_from_menu(const app::AppHandle& app) {
  const bool value = !paused(app);
  set_paused(app, value);
  update_entry(value);
}

bool messages_readable(const app::AppHandle& app) {
  return app.state<source_access::SourceAccess>().readable("messages");
}

bool messages_sendable(const app::AppHandle& app) {
  return message_actions::access(app, "messages", true).has_value();
}

Json with_status(const app::AppHandle& app, Json state) {
  const bool value = paused(app);
  if (state.is_object()) {
    state["paused"] = value;
    state["canSend"] = messages_sendable(app);
    state["canRead"] = messages_readable(app);
  }
  update_entry(value);
  return state;
}

std::optional<std::string> recorded_owner(const app::AppHandle& app) {
  auto& state = app.state<AutoReplyState>();
  std::lock_guard guard(state.owner_lock);
  return state.owner;
}

void record_owner(const app::AppHandle& app, std::string owner) {
  auto& state = app.state<AutoReplyState>();
  std::lock_guard guard(state.owner_lock);
  state.owner = std::move(owner);
}

boost::asio::awaitable<void> notification_action(app::AppHandle app, std::string item,
                                                 std::optional<std::string> owner) {
  if (!owner) co_return;
  Json args{{"id", item}, {"state", "cancelled"}, {"reason", kNotificationCancelReason}};
  auto done = co_await store(app, *owner, "resolve", std::move(args));
  if (!done) spdlog::info("auto-reply cancel from a notification: {}", done.error());
}

void cancel_from_notification(const app::AppHandle& app, const std::string& item) {
  app.runtime().spawn(notification_action(app, item, recorded_owner(app)));
}

}  // namespace ostrel::auto_reply
