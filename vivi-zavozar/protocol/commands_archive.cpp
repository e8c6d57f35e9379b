#include "protocol/commands.h"

namespace ostrel::worker {

void define_archive_commands(SchemaTable& table) {
  using namespace schema;
  table.define(Command::save_archive, {required("archive", any())});
  table.define_without_fields(Command::archive_status);
  table.define_without_fields(Command::actions);
  table.define(Command::calendar_action, {required("event_id", text())});
  table.define(Command::archive_rows, {required("collection", text()), required("offset", u64())});
  table.define(Command::prepare_action,
               {required("operation", text()), required("tool", text()), required("args", any())});
  table.define(Command::action, {required("operation", text())});
  table.define(Command::finish_action, {required("operation", text()), required("result", any())});
  table.define(Command::attempt_action, {required("operation", text()), required("now", i64())});
  table.define(Command::calendar_request_matches, {required("tools", array_of(text())), required("args", any())});
}

}  // namespace ostrel::worker
