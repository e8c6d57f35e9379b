#include "desktop/startup/run_events.h"

#include <type_traits>

#include "desktop/account/message_state.h"
#include "desktop/assistant/agent/agent_state.h"
#include "desktop/assistant/folder_index/model_fetch.h"
#include "desktop/shell/shared_web_actions.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/linkedin/linkedin_state.h"
#include "desktop/sources/message_archive/archive_state.h"
#include "desktop/sources/interaction_sync/interaction_sync_state.h"
#include "desktop/sources/signal/signal_state.h"
#include "desktop/sources/telegram_helper/helper_state.h"
#include "desktop/sources/whatsapp_helper/whatsapp_helper_state.h"
#include "desktop/replies/reply_drafts/reply_draft_state.h"
#include "desktop/sources/instagram_scan/scan_state.h"

namespace ostrel::app {

void stop_background_work(const AppHandle& app, const AreaServices& s) {
  // Blocking work (an indexing, an install, a download) gives up at its
  // next step.
  app.runtime().end_soon();
  auto& messages = app.state<message_actions::MessageState>();
  messages.stop.store(true);
  messages.generation.fetch_add(1);
  app.state<interaction_sync::InteractionSyncState>().stop.store(true);
  app.state<message_archive::MessageArchiveState>().stop.store(true);
  s.whatsapp_helper_shutdown(app);
  s.telegram_helper_shutdown(app);
  s.ostrel_messages_shutdown(app);
  app.state<instagram_scan::ScanState>().stop.store(true);
  s.signal_shutdown(app);
  app.state<telegram::TelegramState>().access_generation->fetch_add(1);
  ostrel_agent::end_turns_at_exit(app);
  folder_index::stop_model_fetches();
}

namespace {

void route_addresses(const AppHandle& app, const AreaServices& s, std::vector<std::string> addresses) {
  auto rest = s.overnight_receive(app, std::move(addresses));
  if (!rest.empty()) s.overnight_leave_headless(app);
  s.deep_links_receive(app, std::move(rest));
}

void reopen(const AppHandle& app, const AreaServices& s) {
  s.overnight_leave_headless(app);
  if (!app.shell().has_window("main")) return;
  app.shell().show_window("main");
  app.shell().focus_window("main");
}

}  // namespace

void on_run_event(const AppHandle& app, const AreaServices& s, const RunEvent& event) {
  std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ExitRequested>) {
          stop_background_work(app, s);
        } else if constexpr (std::is_same_v<E, WindowFocused>) {
          if (s.window_focus_changed) s.window_focus_changed(app, e.label, e.focused);
          if (!e.focused) return;
          s.social_mirror_sweep_soon(app, kFocusMirrorSweep);
          s.relationships_sweep_soon(app, kFocusRelationshipSweep);
        } else if constexpr (std::is_same_v<E, AddressesOpened>) {
          route_addresses(app, s, e.addresses);
        } else if constexpr (std::is_same_v<E, Reopened>) {
          reopen(app, s);
        } else if constexpr (std::is_same_v<E, PageLoaded>) {
          s.window_chrome_page_loaded(app, e.label);
        } else if constexpr (std::is_same_v<E, PageLeft>) {
          // The shared screen lies over `main` for the page that placed it.
          if (e.label == "main") shared_web::page_left_soon(app);
        }
      },
      event);
}

}  // namespace ostrel::app
