#include "protocol/commands.h"

namespace ostrel::worker {

namespace {

using namespace schema;

// The attachment records of an archive row. Their values are checked by the
// archive queue; here only their shape is decoded.
TypeRef archive_media() {
  static const TypeRef t = record("ArchiveMedia", {
      required("position", u8()),
      required("mime", text()),
      required("bytes", u64()),
      required("sha256", text()),
      required("locator", text()),
  });
  return t;
}

TypeRef archive_reaction() {
  static const TypeRef t = record("ArchiveReaction", {
      required("actor", text()),
      optional("emoji", text()),
  });
  return t;
}

TypeRef archive_download() {
  static const TypeRef t = record("ArchiveDownload", {
      required("position", u8()),
      required("kind", text()),
      required("url", text()),
  });
  return t;
}

TypeRef archive_unavailable() {
  static const TypeRef t = record("ArchiveUnavailable", {
      required("position", u8()),
      required("reason", text()),
  });
  return t;
}

// One message event of a local message source, as the desktop's readers and
// helpers hand it over for archiving. A field with a default takes it only
// when its key is missing; null there is refused.
TypeRef archive_input() {
  static const TypeRef t = record("ArchiveInput", {
      required("peer", text()),
      required("nativeId", text()),
      optional("personId", text()),
      optional("title", text()),
      defaulted("direction", text(), Json("")),
      defaulted("sentAt", i64(), Json(0)),
      optional("text", text()),
      defaulted("media", array_of(archive_media()), Json::array()),
      defaulted("kind", text(), Json("upsert")),
      defaulted("revision", i64(), Json(0)),
      defaulted("provenance", text(), Json("live")),
      defaulted("account", text(), Json("")),
      optional("reaction", archive_reaction()),
      defaulted("downloads", array_of(archive_download()), Json::array()),
      defaulted("unavailable", array_of(archive_unavailable()), Json::array()),
      defaulted("inherit", boolean(), Json(false)),
  });
  return t;
}

}  // namespace

void define_message_archive_commands(SchemaTable& table) {
  table.define(Command::archive_settings,
               {optional("source", text()), required("operation", text()), required("now", i64())});
  table.define(Command::archive_enqueue, {
      required("source", text()),
      required("cursor", text()),
      required("messages", array_of(archive_input())),
      defaulted("partial", boolean(), Json(false)),
      required("now", i64()),
  });
  table.define(Command::archive_consented,
               {required("source", text()), required("generation", i64()), required("now", i64())});
  table.define(Command::archive_enqueue_events, {
      required("source", text()),
      required("account", text()),
      required("run", text()),
      required("seq", i64()),
      required("messages", array_of(archive_input())),
      required("now", i64()),
  });
  table.define(Command::archive_fenced,
               {required("source", text()), required("generation", i64()), required("now", i64())});
  table.define(Command::archive_bind_account,
               {required("source", text()), required("account", text()), required("now", i64())});
  table.define(Command::archive_downloads_due,
               {required("source", text()), required("limit", u64()), required("now", i64())});
  // `result` is read by its keys in the store, so any value (null too) is handed on.
  table.define(Command::archive_download_done, {
      required("source", text()),
      required("account_key", text()),
      required("row_key", text()),
      required("position", u8()),
      required("result", any()),
      required("now", i64()),
  });
  table.define(Command::archive_due, {required("source", text()), required("now", i64())});
  table.define(Command::archive_finish, {
      required("source", text()),
      optional("account_key", text()),
      optional("generation", i64()),
      required("keys", array_of(text())),
      required("outcome", text()),
      optional("retry_at", i64()),
      required("now", i64()),
  });
  table.define(Command::archive_record_run,
               {required("source", text()), required("now", i64()), optional("error", text())});
  table.define(Command::archive_thread_key, {required("source", text()), required("peer", text())});
  table.define(Command::archive_relink, {
      required("source", text()),
      required("peer", text()),
      optional("person_id", text()),
      required("now", i64()),
  });
  table.define(Command::archive_relinks_due, {required("source", text())});
  // The store reads the keys it needs from each row.
  table.define(Command::archive_relinks_done, {required("source", text()), required("rows", array_of(any()))});
}

}  // namespace ostrel::worker
