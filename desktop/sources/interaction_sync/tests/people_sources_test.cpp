// The shared steps of the people tools: the read-only opening of another
// app's database, schema and parameter helpers, local time text, labels,
// and source readiness.
#include "desktop/sources/interaction_sync/people_sources.h"

#include <cstdlib>
#include <ctime>
#include <fstream>

#include <gtest/gtest.h>

#include "desktop/account/account_state.h"
#include "desktop/account/source_access.h"
#include "desktop/sources/instagram/folders.h"
#include "testing/contacts_fixture.h"

namespace ostrel::last_contact {
namespace {

using json::Json;

TEST(PeopleSources, DatabasesOpenStrictlyReadOnly) {
  ostrel::testing::TempFolder folder{"sources"};
  const std::string path = (folder.path() / "chat.db").string();
  EXPECT_EQ(open(path).error(), kDatabaseMissingText);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(open(folder.path().string()).error(), kDatabaseMissingText);
  {
    auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE message(ROWID INTEGER PRIMARY KEY,text TEXT,date INTEGER)"));
  }
  auto db = open(path);
  ASSERT_TRUE(db) << db.error();
  EXPECT_EQ(columns(*db, "message"), (std::vector<std::string>{"ROWID", "text", "date"}));
  EXPECT_TRUE(columns(*db, "missing").empty());
  EXPECT_FALSE(db->exec("INSERT INTO message(text) VALUES('x')"));
  { std::ofstream(folder.path() / "junk.db") << "not a database at all, not even close"; }
  auto junk = open((folder.path() / "junk.db").string());
  EXPECT_TRUE(!junk || columns(*junk, "message").empty());
}

TEST(PeopleSources, TextHelpers) {
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(1), "?1");
  EXPECT_EQ(placeholders(3), "?1,?2,?3");
  const char* before = std::getenv("TZ");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(iso(0), Json("1970-01-01T00:00:00+00:00"));
  EXPECT_EQ(iso(-1), Json("1969-12-31T23:59:59+00:00"));
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  EXPECT_EQ(iso(0), Json("1970-01-01T05:30:00+05:30"));
  if (before != nullptr) ::setenv("TZ", saved.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
  EXPECT_EQ(iso(std::nullopt), Json());
  EXPECT_EQ(iso(INT64_MAX), Json());
  EXPECT_EQ(label("messages"), "iMessage/SMS");
  EXPECT_EQ(label("Messages"), "Unknown");
  EXPECT_EQ(label(""), "Unknown");
}

TEST(PeopleSources, ReadinessFollowsTheOwnersAccessSettings) {
  ostrel_contacts::testing::ContactsApp c;
  auto& access = c.t.app.state<source_access::SourceAccess>();
  EXPECT_FALSE(readable(c.t.app, "owner-1", "messages"));
  access.set_mode("messages", "read_only");
  access.set_mode("contacts", "read_only");
  EXPECT_TRUE(readable(c.t.app, "owner-1", "messages"));
  EXPECT_TRUE(readable(c.t.app, "owner-1", "contacts"));
  EXPECT_FALSE(readable(c.t.app, "owner-1", "whatsapp"));
  access.set_instagram_inbox("owner-2", true);
  EXPECT_FALSE(readable(c.t.app, "owner-1", "instagram"));
  access.set_instagram_inbox("owner-1", true);
  EXPECT_TRUE(readable(c.t.app, "owner-1", "instagram"));
}

// The owner's Instagram entry is restored from the account folder before it
// is read: through the program's own wiring, through any restorer given, and
// an empty slot only leaves the recorded entry as it is.
TEST(PeopleSources, InstagramIsRestoredFromTheAccountFolderBeforeItIsRead) {
  ostrel_contacts::testing::ContactsApp c;
  auto& access = c.t.app.state<source_access::SourceAccess>();
  auto root = instagram::account_root(c.t.app, "owner-1");
  ASSERT_TRUE(root) << root.error();
  {
    auto cache = sqlite::Database::open((*root / "cache.sqlite").string(), sqlite::OpenMode::ReadWriteCreate);
    ASSERT_TRUE(cache);
    ASSERT_TRUE(cache->exec("CREATE TABLE metadata(key TEXT PRIMARY KEY,value TEXT);"
                            "INSERT INTO metadata VALUES('inboxEnabled','1')"));
  }
  EXPECT_TRUE(readable(c.t.app, "owner-1", "instagram")) << "the inbox switch of the folder counts";
  ASSERT_TRUE(access.instagram_entry());
  EXPECT_EQ(access.instagram_entry()->owner, "owner-1");

  std::vector<std::string> asked;
  access.on_restore_instagram([&asked](const app::AppHandle&, const std::string& owner) { asked.push_back(owner); });
  access.restore_instagram("owner-2", true, false);
  (void)readable(c.t.app, "owner-1", "messages");
  EXPECT_FALSE(readable(c.t.app, "owner-1", "instagram")) << "this restorer restores nothing";
  EXPECT_EQ(asked, std::vector<std::string>{"owner-1"}) << "only Instagram asks for the restore";

  access.on_restore_instagram(nullptr);
  EXPECT_FALSE(readable(c.t.app, "owner-1", "instagram"));
  access.restore_instagram("owner-1", true, false);
  EXPECT_TRUE(readable(c.t.app, "owner-1", "instagram"));
}

}  // namespace
}  // namespace ostrel::last_contact
