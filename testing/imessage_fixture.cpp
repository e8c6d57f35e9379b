#include "testing/imessage_fixture.h"

#include "testing/fixture_database.h"
#include "testing/fixture_files.h"

namespace ostrel::testing {

namespace {

constexpr std::int64_t kPeerService = 0;

}  // namespace

Bytes attributed_body(std::string_view text) {
  using namespace std::string_literals;
  // streamtyped header and the class chain up to the string, as Messages writes it.
  std::string out =
      "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00\x85\x92"
      "\x84\x84\x84\x08NSString\x01\x94\x84\x01+"s;
  if (text.size() < 0x80) {
    out.push_back(static_cast<char>(text.size()));
  } else if (text.size() <= 0xFFFF) {
    out.push_back('\x81');
    out.push_back(static_cast<char>(text.size() & 0xFF));
    out.push_back(static_cast<char>(text.size() >> 8));
  } else {
    out.push_back('\x82');
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((text.size() >> (8 * i)) & 0xFF));
  }
  out.append(text);
  out.append("\x86\x84\x02iI\x01\x01\x92\x84\x84\x84\x0cNSDictionary\x00"s);
  return Bytes(out.begin(), out.end());
}

MessagesFixture::MessagesFixture(const fs::path& home, Layout layout)
    : home_(home), layout_(layout), db_(open_fixture(home / "Library/Messages/chat.db")) {
  fs::create_directories(attachments());
  must(db_.exec(R"(
CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT,
  service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));
CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER,
  state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, room_name TEXT,
  account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, display_name TEXT,
  group_id TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER);
CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));
CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE,
  message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0,
  PRIMARY KEY (chat_id, message_id));
CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE,
  attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id));
CREATE INDEX chat_message_join_idx_message_date_id_chat_id ON chat_message_join(chat_id, message_date, message_id);
)"),
       "Messages tables");
  if (layout == Layout::Current) {
    must(db_.exec(R"(
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
  replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT,
  attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT,
  account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER,
  is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0,
  is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0,
  is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0,
  is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0,
  cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, was_data_detected INTEGER DEFAULT 0,
  was_deduplicated INTEGER DEFAULT 0, is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0,
  date_played INTEGER, item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, group_title TEXT,
  group_action_type INTEGER DEFAULT 0, share_status INTEGER DEFAULT 0, share_direction INTEGER DEFAULT 0,
  is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, message_action_type INTEGER DEFAULT 0,
  message_source INTEGER DEFAULT 0, associated_message_guid TEXT, associated_message_type INTEGER DEFAULT 0,
  balloon_bundle_id TEXT, payload_data BLOB, expressive_send_style_id TEXT,
  associated_message_range_location INTEGER DEFAULT 0, associated_message_range_length INTEGER DEFAULT 0,
  time_expressive_send_played INTEGER, message_summary_info BLOB, ck_sync_state INTEGER DEFAULT 0,
  ck_record_id TEXT, ck_record_change_tag TEXT, destination_caller_id TEXT, is_corrupt INTEGER DEFAULT 0,
  reply_to_guid TEXT, sort_id INTEGER, is_spam INTEGER DEFAULT 0, has_unseen_mention INTEGER DEFAULT 0,
  thread_originator_guid TEXT, thread_originator_part TEXT, syndication_ranges TEXT,
  was_delivered_quietly INTEGER DEFAULT 0, did_notify_recipient INTEGER DEFAULT 0,
  synced_syndication_ranges TEXT, date_retracted INTEGER DEFAULT 0, date_edited INTEGER DEFAULT 0,
  was_detonated INTEGER DEFAULT 0, part_count INTEGER, is_stewie INTEGER DEFAULT 0,
  is_kt_verified INTEGER DEFAULT 0, is_sos INTEGER DEFAULT 0, is_critical INTEGER DEFAULT 0,
  bia_reference_id TEXT DEFAULT NULL, fallback_hash TEXT DEFAULT NULL, associated_message_emoji TEXT DEFAULT NULL);
CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL,
  created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT,
  transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT,
  total_bytes INTEGER DEFAULT 0, is_sticker INTEGER DEFAULT 0, sticker_user_info BLOB, attribution_info BLOB,
  hide_attachment INTEGER DEFAULT 0, ck_sync_state INTEGER DEFAULT 0, ck_server_change_token_blob BLOB,
  ck_record_id TEXT, original_guid TEXT UNIQUE NOT NULL, is_commsafety_sensitive INTEGER DEFAULT 0);
CREATE INDEX message_idx_date ON message(date);
CREATE INDEX message_idx_is_read ON message(is_read, is_from_me, is_finished);
)"),
         "current message table");
  } else {
    must(db_.exec(R"(
CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT,
  handle_id INTEGER DEFAULT 0, service TEXT, date INTEGER, is_from_me INTEGER DEFAULT 0);
CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, filename TEXT,
  original_guid TEXT UNIQUE NOT NULL);
)"),
         "minimal message table");
  }
}

fs::path MessagesFixture::database() const { return home_ / "Library/Messages/chat.db"; }
fs::path MessagesFixture::attachments() const { return home_ / "Library/Messages/Attachments"; }

std::int64_t MessagesFixture::handle(const std::string& id, const std::string& service) {
  return insert(db_, "INSERT INTO handle (id, service, country) VALUES (?1, ?2, 'us')", id, service);
}

std::int64_t MessagesFixture::direct_chat(std::int64_t handle, const std::string& service) {
  std::string guid = service + ";-;chat" + std::to_string(next_guid_++);
  std::int64_t chat = insert(db_, "INSERT INTO chat (guid, style, service_name) VALUES (?1, 45, ?2)", guid, service);
  insert(db_, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?1, ?2)", chat, handle);
  return chat;
}

std::int64_t MessagesFixture::group_chat(const std::vector<std::int64_t>& handles) {
  std::string guid = "iMessage;+;chat" + std::to_string(next_guid_++);
  std::int64_t chat = insert(db_, "INSERT INTO chat (guid, style, service_name) VALUES (?1, 43, 'iMessage')", guid);
  for (auto h : handles) insert(db_, "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?1, ?2)", chat, h);
  return chat;
}

std::int64_t MessagesFixture::message(const std::vector<std::int64_t>& chats, const Message& m) {
  std::string guid = m.guid.value_or("GUID-" + std::to_string(next_guid_++));
  std::int64_t rowid;
  if (layout_ == Layout::Current) {
    rowid = insert(db_,
                   "INSERT INTO message (guid, text, attributedBody, is_from_me, date, service, is_read, date_read, "
                   "date_delivered, date_edited, date_retracted, associated_message_type, associated_message_guid, "
                   "associated_message_emoji, item_type, is_expirable, expire_state, balloon_bundle_id, "
                   "cache_has_attachments, handle_id) "
                   "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)",
                   guid, m.text, m.body, m.from_me, m.date, m.service, m.is_read, m.date_read, m.date_delivered,
                   m.date_edited, m.date_retracted, m.associated_type, m.associated_guid, m.associated_emoji,
                   m.item_type, m.is_expirable, m.expire_state, m.balloon, m.cache_has_attachments, kPeerService);
  } else {
    rowid = insert(db_, "INSERT INTO message (guid, text, is_from_me, date, service) VALUES (?1,?2,?3,?4,?5)", guid,
                   m.text, m.from_me, m.date, m.service);
  }
  for (auto chat : chats) {
    insert(db_, "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?1, ?2, ?3)", chat, rowid,
           m.date.value_or(0));
  }
  return rowid;
}

std::string MessagesFixture::guid_of(std::int64_t message) {
  auto stmt = db_.prepare("SELECT guid FROM message WHERE ROWID=?1");
  must(stmt->bind(1, message), "bind");
  (void)stmt->step();
  return stmt->column_text(0);
}

std::int64_t MessagesFixture::attachment(std::int64_t message, const Attachment& a) {
  std::string guid = "AT-" + std::to_string(next_guid_++);
  std::int64_t id;
  if (layout_ == Layout::Current) {
    id = insert(db_,
                "INSERT INTO attachment (guid, original_guid, filename, mime_type, transfer_name, hide_attachment, "
                "is_sticker) VALUES (?1, ?1, ?2, ?3, ?4, ?5, ?6)",
                guid, a.filename, a.mime_type, a.transfer_name, a.hide, a.sticker);
  } else {
    id = insert(db_, "INSERT INTO attachment (guid, original_guid, filename) VALUES (?1, ?1, ?2)", guid, a.filename);
  }
  insert(db_, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?1, ?2)", message, id);
  if (layout_ == Layout::Current) {
    auto stmt = db_.prepare("UPDATE message SET cache_has_attachments=1 WHERE ROWID=?1");
    must(stmt->bind(1, message), "bind");
    must(stmt->run(), "flag");
  }
  return id;
}

fs::path MessagesFixture::attachment_file(const std::string& relative, ByteView bytes) {
  fs::path path = attachments() / relative;
  write_file(path, bytes);
  return path;
}

}  // namespace ostrel::testing
