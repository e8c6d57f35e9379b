#include "desktop/startup/area_services.h"

#include <spdlog/spdlog.h>

#include "desktop/assistant/overnight/run.h"
#include "desktop/startup/overnight_start.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/signal/signal_state.h"
#include "desktop/sources/telegram_helper/helper_state.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"
#include "desktop/peers/ostrel_messages/service.h"
#include "desktop/replies/auto_reply/commands.h"
#include "desktop/replies/auto_reply/pause.h"
#include "desktop/replies/computer_input/ostrel_it.h"
#include "desktop/replies/computer_input/quick_ask.h"
#include "desktop/replies/computer_input/settings.h"
#include "desktop/sources/instagram_relationships_sync/triggers.h"
#include "desktop/sources/instagram_scan/app_driver.h"
#include "desktop/sources/interaction_sync/app_driver.h"
#include "desktop/sources/message_archive/account_driver.h"
#include "desktop/sources/message_archive/archive_commands.h"
#include "desktop/sources/signal/signal_app.h"
#include "desktop/sources/social_mirror/mirror_run.h"
#include "desktop/sources/telegram_helper/helper_run.h"
#include "desktop/sources/telegram_helper/live_control.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper.h"
#include "desktop/shell/deep_links.h"
#include "desktop/shell/menu_bar.h"
#include "desktop/shell/notify.h"
#include "desktop/shell/window_chrome.h"
#include "desktop/updates/app_update.h"
#include "desktop/assistant/runtime_install/runtime_install.h"
#include "desktop/assistant/ai_usage/usage_service.h"
#include "desktop/assistant/local_db/store_commands.h"
#include "runtime-connections/managed_root.h"

namespace ostrel::app {

namespace {

void nothing(const AppHandle&) {}

}  // namespace

AreaServices default_services() {
  AreaServices s;
  s.runtime_install_root = runtime_install::root;
  s.managed_set_root = [](const std::filesystem::path& root) { runtimes::managed::set_root(root); };

  s.overnight_startup = overnight::startup;
  s.overnight_spawn = overnight::spawn;
  s.overnight_receive = overnight::receive;
  s.overnight_leave_headless = overnight::leave_headless;

  s.reveal_when_loaded = window_chrome::reveal_when_loaded;
  s.window_chrome_page_loaded = window_chrome::page_loaded;
  s.app_update_enabled_for = [](const AppHandle& app) { return app_update::enabled_for(app); };
  s.app_update_spawn = app_update::spawn;
  // "Ostrel it" stays disabled until the settings turn it on; the
  // auto-reply pause is enabled by its first use.
  s.menu_bar_install = [](const AppHandle& app) -> Status {
    return menu_bar::install(app, menu_bar::Actions{computer_input::ostrel_it, auto_reply::toggle_pause_from_menu,
                                                    overnight::leave_headless});
  };
  s.notify_install = [](const AppHandle& app) {
    notify::install(app, overnight::leave_headless);
    auto_reply::install(app);
  };
  s.deep_links_receive = deep_links::receive;
  s.computer_input_install = [](const AppHandle& app) { computer_input::install(app, nullptr); };
  s.window_focus_changed = computer_input::hide_on_focus_loss;
  s.local_databases = local_db::database_steps();

  s.instagram_scan_spawn = instagram_scan::spawn;
  s.interaction_sync_spawn = interaction_sync::spawn;
  // The archive uploads to the owner's account service from its first pass.
  s.message_archive_spawn = [](const AppHandle& app) {
    message_archive::install(app);
    message_archive::spawn(app);
  };
  s.whatsapp_archive_spawn = whatsapp_archive::spawn;
  s.telegram_helper_spawn = telegram_helper::spawn;
  s.ai_usage_spawn = ai_usage::spawn;

  s.social_mirror_sweep_soon = [](const AppHandle& app, Seconds delay) {
    social_mirror::sweep_soon(app, std::chrono::duration_cast<std::chrono::milliseconds>(delay));
  };
  s.relationships_sweep_soon = instagram_relationships_sync::sweep_soon;

  s.whatsapp_helper_shutdown = whatsapp_helper::shutdown;
  s.telegram_helper_shutdown = telegram_helper::shutdown;
  s.ostrel_messages_shutdown = [](const AppHandle& app) { ostrel_messages::shutdown(app); };
  s.signal_shutdown = signal::shutdown;
  return s;
}

}  // namespace ostrel::app
