#include "testing/messages_fixtures.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include <vips/vips.h>
#include <zlib.h>

namespace ostrel::testing {

namespace {

void must(const sqlite::Result<void>& r, std::string_view what) {
  if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().message);
}

sqlite::Database open_fixture(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadWriteCreate);
  if (!db) throw std::runtime_error("fixture database: " + db.error().message);
  must(db->exec("PRAGMA journal_mode=WAL"), "WAL");
  return std::move(*db);
}

template <typename V>
sqlite::Result<void> bind_value(sqlite::Statement& s, int i, const V& v) {
  if constexpr (std::is_same_v<V, std::string>) {
    return s.bind(i, std::string_view(v));
  } else {
    return s.bind(i, v);
  }
}

template <typename... V>
std::int64_t insert(sqlite::Database& db, const std::string& sql, const V&... values) {
  auto stmt = db.prepare(sql);
  if (!stmt) throw std::runtime_error("fixture statement: " + stmt.error().message + " in " + sql);
  int i = 0;
  (must(bind_value(*stmt, ++i, values), "bind"), ...);
  must(stmt->run(), sql);
  return db.last_insert_rowid();
}

void vips_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (VIPS_INIT("ostrel-tests") != 0) throw std::runtime_error("libvips");
  });
}

Bytes encode(int width, int height, const char* saver) {
  vips_ready();
  VipsImage* black = nullptr;
  VipsImage* image = nullptr;
  if (vips_black(&black, width, height, "bands", 3, nullptr) != 0) throw std::runtime_error("vips_black");
  // Something other than one flat colour, so encoders have work to do.
  if (vips_linear1(black, &image, 1.0, 90.0, nullptr) != 0) throw std::runtime_error("vips_linear1");
  g_object_unref(black);
  VipsImage* bytes_image = nullptr;
  vips_cast_uchar(image, &bytes_image, nullptr);
  g_object_unref(image);
  void* buffer = nullptr;
  size_t size = 0;
  int rc = vips_image_write_to_buffer(bytes_image, saver, &buffer, &size, nullptr);
  g_object_unref(bytes_image);
  if (rc != 0) throw std::runtime_error(std::string("vips save ") + saver);
  Bytes out(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
  g_free(buffer);
  return out;
}

void put32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

constexpr std::int64_t kPeerService = 0;

}  // namespace

TempHome::TempHome() {
  char pattern[] = "/tmp/ostrel-home-XXXXXX";
  path_ = ::mkdtemp(pattern);
}

TempHome::~TempHome() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

void write_file(const fs::path& path, ByteView bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& path, std::string_view text) {
  write_file(path, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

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

Bytes tiny_jpeg(int width, int height) { return encode(width, height, ".jpg"); }
Bytes tiny_png(int width, int height) { return encode(width, height, ".png"); }
Bytes tiny_gif(int width, int height) { return encode(width, height, ".gif"); }

Bytes png_of_size(std::size_t size) {
  Bytes png = tiny_png();
  constexpr std::size_t kIend = 12;
  constexpr std::size_t kChunkOverhead = 12;
  if (size < png.size() + kChunkOverhead) throw std::runtime_error("png_of_size: too small");
  std::size_t data = size - png.size() - kChunkOverhead;
  Bytes chunk;
  put32(chunk, static_cast<std::uint32_t>(data));
  const char type[] = "prVt";
  chunk.insert(chunk.end(), type, type + 4);
  chunk.insert(chunk.end(), data, 0x41);
  uLong crc = crc32(0, chunk.data() + 4, static_cast<uInt>(4 + data));
  put32(chunk, static_cast<std::uint32_t>(crc));
  png.insert(png.end() - kIend, chunk.begin(), chunk.end());
  return png;
}

// Messages ---------------------------------------------------------------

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
    auto stmt = db_.prepare(
        "INSERT INTO message (guid, text, attributedBody, is_from_me, date, service, is_read, date_read, "
        "date_delivered, date_edited, date_retracted, associated_message_type, associated_message_guid, "
        "associated_message_emoji, item_type, is_expirable, expire_state, balloon_bundle_id, cache_has_attachments, "
        "handle_id) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20)");
    if (!stmt) throw std::runtime_error(stmt.error().message);
    must(stmt->bind(1, std::string_view(guid)), "guid");
    must(stmt->bind(2, m.text), "text");
    if (m.body) {
      must(stmt->bind(3, ByteView(*m.body)), "body");
    } else {
      must(stmt->bind_null(3), "body");
    }
    must(stmt->bind(4, m.from_me), "from_me");
    must(stmt->bind(5, m.date), "date");
    must(stmt->bind(6, std::string_view(m.service)), "service");
    must(stmt->bind(7, m.is_read), "is_read");
    must(stmt->bind(8, m.date_read), "date_read");
    must(stmt->bind(9, m.date_delivered), "date_delivered");
    must(stmt->bind(10, m.date_edited), "date_edited");
    must(stmt->bind(11, m.date_retracted), "date_retracted");
    must(stmt->bind(12, m.associated_type), "associated_type");
    must(stmt->bind(13, m.associated_guid), "associated_guid");
    must(stmt->bind(14, m.associated_emoji), "associated_emoji");
    must(stmt->bind(15, m.item_type), "item_type");
    must(stmt->bind(16, m.is_expirable), "is_expirable");
    must(stmt->bind(17, m.expire_state), "expire_state");
    must(stmt->bind(18, m.balloon), "balloon");
    must(stmt->bind(19, m.cache_has_attachments), "cache_has_attachments");
    must(stmt->bind(20, kPeerService), "handle_id");
    must(stmt->run(), "insert message");
    rowid = db_.last_insert_rowid();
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

// WhatsApp ---------------------------------------------------------------

WhatsAppFixture::WhatsAppFixture(const fs::path& home, Markers markers, bool media_table)
    : home_(home),
      markers_(markers),
      media_table_(media_table),
      chats_(open_fixture(home / "Library/Group Containers/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite")),
      contacts_(open_fixture(home / "Library/Group Containers/group.net.whatsapp.WhatsApp.shared/ContactsV2.sqlite")) {
  bool marked = markers == Markers::Present;
  must(chats_.exec(std::string(R"(
CREATE TABLE ZWACHATSESSION (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZARCHIVED INTEGER,
  ZCONTACTABID INTEGER, ZFLAGS INTEGER, ZHIDDEN INTEGER, ZMESSAGECOUNTER INTEGER, ZREMOVED INTEGER,
  ZSESSIONTYPE INTEGER, ZSPOTLIGHTSTATUS INTEGER, ZUNREADCOUNT INTEGER, ZGROUPINFO INTEGER, ZLASTMESSAGE INTEGER,
  ZPROPERTIES INTEGER, ZLASTMESSAGEDATE TIMESTAMP, ZLOCATIONSHARINGENDDATE TIMESTAMP, ZCONTACTIDENTIFIER VARCHAR,
  ZCONTACTJID VARCHAR, ZETAG VARCHAR, ZLASTMESSAGETEXT VARCHAR, ZPARTNERNAME VARCHAR, ZSAVEDINPUT VARCHAR)") +
                           (marked ? ", ZEPHEMERALEXPIRATIONTIME INTEGER" : "") + R"();
CREATE TABLE ZWAMESSAGE (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCHILDMESSAGESDELIVEREDCOUNT INTEGER,
  ZDOCID INTEGER, ZENCRETRYCOUNT INTEGER, ZFILTEREDRECIPIENTCOUNT INTEGER, ZFLAGS INTEGER, ZGROUPEVENTTYPE INTEGER,
  ZISFROMME INTEGER, ZMESSAGEERRORSTATUS INTEGER, ZMESSAGESTATUS INTEGER, ZMESSAGETYPE INTEGER, ZSORT INTEGER,
  ZSPOTLIGHTSTATUS INTEGER, ZSTARRED INTEGER, ZCHATSESSION INTEGER, ZGROUPMEMBER INTEGER, ZLASTSESSION INTEGER,
  ZMEDIAITEM INTEGER, ZMESSAGEINFO INTEGER, ZPARENTMESSAGE INTEGER, ZMESSAGEDATE TIMESTAMP, ZSENTDATE TIMESTAMP,
  ZFROMJID VARCHAR, ZMEDIASECTIONID VARCHAR, ZPHASH VARCHAR, ZPUSHNAME VARCHAR, ZSTANZAID VARCHAR, ZTEXT VARCHAR,
  ZTOJID VARCHAR)" + (marked ? ", ZEPHEMERALDURATION INTEGER" : "") +
                           R"();
CREATE TABLE ZWAPROFILEPUSHNAME (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZJID VARCHAR, ZPUSHNAME VARCHAR);
CREATE TABLE ZWAPROFILEPICTUREITEM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZREQUESTDATE TIMESTAMP,
  ZJID VARCHAR, ZPATH VARCHAR, ZPICTUREID VARCHAR);
CREATE INDEX Z_WAMessage_byChatSession ON ZWAMESSAGE (ZCHATSESSION);
)"),
       "WhatsApp chat tables");
  if (media_table) {
    must(chats_.exec(std::string(R"(
CREATE TABLE ZWAMEDIAITEM (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZCLOUDSTATUS INTEGER,
  ZFILESIZE INTEGER, ZMEDIAORIGIN INTEGER, ZMOVIEDURATION INTEGER, ZMESSAGE INTEGER, ZASPECTRATIO FLOAT,
  ZLATITUDE FLOAT, ZLONGITUDE FLOAT, ZMEDIAURLDATE TIMESTAMP, ZAUTHORNAME VARCHAR, ZCOLLECTIONNAME VARCHAR,
  ZMEDIALOCALPATH VARCHAR, ZMEDIAURL VARCHAR, ZTHUMBNAILLOCALPATH VARCHAR, ZTITLE VARCHAR, ZVCARDNAME VARCHAR,
  ZVCARDSTRING VARCHAR, ZXMPPTHUMBPATH VARCHAR, ZMEDIAKEY BLOB, ZMETADATA BLOB)") +
                         (marked ? ", ZVIEWONCE INTEGER" : "") + ");"),
         "WhatsApp media table");
  }
  must(contacts_.exec(R"(
CREATE TABLE ZWAADDRESSBOOKCONTACT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZABOUTTIMESTAMP TIMESTAMP,
  ZABOUTTEXT VARCHAR, ZFULLNAME VARCHAR, ZGIVENNAME VARCHAR, ZIDENTIFIER VARCHAR, ZLID VARCHAR, ZPHONENUMBER VARCHAR,
  ZWHATSAPPID VARCHAR);
)"),
       "WhatsApp contact table");
}

fs::path WhatsAppFixture::root() const { return home_ / "Library/Group Containers/group.net.whatsapp.WhatsApp.shared"; }

std::int64_t WhatsAppFixture::chat(const Chat& c) {
  std::int64_t pk = insert(chats_,
                           "INSERT INTO ZWACHATSESSION (ZCONTACTJID, ZCONTACTIDENTIFIER, ZPARTNERNAME, ZSESSIONTYPE, "
                           "ZUNREADCOUNT, ZARCHIVED, ZREMOVED, ZHIDDEN) VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                           c.jid, c.identifier, c.partner, c.session_type, c.unread, c.archived, c.removed, c.hidden);
  auto date = chats_.prepare("UPDATE ZWACHATSESSION SET ZLASTMESSAGEDATE=?1 WHERE Z_PK=?2");
  if (c.last_date) {
    must(date->bind(1, *c.last_date), "bind");
  } else {
    must(date->bind_null(1), "bind");
  }
  must(date->bind(2, pk), "bind");
  must(date->run(), "last date");
  if (markers_ == Markers::Present) {
    auto set = chats_.prepare("UPDATE ZWACHATSESSION SET ZEPHEMERALEXPIRATIONTIME=?1 WHERE Z_PK=?2");
    must(set->bind(1, c.ephemeral), "bind");
    must(set->bind(2, pk), "bind");
    must(set->run(), "ephemeral");
  }
  return pk;
}

std::int64_t WhatsAppFixture::message(std::int64_t chat, const Message& m) {
  std::string stanza = m.stanza.value_or("STANZA-" + std::to_string(next_stanza_++));
  auto stmt = chats_.prepare(
      "INSERT INTO ZWAMESSAGE (ZCHATSESSION, ZTEXT, ZISFROMME, ZMESSAGEDATE, ZMESSAGETYPE, ZSTANZAID) VALUES "
      "(?1,?2,?3,?4,?5,?6)");
  must(stmt->bind(1, chat), "chat");
  must(stmt->bind(2, m.text), "text");
  must(stmt->bind(3, m.from_me), "from_me");
  if (m.date) {
    must(stmt->bind(4, *m.date), "date");
  } else {
    must(stmt->bind_null(4), "date");
  }
  must(stmt->bind(5, m.type), "type");
  must(stmt->bind(6, std::string_view(stanza)), "stanza");
  must(stmt->run(), "insert message");
  std::int64_t pk = chats_.last_insert_rowid();
  if (markers_ == Markers::Present) {
    auto set = chats_.prepare("UPDATE ZWAMESSAGE SET ZEPHEMERALDURATION=?1 WHERE Z_PK=?2");
    must(set->bind(1, m.ephemeral), "bind");
    must(set->bind(2, pk), "bind");
    must(set->run(), "ephemeral");
  }
  return pk;
}

std::int64_t WhatsAppFixture::media(std::int64_t message, const Media& m) {
  std::int64_t pk = insert(chats_,
                           "INSERT INTO ZWAMEDIAITEM (ZMESSAGE, ZMEDIALOCALPATH, ZTHUMBNAILLOCALPATH, ZTITLE) VALUES "
                           "(?1,?2,?3,?4)",
                           message, m.local_path, m.thumbnail_path, m.title);
  if (markers_ == Markers::Present) {
    auto set = chats_.prepare("UPDATE ZWAMEDIAITEM SET ZVIEWONCE=?1 WHERE Z_PK=?2");
    must(set->bind(1, m.view_once), "bind");
    must(set->bind(2, pk), "bind");
    must(set->run(), "view once");
  }
  return pk;
}

void WhatsAppFixture::push_name(const std::string& jid, const std::string& name) {
  insert(chats_, "INSERT INTO ZWAPROFILEPUSHNAME (ZJID, ZPUSHNAME) VALUES (?1, ?2)", jid, name);
}

void WhatsAppFixture::picture_item(const std::string& jid, const std::string& path) {
  insert(chats_, "INSERT INTO ZWAPROFILEPICTUREITEM (ZJID, ZPATH) VALUES (?1, ?2)", jid, path);
}

void WhatsAppFixture::about(const std::string& whatsapp_id, const std::string& text,
                            const std::optional<std::string>& lid) {
  insert(contacts_, "INSERT INTO ZWAADDRESSBOOKCONTACT (ZWHATSAPPID, ZABOUTTEXT, ZLID) VALUES (?1, ?2, ?3)",
         whatsapp_id, text, lid);
}

fs::path WhatsAppFixture::file(const std::string& relative, ByteView bytes) {
  fs::path path = root() / relative;
  write_file(path, bytes);
  return path;
}

}  // namespace ostrel::testing
