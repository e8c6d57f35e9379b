#include "protocol/commands.h"

namespace ostrel::worker {

namespace {

using namespace schema;

// One conversation seen in a local message source.
TypeRef reply_observation() {
  static const TypeRef t = record("ReplyObservation", {
      required("peer", text()),
      optional("personId", text()),
      optional("label", text()),
      optional("key", text()),
      optional("lastInboundAt", i64()),
      optional("lastOutboundAt", i64()),
  });
  return t;
}

// The account service's state of one reply thread. Its array form may stop
// after `receivedAt`: a trailing snooze end with a default may be left out.
TypeRef cloud_reply_state() {
  static const TypeRef t = record("CloudReplyState", {
      required("sourceThreadId", text()),
      required("status", text()),
      required("receivedAt", i64()),
      defaulted("snoozeUntil", i64(), nullptr),
  });
  return t;
}

// An outgoing message as the sent-message ledger keeps it.
TypeRef message_draft() {
  static const TypeRef t = record("MessageDraft", {
      required("id", text()),
      required("source", text()),
      required("peer", text()),
      required("route", text()),
      required("text", text()),
      required("created_at", i64()),
  });
  return t;
}

}  // namespace

void define_reply_commands(SchemaTable& table) {
  using namespace schema;

  // Reply tracking: conversations awaiting the owner's answer.
  table.define(Command::observe_replies, {required("source", text()),
                                          required("observations", array_of(reply_observation())),
                                          required("now", i64())});
  table.define(Command::due_replies, {required("source", text()), required("now", i64())});
  table.define(Command::finish_reply, {required("thread_id", text()), required("version", i64()),
                                       required("outcome", text()), optional("retry_at", i64()),
                                       required("now", i64())});
  table.define(Command::dismiss_reply, {required("thread_id", text()), required("now", i64())});
  table.define(Command::hide_reply_peer,
               {optional("key", text()), required("thread_ids", array_of(text())), required("now", i64())});
  table.define(Command::unhide_reply_peer, {required("key", text())});
  table.define(Command::reply_list, {required("now", i64())});
  table.define(Command::reply_thread_id, {required("source", text()), required("peer", text())});
  table.define(Command::save_reply_draft, {required("source", text()), required("peer", text()),
                                           required("draft", text()), optional("summary", text()),
                                           required("now", i64())});
  table.define(Command::reply_settings, {optional("draft_sync", boolean()), optional("auto_draft", boolean()),
                                         optional("daily_nudge", boolean()), required("now", i64())});
  table.define(Command::snooze_reply,
               {required("thread_id", text()), optional("until", i64()), required("now", i64())});
  table.define(Command::apply_reply_states, {required("source", text()),
                                             required("states", array_of(cloud_reply_state())),
                                             required("now", i64())});
  // The hour is only range-checked as an unsigned 32-bit value here; the
  // reminder decides what a valid hour of the day is.
  table.define(Command::reply_nudge,
               {required("sources", array_of(text())), required("now", i64()), required("local_hour", u32())});

  // The sent-message ledger.
  table.define(Command::prepare_message, {required("draft", message_draft())});
  table.define(Command::message_record, {required("id", text())});
  table.define(Command::claim_message, {required("id", text()), required("now", i64())});
  // Without `now` the worker reads its own clock.
  table.define(Command::finish_message, {required("id", text()), required("state", text()),
                                         optional("receipt", text()), optional("now", i64())});
  table.define(Command::message_history, {required("source", text())});

  table.define(Command::auto_reply, sub_operation_fields());
  table.define(Command::assistance, sub_operation_fields());
  table.define(Command::conversation_counts, sub_operation_fields());
}

}  // namespace ostrel::worker
