#include "store/schema_batch.h"

#include <string>

#include <gtest/gtest.h>

#include "worker_process.h"

namespace ostrel::worker {
namespace {

// The store's objects as "type name" lines, in name order.
std::string objects(sqlite::Database& db) {
  auto stmt = db.prepare(
      "SELECT type,name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND name NOT LIKE 'kept_text%' ORDER BY name");
  std::string out;
  while (stmt && stmt->step() == sqlite::Step::Row) out += stmt->column_text(0) + " " + stmt->column_text(1) + "\n";
  return out;
}

// Runs `change`, then gives what `query` reads.
std::string after(sqlite::Database& db, const char* change, const char* query) {
  EXPECT_TRUE(db.exec(change)) << change;
  auto text = sqlite::query_text(db, query);
  return text && *text ? **text : std::string("(no answer)");
}

TEST(SchemaNames, SkipsOnlyCreationsOfObjectsTheStoreHolds) {
  auto db = sqlite::Database::open_memory();
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->exec("CREATE TABLE kept(a TEXT); CREATE INDEX kept_a ON kept(a); CREATE TABLE log(x TEXT);"
                       "CREATE TRIGGER kept_log AFTER INSERT ON kept BEGIN INSERT INTO log VALUES('k'); END;"
                       "CREATE VIRTUAL TABLE kept_text USING fts5(a);"));
  auto names = SchemaNames::read(*db);
  ASSERT_TRUE(names);

  // With the connection held to reading, a creation that ran would fail:
  // those of objects the store holds are skipped, in any letter case.
  ASSERT_TRUE(db->exec("PRAGMA query_only=1"));
  EXPECT_TRUE(names->run(*db, "CREATE TABLE IF NOT EXISTS kept(a TEXT);\n"
                              "create unique index if not exists KEPT_A on kept(a);\n"
                              "CREATE TRIGGER IF NOT EXISTS kept_log AFTER INSERT ON kept BEGIN "
                              "INSERT INTO log VALUES('k'); INSERT INTO log VALUES('again'); END;\n"
                              "CREATE VIRTUAL TABLE IF NOT EXISTS kept_text USING fts5(a);"));
  // A trigger is told from a table of the same name.
  EXPECT_FALSE(names->run(*db, "CREATE TABLE IF NOT EXISTS kept_log(a TEXT);"));
  EXPECT_FALSE(names->run(*db, "CREATE TABLE IF NOT EXISTS absent(a TEXT);"));
  ASSERT_TRUE(db->exec("PRAGMA query_only=0"));

  // The ';' inside the quoted default must not end a statement; a table
  // created by the batch is known to the batch's later statements; every
  // other statement runs.
  ASSERT_TRUE(names->run(*db,
                         "CREATE TABLE IF NOT EXISTS fresh(v TEXT DEFAULT 'a;b', w TEXT);"
                         "CREATE INDEX IF NOT EXISTS fresh_w ON fresh(w);"
                         "CREATE TABLE IF NOT EXISTS fresh(nothing);"
                         "INSERT INTO log VALUES('ran');  "));
  EXPECT_EQ(objects(*db), "table fresh\nindex fresh_w\ntable kept\nindex kept_a\ntrigger kept_log\ntable log\n");
  EXPECT_EQ(after(*db, "INSERT INTO fresh(w) VALUES('w')", "SELECT group_concat(v) FROM fresh"), "a;b");
  EXPECT_EQ(*sqlite::query_text(*db, "SELECT x FROM log"), "ran");

  // An index named like an existing table is not taken for it: it runs,
  // and SQLite refuses it as it would without the names.
  EXPECT_FALSE(names->run(*db, "CREATE INDEX IF NOT EXISTS log ON kept(a);"));
  // A table dropped by a batch is created again by a later one.
  ASSERT_TRUE(names->run(*db, "DROP TABLE fresh;"));
  ASSERT_TRUE(names->run(*db, "CREATE TABLE IF NOT EXISTS fresh(v TEXT);"));
  EXPECT_EQ(objects(*db), "table fresh\ntable kept\nindex kept_a\ntrigger kept_log\ntable log\n");

  // A failing statement fails the batch.
  EXPECT_FALSE(names->run(*db, "CREATE TABLE IF NOT EXISTS broken(;"));
}

TEST(SchemaNames, EndsEachStatementWhereSQLiteDoes) {
  auto db = sqlite::Database::open_memory();
  ASSERT_TRUE(db);
  auto names = SchemaNames::read(*db);
  ASSERT_TRUE(names);
  // A ';' or a quote inside a comment ends nothing and opens nothing; a
  // trigger's body, also after a comment, ends with its END.
  ASSERT_TRUE(names->run(*db,
                         "CREATE TABLE IF NOT EXISTS kept(a TEXT); -- the owner's note; kept\n"
                         "CREATE TABLE IF NOT EXISTS log(x TEXT); /* one's; other */\n"
                         "-- a trigger; after a comment\n"
                         "CREATE TRIGGER IF NOT EXISTS kept_log AFTER INSERT ON kept BEGIN "
                         "INSERT INTO log VALUES('a;'); INSERT INTO log VALUES('b'); END;\n"
                         "CREATE TEMP TRIGGER IF NOT EXISTS kept_again AFTER INSERT ON kept BEGIN "
                         "INSERT INTO log VALUES('c'); INSERT INTO log VALUES('d'); END;"));
  EXPECT_EQ(objects(*db), "table kept\ntrigger kept_log\ntable log\n");
  EXPECT_EQ(after(*db, "INSERT INTO kept VALUES('k')", "SELECT group_concat(x, ' ') FROM (SELECT x FROM log ORDER BY x)"),
            "a; b c d");

  // The trigger is then known and skipped, its body and all: the statement
  // after it runs.
  ASSERT_TRUE(names->run(*db, "CREATE TRIGGER IF NOT EXISTS KEPT_LOG AFTER INSERT ON kept BEGIN "
                              "INSERT INTO log VALUES('x'); SELECT 1; END; CREATE TABLE IF NOT EXISTS later(a TEXT);"));
  EXPECT_EQ(objects(*db), "table kept\ntrigger kept_log\ntable later\ntable log\n");
}

// Another connection to the same store changes its schema after this one
// last read it: the creations are checked against the store as it now is.
TEST(SchemaNames, SeesWhatAnotherConnectionChanged) {
  testing::TempStore store;
  auto mine = sqlite::Database::open(store.db(), sqlite::OpenMode::ReadWriteCreate);
  auto other = sqlite::Database::open(store.db(), sqlite::OpenMode::ReadWrite);
  ASSERT_TRUE(mine && other);
  ASSERT_TRUE(mine->exec("CREATE TABLE dropped(a TEXT); CREATE TABLE kept(a TEXT);"));
  ASSERT_TRUE(other->exec("DROP TABLE dropped; CREATE INDEX added ON kept(a);"));

  ASSERT_TRUE(mine->exec("BEGIN"));
  auto names = SchemaNames::read(*mine);
  ASSERT_TRUE(names);
  ASSERT_TRUE(names->run(*mine, "CREATE TABLE IF NOT EXISTS dropped(a TEXT);"
                                "CREATE INDEX IF NOT EXISTS added ON kept(a);"));
  ASSERT_TRUE(mine->exec("COMMIT"));
  EXPECT_EQ(objects(*mine), "index added\ntable dropped\ntable kept\n");
  EXPECT_EQ(objects(*other), "index added\ntable dropped\ntable kept\n");
}

}  // namespace
}  // namespace ostrel::worker
