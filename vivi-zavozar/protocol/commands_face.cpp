// Schemas of the persona-face commands: each carries a sub-operation name and
// its arguments as one JSON value, which the face operations read themselves.
#include "protocol/commands.h"

namespace ostrel::worker {

void define_face_commands(SchemaTable& table) {
  using namespace schema;
  table.define(Command::public_face, {required("operation", text()), required("args", any())});
  table.define(Command::clone_face, {required("face", text()), required("operation", text()), required("args", any())});
  table.define(Command::face_activity, {required("operation", text()), required("args", any()), required("now", i64())});
  table.define(Command::face_queue, {required("operation", text()), required("args", any()), required("now", i64())});
}

}  // namespace ostrel::worker
