#include "protocol/commands.h"

namespace ostrel::worker {

namespace {

using namespace schema;

// The id and time of one message a page lists, sent as [id, time].
TypeRef seen_message() {
  static const TypeRef t = record("SeenMessage", {required("id", text()), required("at", i64())});
  return t;
}

// One loaded page of an Instagram direct-message thread. Every key may be
// left out and then takes its empty value; keys of other names are ignored.
TypeRef instagram_dm_page() {
  static const TypeRef t = open_record("InstagramDmPage", {
      defaulted("cursor", text(), Json("")),
      defaulted("nextCursor", text(), nullptr),
      defaulted("disappearing", boolean(), Json(false)),
      defaulted("seen", array_of(seen_message()), Json::array()),
      defaulted("messages", array_of(any()), Json::array()),
  });
  return t;
}

// The key-value state of the Instagram cloud mirror and of the follower and
// following scans share one request shape.
std::vector<Field> keyed_state_fields() {
  return {required("operation", text()), optional("key", text()), optional("value", any()), required("now", i64())};
}

}  // namespace

void define_social_commands(SchemaTable& table) {
  using namespace schema;

  // Links between Instagram accounts and contacts.
  table.define(Command::instagram_link_sync, {required("instagram_id", text()), optional("value", any())});
  table.define(Command::instagram_contact_link,
               {required("instagram_id", text()), required("operation", text()), optional("person_id", text())});
  table.define(Command::instagram_link_context, {required("ids", array_of(text()))});
  table.define(Command::instagram_avatar_links, {required("person_ids", array_of(text()))});

  // Posts and Stories saved to a contact, their media in chunks.
  table.define(Command::instagram_saved_items, {optional("person_id", text()), required("offset", u64())});
  table.define(Command::instagram_save_begin,
               {required("id", text()), required("person_id", text()), required("body", any())});
  table.define(Command::instagram_save_chunk, {required("id", text()), required("asset", u64()),
                                               required("part", u64()), required("bytes", bytes())});
  table.define(Command::instagram_save_finish, {required("id", text())});
  table.define(Command::instagram_saved_chunk,
               {required("id", text()), required("asset", u64()), required("part", u64())});
  table.define(Command::instagram_saved_info, {required("id", text())});

  // Post plans.
  table.define(Command::instagram_plan_context, {required("account", text())});
  table.define(Command::instagram_plans, {required("username", text()), optional("id", text())});
  table.define(Command::save_instagram_plan, {required("username", text()), required("plan", any())});

  // Cloud mirror and relationship scan state.
  table.define(Command::social_mirror_state, keyed_state_fields());
  table.define(Command::instagram_relationships_state, keyed_state_fields());

  // The locally kept direct-message inbox and threads.
  table.define(Command::instagram_dm_save_list, {required("account", text()), required("threads", array_of(any())),
                                                 required("read_at", i64()), required("now", i64())});
  table.define(Command::instagram_dm_save_thread,
               {required("account", text()), required("peer", text()), required("thread", any()),
                required("page", instagram_dm_page()), required("now", i64())});
  table.define(Command::instagram_dm_list, {required("account", text())});
  table.define(Command::instagram_dm_thread, {required("account", text()), required("peer", text())});
  table.define_without_fields(Command::instagram_dm_forget);

  table.define(Command::source_avatars, sub_operation_fields());
  table.define(Command::linkedin, sub_operation_fields());
}

}  // namespace ostrel::worker
