// Schemas of the commands that reach the owner's people and calendar: the
// staged contact list and event history, cached calendar windows, the
// interaction upload queue, peer links, invitation plans and offline edits.
#include "protocol/commands.h"

namespace ostrel::worker {

namespace {

using namespace schema;

// One invited person of an invitation plan.
TypeRef invitation_guest() {
  static const TypeRef t = record("InvitationGuest", {
      required("person_id", text()),
      required("peer", text()),
      required("text", text()),
      required("followup_text", text()),
  });
  return t;
}

// An invitation plan as the desktop sends it.
TypeRef invitation_plan() {
  static const TypeRef t = record("InvitationPlan", {
      required("event_id", text()),
      required("followup_after_hours", u32()),
      required("guests", array_of(invitation_guest())),
  });
  return t;
}

// One interaction waiting to be uploaded.
TypeRef interaction_row() {
  static const TypeRef t = record("InteractionRow", {
      required("personId", text()),
      required("source", text()),
      required("direction", text()),
      required("day", text()),
      required("occurredAt", text()),
  });
  return t;
}

// The date range of a calendar window: `from` and `to`, both days.
std::vector<Field> date_range() { return {required("from", text()), required("to", text())}; }

// One page of a staged scan of the contact list or the event history.
std::vector<Field> scan_page() {
  return {
      required("as_of", text()),
      optional("cursor", text()),
      optional("next_cursor", text()),
      required("items", array_of(any())),
      required("fetched_at", i64()),
  };
}

std::vector<Field> scan_begin() { return {required("as_of", text()), required("started_at", i64())}; }

}  // namespace

void define_people_commands(SchemaTable& table) {
  using namespace schema;
  // Calendar windows and availability.
  table.define(Command::calendar_window, date_range());
  table.define(Command::calendar_covering_window, date_range());
  table.define(Command::availability_calendar, date_range());
  table.define(Command::save_calendar_window, {
      required("from", text()),
      required("to", text()),
      required("fetched_at", i64()),
      required("items", any()),
  });

  // Contacts and the event history.
  table.define(Command::contact_matches, {
      required("kind", text()),
      required("keys", array_of(text())),
      defaulted("instagram_ids", array_of(text()), Json::array()),
  });
  table.define(Command::telegram_contact_matches, {required("peers", array_of(any()))});
  table.define_without_fields(Command::event_history_state);
  table.define(Command::event_history_begin, scan_begin());
  table.define(Command::event_history_apply, scan_page());
  table.define(Command::event_history_rows, {
      required("query", text()),
      required("offset", u64()),
      optional("from", text()),
      optional("to", text()),
  });
  table.define_without_fields(Command::contacts_state);
  table.define(Command::contacts_begin, scan_begin());
  table.define(Command::contacts_apply, scan_page());
  table.define(Command::contact_upsert, {required("person", any())});
  table.define(Command::contacts_rows, {
      required("query", text()),
      required("offset", u64()),
      defaulted("instagram_only", boolean(), Json(false)),
      // Defaulted rather than optional, so that the array form may end
      // after the offset like the object form may leave both filters out.
      defaulted("instagram_username", text(), Json(nullptr)),
  });

  // The interaction upload queue.
  table.define(Command::enqueue_interactions, {required("rows", array_of(interaction_row())), required("now", i64())});
  table.define(Command::due_interactions, {required("source", text()), required("now", i64())});
  table.define(Command::finish_interactions, {
      required("ids", array_of(text())),
      required("outcome", text()),
      optional("retry_at", i64()),
      required("now", i64()),
  });
  table.define(Command::known_contacts, {required("ids", array_of(text()))});
  table.define(Command::record_interaction_run, {
      required("source", text()),
      required("now", i64()),
      required("rows", u64()),
      optional("error", text()),
  });
  table.define(Command::interaction_sync_status, {required("source", text())});

  // Links between messaging peers and people.
  table.define(Command::peer_link_sync, {required("link_key", text()), optional("value", any())});
  table.define(Command::peer_contact_link, {
      required("link_key", text()),
      required("operation", text()),
      optional("source", text()),
      optional("peer", text()),
      optional("person_id", text()),
  });
  table.define(Command::person_links, {required("person_id", text())});

  // Invitations.
  table.define(Command::invitation_create, {required("plan", invitation_plan()), required("now", i64())});
  table.define(Command::invitation_get, {required("campaign", text()), required("now", i64())});
  table.define(Command::invitation_list, {required("now", i64())});
  table.define(Command::invitation_message, {
      required("campaign", text()),
      required("person", text()),
      required("stage", text()),
      required("now", i64()),
  });
  table.define(Command::invitation_observe, {
      required("campaign", text()),
      required("person", text()),
      required("reply_at", f64()),
      required("now", i64()),
  });
  table.define(Command::invitation_response, {
      required("campaign", text()),
      required("person", text()),
      required("response", text()),
      required("now", i64()),
  });

  // Contact and event edits made while offline.
  table.define(Command::offline_edits, {required("operation", text()), required("args", any()), required("now", i64())});
}

}  // namespace ostrel::worker
