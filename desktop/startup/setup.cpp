#include "desktop/startup/setup.h"

namespace ostrel::app {

Status setup(const AppHandle& app, const AreaServices& s) {
  // 1. The managed runtime folder, when the data folder is known.
  if (auto root = s.runtime_install_root(app)) s.managed_set_root(*root);

  // 2. A headless scheduled start, or a hand-over to the running instance.
  bool headless = s.overnight_startup(app);

  // 3. Reveal and updates belong to a normal start only.
  if (!headless) {
    s.reveal_when_loaded(app, "main", kMainRevealDelay);
    if (s.app_update_enabled_for(app)) s.app_update_spawn(app);
  }

  // 4.-6. Menu-bar item (its failure is fatal), notifications, computer input.
  if (auto installed = s.menu_bar_install(app); !installed) return installed;
  s.notify_install(app);
  s.computer_input_install(app);

  // 7. The plain local database, stopping at the first failure.
  for (const auto& step : s.local_databases) {
    if (auto prepared = step.init(app); !prepared) return prepared;
  }

  // 8. Background tasks.
  s.instagram_scan_spawn(app);
  s.interaction_sync_spawn(app);
  s.message_archive_spawn(app);
  s.whatsapp_archive_spawn(app);
  s.telegram_helper_spawn(app);
  s.overnight_spawn(app);
  s.ai_usage_spawn(app);

  // 9. The first sweeps of the Instagram mirror.
  s.social_mirror_sweep_soon(app, kFirstMirrorSweep);
  s.relationships_sweep_soon(app, kFirstRelationshipSweep);
  return {};
}

}  // namespace ostrel::app
