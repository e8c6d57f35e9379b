#include "protocol/commands.h"

namespace ostrel::worker {

namespace {

using namespace schema;

// One Signal message seen on this computer: who, when and which way, never its text.
TypeRef communication_event() {
  static const TypeRef t = record("CommunicationEvent", {
      required("id", text()),
      required("peer", text()),
      required("name", text()),
      required("at", i64()),
      required("sent", boolean()),
  });
  return t;
}

}  // namespace

void define_source_commands(SchemaTable& table) {
  table.define(Command::source_ingestion_status, {required("source", text())});
  table.define(Command::begin_source_ingestion,
               {required("job", text()), required("source", text()), required("now", i64())});
  table.define(Command::stage_source_ingestion,
               {required("job", text()), required("snapshot", any()), required("now", i64())});
  table.define(Command::apply_source_ingestion, {required("job", text()), required("now", i64())});
  table.define(Command::cancel_source_ingestion, {required("job", text()), required("now", i64())});

  table.define(Command::source_snapshot, {required("source", text())});
  table.define(Command::save_source_snapshot, {required("snapshot", any())});

  table.define(Command::birthday_drafts, {
                                             required("operation", text()),
                                             optional("key", text()),
                                             optional("value", any()),
                                             required("now", i64()),
                                         });

  table.define(Command::save_signal_events, {
                                                required("events", array_of(communication_event())),
                                                required("observed_at", i64()),
                                                defaulted("partial", boolean(), false),
                                            });
}

}  // namespace ostrel::worker
