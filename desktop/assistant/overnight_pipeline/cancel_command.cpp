#include "desktop/assistant/overnight_pipeline/cancel_command.h"

#include "desktop/app/overnight_state.h"

namespace ostrel::overnight::pipeline {

void overnight_cancel(const app::AppHandle& app) {
  app.state<OvernightState>().cancelled->exchange(true, std::memory_order_seq_cst);
}

void register_cancel_command(app::CommandTable& table) {
  table.serve("overnight_cancel", app::SyncBody([](const app::CommandCall& call, const app::Args&) -> app::CommandReply {
                overnight_cancel(call.app);
                return app::CommandValue(json::Json(nullptr));
              }));
}

}  // namespace ostrel::overnight::pipeline
