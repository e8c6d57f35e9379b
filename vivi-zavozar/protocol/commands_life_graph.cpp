#include "protocol/commands.h"
#include "protocol/records.h"

namespace ostrel::worker {

namespace records {

using namespace schema;

TypeRef collection() {
  static const TypeRef t = one_of({"people", "events", "moments", "goals", "expenses", "checkins", "interactions",
                                   "places", "trips", "memories", "facts", "chats"},
                                  /*object_form=*/true);
  return t;
}

TypeRef page() {
  static const TypeRef t = record("Page", {
      required("schema", u32()),
      required("owner", text()),
      required("snapshot", text()),
      required("collection", collection()),
      optional("cursor", text()),
      optional("next_cursor", text()),
      required("records", array_of(record("Record", {
                                       required("id", text()),
                                       required("version", text()),
                                       optional("value", any()),
                                   }))),
  });
  return t;
}

TypeRef mutation() {
  static const TypeRef t = record("Mutation", {
      required("operation", text()),
      required("collection", collection()),
      required("record", text()),
      optional("base_version", text()),
      optional("value", any()),
  });
  return t;
}

}  // namespace records

void define_life_graph_commands(SchemaTable& table) {
  using namespace schema;
  table.define(Command::begin, {required("snapshot", text()), required("collections", array_of(records::collection()))});
  table.define(Command::apply, {required("page", records::page())});
  table.define(Command::activate, {required("snapshot", text())});
  table.define(Command::checkpoint, {required("snapshot", text()), required("collection", records::collection())});
  table.define(Command::read, {required("collection", records::collection()), required("record", text())});
  table.define(Command::enqueue, {required("mutation", records::mutation())});
}

}  // namespace ostrel::worker
