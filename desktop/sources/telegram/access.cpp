#include "desktop/sources/telegram/access.h"

#include "core/json.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/telegram/export_import.h"
#include "desktop/sources/telegram/telegram_state.h"
#include "desktop/sources/telegram_helper/live_control.h"

namespace ostrel::telegram {

void telegram_set_access(const app::AppHandle& app, std::string_view mode) {
  const bool read_only = mode == "read_only";
  source_access::record(app, "telegram", read_only ? "read_only" : "off");
  auto& state = app.state<TelegramState>();
  if (read_only) {
    state.read_only.store(true);
    return;
  }
  state.read_only.store(false);
  telegram_helper::access_off(app);
  state.access_generation->fetch_add(1);
}

void register_commands(app::CommandTable& table) {
  table.serve("telegram_set_access", [](const app::CommandCall& call, const app::Args& args) -> app::CommandReply {
    telegram_set_access(call.app, args.text("accessMode"));
    return json::Json(nullptr);
  });
  register_import_commands(table);
}

}  // namespace ostrel::telegram
