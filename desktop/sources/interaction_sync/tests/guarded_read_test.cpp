#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/source_database.h"
#include "testing/imessage_fixture.h"
#include "testing/temp_folder.h"
#include "testing/whatsapp_fixture.h"

namespace ostrel::recent_interactions {
namespace {

using json::Json;
using testing::MessagesFixture;
using testing::TempFolder;
using testing::WhatsAppFixture;

// 2026-05-01T12:00:00Z.
constexpr std::int64_t kNow = 1'777'636'800;

std::int64_t apple(std::int64_t unix_seconds) { return unix_seconds - kAppleEpochOffset; }

// Pins the process's time zone for one test.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

class GuardedRead : public ::testing::Test {
 protected:
  GuardedRead() {
    access.set_mode("messages", "read_only");
    access.set_mode("whatsapp", "read_only");
  }
  ReadResult read(std::string_view source, std::int64_t now = kNow) {
    auto path = source_database_in(source, home.path());
    return guarded_read(access, *path, source, now);
  }
  std::int64_t chat_with(const std::string& id) { return messages.direct_chat(messages.handle(id)); }
  void say(std::int64_t chat, std::int64_t unix_seconds, std::optional<std::int64_t> from_me = 0) {
    MessagesFixture::Message m;
    m.date = apple(unix_seconds);
    m.from_me = from_me;
    messages.message(chat, m);
  }

  TempFolder home{"guarded-read"};
  source_access::SourceAccess access;
  MessagesFixture messages{home.path()};
};

TEST_F(GuardedRead, RefusesBeforeTouchingAnythingWhenAccessIsOff) {
  source_access::SourceAccess off;
  auto r = guarded_read(off, home.path() / "missing.db", "messages", kNow);
  EXPECT_EQ(r.error(), kAccessOffText);
  EXPECT_EQ(source_database("Messages").error(), kUnsupportedSourceText);
  EXPECT_EQ(read("signal").error(), kAccessOffText);  // no mode is recorded for it
  access.set_mode("signal", "read_only");
  EXPECT_EQ(guarded_read(access, home.path(), "signal", kNow).error(), kCannotOpenText);
}

TEST_F(GuardedRead, NamesWhyTheDatabaseCannotBeRead) {
  EXPECT_EQ(read("whatsapp").error(), kWhatsAppUnavailableText);  // no WhatsApp store in this home
  // A folder where the file should be exists but does not open, as a file
  // without Full Disk Access does on the Mac.
  std::filesystem::create_directories(home.path() / "Library/Group Containers/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite");
  EXPECT_EQ(read("whatsapp").error(), kCannotOpenText);
  if (::geteuid() != 0) {
    ::chmod(messages.database().c_str(), 0);
    EXPECT_EQ(read("messages").error(), kCannotOpenText);
    ::chmod(messages.database().c_str(), 0644);
  }
}

TEST_F(GuardedRead, KeepsTheThirtyDayWindowInEitherTimeUnit) {
  const auto edge = chat_with("edge@example.com");
  say(edge, kNow - kWindowSeconds);       // exactly 30 days old: counts
  say(edge, kNow - kWindowSeconds - 1);   // a second older: dropped
  say(edge, kNow + 1);                    // in the future: dropped
  const auto nano = chat_with("+15550100000");
  MessagesFixture::Message m;
  m.date = apple(kNow - 60) * 1'000'000'000;  // nanoseconds since 2001
  m.from_me = 1;
  messages.message(nano, m);
  ZoneScope utc("UTC");
  auto r = read("messages");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["rows"].size(), 2u);
  EXPECT_EQ(json::dump((*r)["rows"][0]),
            R"({"days":[{"day":"2026-05-01","firstInAt":null,"firstOutAt":1777636740,"in":false,"out":true}],)"
            R"("lastAt":1777636740,"lastFromMe":true,"lastOutboundAt":1777636740,"name":"+15550100000","peer":"+15550100000",)"
            R"("received":0,"sent":1})");
  EXPECT_EQ((*r)["rows"][1]["received"], 1);
  EXPECT_EQ((*r)["rows"][1]["lastAt"], kNow - kWindowSeconds);
  EXPECT_FALSE((*r)["rows"][1].contains("lastOutboundAt"));
  EXPECT_EQ((*r)["checkedAt"], kNow);
  EXPECT_EQ((*r)["partial"], false);
  EXPECT_EQ((*r)["schemaVersion"], 2);
  EXPECT_EQ((*r)["windowDays"], 30);
}

TEST_F(GuardedRead, PlacesMessagesOnTheMacsLocalDays) {
  // 2026-05-01T11:30:00Z is 07:30 in New York and 00:15 the next day in Chatham.
  const std::int64_t late = 1'777'635'000;
  const auto chat = chat_with("ann@example.com");
  say(chat, late + 600);
  say(chat, late);  // earlier time, stored later: still the day's first
  say(chat, late + 300, 1);
  struct ZoneCase {
    const char* zone;
    const char* day;
  };
  for (const ZoneCase& c : {ZoneCase{"UTC", "2026-05-01"}, ZoneCase{"America/New_York", "2026-05-01"},
                            ZoneCase{"Pacific/Chatham", "2026-05-02"}}) {
    ZoneScope zone(c.zone);
    auto r = read("messages");
    ASSERT_TRUE(r) << r.error();
    const Json& days = (*r)["rows"][0]["days"];
    ASSERT_EQ(days.size(), 1u) << c.zone;
    EXPECT_EQ(days[0]["day"], c.day) << c.zone;
    EXPECT_EQ(days[0]["firstInAt"], late) << c.zone;
    EXPECT_EQ(days[0]["firstOutAt"], late + 300) << c.zone;
  }
}

TEST_F(GuardedRead, LeavesOutTheOwnerAndGroupsAndRowsItCannotUse) {
  ASSERT_TRUE(messages.db().exec(
      "INSERT INTO chat (guid, style, account_login) VALUES ('acct', 43, 'E:Me@Example.com')"));
  say(chat_with("me@example.com"), kNow - 10);
  say(chat_with(std::string(309, 'x') + "@example.com"), kNow - 10);  // 321 bytes
  say(chat_with("flag@example.com"), kNow - 10, 2);
  say(chat_with("null@example.com"), kNow - 10, std::nullopt);  // a null flag is skipped, not fatal
  const auto a = messages.handle("a@example.com"), b = messages.handle("b@example.com");
  say(messages.group_chat({a, b}), kNow - 10);
  MessagesFixture::Message reaction;
  reaction.date = apple(kNow - 5);
  reaction.associated_type = 2000;
  const auto kept = chat_with("kept@example.com");
  messages.message(kept, reaction);
  say(kept, kNow - 20);
  ZoneScope utc("UTC");
  auto r = read("messages");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["rows"].size(), 1u);
  EXPECT_EQ((*r)["rows"][0]["peer"], "kept@example.com");
  EXPECT_EQ((*r)["rows"][0]["lastAt"], kNow - 20);
}

TEST_F(GuardedRead, ScansAtMostFiftyThousandRows) {
  struct RowsCase {
    int rows;
    bool flagged_newest;  // the newest row has flag 2 and still counts
    bool partial;
    int received;
  };
  for (const RowsCase& c : {RowsCase{50'000, false, false, 50'000}, RowsCase{50'001, false, true, 50'000},
                            RowsCase{50'000, true, false, 49'999}}) {
    TempFolder folder("guarded-bulk");
    MessagesFixture store(folder.path());
    const auto chat = store.direct_chat(store.handle("+15550100000"));
    const int plain = c.flagged_newest ? c.rows - 1 : c.rows;
    const std::string sql =
        "BEGIN; WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM n WHERE x<" + std::to_string(plain) +
        ") INSERT INTO message(guid,date,is_from_me) SELECT 'bulk-'||x," + std::to_string(apple(kNow - 100)) +
        "-x,0 FROM n; INSERT INTO chat_message_join(chat_id,message_id,message_date) SELECT " + std::to_string(chat) +
        ",ROWID,date FROM message; COMMIT;";
    ASSERT_TRUE(store.db().exec(sql));
    if (c.flagged_newest) {
      MessagesFixture::Message m;
      m.date = apple(kNow - 1);
      m.from_me = 2;
      store.message(chat, m);
    }
    auto r = guarded_read(access, store.database(), "messages", kNow);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ((*r)["partial"], c.partial) << c.rows;
    EXPECT_EQ((*r)["rows"][0]["received"], c.received) << c.rows;
  }
}

TEST_F(GuardedRead, KeepsTheTwoHundredNewestPartners) {
  for (int i = 0; i < 201; ++i) say(chat_with("p" + std::to_string(1000 + i) + "@example.com"), kNow - 1000 + i);
  auto r = read("messages");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["partial"], true);
  ASSERT_EQ((*r)["rows"].size(), 200u);
  EXPECT_EQ((*r)["rows"][0]["peer"], "p1200@example.com");
  EXPECT_EQ((*r)["rows"][199]["peer"], "p1001@example.com");
}

TEST_F(GuardedRead, RefusesADatabaseWithoutTheColumnsItNeeds) {
  TempFolder folder("guarded-old");
  {
    auto db = sqlite::Database::open((folder.path() / "chat.db").string(), sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db->exec("CREATE TABLE message (ROWID INTEGER PRIMARY KEY, date INTEGER)"));
  }
  EXPECT_EQ(guarded_read(access, folder.path() / "chat.db", "messages", kNow).error(), kUnsupportedMessagesText);
  EXPECT_EQ(guarded_read(access, folder.path() / "chat.db", "whatsapp", kNow).error(), kUnsupportedWhatsAppText);

  TempFolder minimal_home("guarded-minimal");
  MessagesFixture minimal(minimal_home.path(), MessagesFixture::Layout::Minimal);
  MessagesFixture::Message m;
  m.date = apple(kNow - 5);
  minimal.message(minimal.direct_chat(minimal.handle("+15550100000")), m);
  auto r = guarded_read(access, minimal.database(), "messages", kNow);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["rows"].size(), 1u);
}

TEST_F(GuardedRead, ReadsWhatsAppDirectChatsAndSkipsRowsWithoutAName) {
  WhatsAppFixture whatsapp(home.path());
  const auto ann = whatsapp.chat({.jid = "15550100000@s.whatsapp.net", .identifier = "15550100000@s.whatsapp.net",
                                  .partner = "Ann"});
  const auto lid = whatsapp.chat({.jid = "777@lid", .identifier = "", .partner = std::nullopt});
  const auto nobody = whatsapp.chat({.jid = "", .partner = std::nullopt});
  ASSERT_TRUE(whatsapp.chat_db().exec("UPDATE ZWACHATSESSION SET ZCONTACTJID=NULL WHERE Z_PK=" + std::to_string(nobody)));
  const auto group = whatsapp.chat({.jid = "1203@g.us", .partner = "Team", .session_type = 1});
  auto at = [](std::int64_t unix_seconds) { return static_cast<double>(apple(unix_seconds)) + 0.75; };
  whatsapp.message(ann, {.from_me = 1, .date = at(kNow - 30)});
  whatsapp.message(ann, {.from_me = 0, .date = at(kNow - 40), .type = 6});  // a system message
  whatsapp.message(lid, {.from_me = 0, .date = at(kNow - 20)});
  whatsapp.message(nobody, {.from_me = 0, .date = at(kNow - 10)});
  whatsapp.message(group, {.from_me = 0, .date = at(kNow - 5)});
  ZoneScope utc("UTC");
  auto r = read("whatsapp");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ((*r)["rows"].size(), 2u);
  EXPECT_EQ((*r)["rows"][0]["peer"], "777@lid");
  EXPECT_EQ((*r)["rows"][0]["name"], "777@lid");
  EXPECT_EQ((*r)["rows"][1]["peer"], "15550100000@s.whatsapp.net");
  EXPECT_EQ((*r)["rows"][1]["name"], "Ann");
  EXPECT_EQ((*r)["rows"][1]["lastOutboundAt"], kNow - 30);
  EXPECT_EQ((*r)["rows"][1]["received"], 0);
}

}  // namespace
}  // namespace ostrel::recent_interactions
