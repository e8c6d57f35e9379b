#include "testing/whatsapp_fixture.h"

#include "testing/fixture_database.h"
#include "testing/fixture_files.h"

namespace ostrel::testing {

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
                           "ZUNREADCOUNT, ZARCHIVED, ZREMOVED, ZHIDDEN, ZLASTMESSAGEDATE) "
                           "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)",
                           c.jid, c.identifier, c.partner, c.session_type, c.unread, c.archived, c.removed, c.hidden,
                           c.last_date);
  if (markers_ == Markers::Present) {
    run_statement(chats_, "UPDATE ZWACHATSESSION SET ZEPHEMERALEXPIRATIONTIME=?1 WHERE Z_PK=?2", c.ephemeral, pk);
  }
  return pk;
}

std::int64_t WhatsAppFixture::message(std::int64_t chat, const Message& m) {
  std::string stanza = m.stanza.value_or("STANZA-" + std::to_string(next_stanza_++));
  std::int64_t pk = insert(chats_,
                           "INSERT INTO ZWAMESSAGE (ZCHATSESSION, ZTEXT, ZISFROMME, ZMESSAGEDATE, ZMESSAGETYPE, "
                           "ZSTANZAID) VALUES (?1,?2,?3,?4,?5,?6)",
                           chat, m.text, m.from_me, m.date, m.type, stanza);
  if (markers_ == Markers::Present) {
    run_statement(chats_, "UPDATE ZWAMESSAGE SET ZEPHEMERALDURATION=?1 WHERE Z_PK=?2", m.ephemeral, pk);
  }
  return pk;
}

std::int64_t WhatsAppFixture::media(std::int64_t message, const Media& m) {
  std::int64_t pk = insert(chats_,
                           "INSERT INTO ZWAMEDIAITEM (ZMESSAGE, ZMEDIALOCALPATH, ZTHUMBNAILLOCALPATH, ZTITLE) VALUES "
                           "(?1,?2,?3,?4)",
                           message, m.local_path, m.thumbnail_path, m.title);
  if (markers_ == Markers::Present) {
    run_statement(chats_, "UPDATE ZWAMEDIAITEM SET ZVIEWONCE=?1 WHERE Z_PK=?2", m.view_once, pk);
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
