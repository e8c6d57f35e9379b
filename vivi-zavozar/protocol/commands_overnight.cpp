#include "protocol/commands.h"

namespace ostrel::worker {

// The overnight runs and the artifact library. Settings updates, items,
// stats, digests and artifact arguments are free-form JSON that the store
// checks itself.
void define_overnight_commands(SchemaTable& table) {
  using namespace schema;
  table.define(Command::overnight_settings, {optional("update", any()), required("now", i64())});
  table.define_without_fields(Command::overnight_status);
  table.define(Command::overnight_begin,
               {required("run", text()), required("trigger", text()), required("now", i64())});
  table.define(Command::overnight_skip, {
      required("run", text()),
      required("trigger", text()),
      required("reason", text()),
      required("now", i64()),
  });
  table.define(Command::overnight_checkpoint, {
      required("run", text()),
      required("source", text()),
      optional("cursor", text()),
      required("items", array_of(any())),
      optional("note", text()),
      required("now", i64()),
  });
  table.define(Command::overnight_items, {required("run", text())});
  table.define(Command::overnight_finish, {
      required("run", text()),
      required("state", text()),
      optional("reason", text()),
      required("stats", any()),
      optional("digest", any()),
      required("sync", boolean()),
      required("now", i64()),
  });
  table.define(Command::overnight_digest, {optional("day", text())});
  table.define(Command::overnight_card, {required("day", text()), required("card", text()), required("state", text())});
  table.define(Command::overnight_sync_due, {required("now", i64())});
  table.define(Command::overnight_sync_result, {
      required("day", text()),
      required("state", text()),
      optional("retry_at", i64()),
      required("now", i64()),
  });
  table.define_without_fields(Command::overnight_reset_cursors);
  table.define(Command::overnight_photo_summary, {required("from", i64()), required("to", i64())});
  table.define(Command::artifacts, {required("operation", text()), required("args", any()), required("now", i64())});
}

}  // namespace ostrel::worker
