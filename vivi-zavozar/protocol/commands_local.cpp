#include "protocol/commands.h"

namespace ostrel::worker {

namespace {

using namespace schema;

// One steering message the owner added while a turn ran.
TypeRef turn_steer() {
  static const TypeRef t = record("TurnSteer", {
      required("id", text()),
      required("text", text()),
      required("offset", u64()),
      required("at", i64()),
  });
  return t;
}

// One agent turn as the desktop starts it. "Text or null" fields take null
// as "none", so they are optional rather than defaulted to null.
TypeRef local_turn() {
  static const TypeRef t = record("LocalTurn", {
      required("runId", text()),
      required("question", text()),
      defaulted("images", array_of(any()), Json::array()),
      required("runtime", text()),
      required("sections", array_of(text())),
      required("createdAt", i64()),
      required("state", text()),
      optional("answer", text()),
      optional("mode", text()),
      optional("auto", boolean()),
      defaulted("usage", any(), nullptr),
      defaulted("steers", array_of(turn_steer()), Json::array()),
  });
  return t;
}

}  // namespace

void define_local_commands(SchemaTable& table) {
  table.define(Command::start_turn, {required("turn", local_turn())});
  table.define(Command::finish_turn, {
                                         required("run", text()),
                                         required("state", text()),
                                         optional("answer", text()),
                                         defaulted("usage", any(), nullptr),
                                         defaulted("steers", array_of(turn_steer()), Json::array()),
                                     });
  table.define(Command::local_history, {required("recover", boolean())});
  table.define(Command::cache_context, {
                                           required("fetched_at", i64()),
                                           required("context", any()),
                                           defaulted("display_avatars", any(), nullptr),
                                       });
  table.define(Command::profile_avatar, {
                                            required("save", boolean()),
                                            required("fetched_at", i64()),
                                            optional("url", text()),
                                        });
  table.define_without_fields(Command::cached_context);
}

}  // namespace ostrel::worker
