#include "core/sqlite.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "testing/temp_folder.h"

namespace ostrel::sqlite {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::TempFolder;

TEST(Sqlite, ReportsSqlcipherAndItsFeatures) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  auto version = query_text(*db, "PRAGMA cipher_version");
  ASSERT_TRUE(version && *version);
  EXPECT_EQ(**version, "4.14.0 community");
  EXPECT_TRUE(db->exec("CREATE VIRTUAL TABLE f USING fts5(body)"));
  EXPECT_TRUE(db->exec("CREATE VIRTUAL TABLE r USING rtree(id, x0, x1)"));
  EXPECT_EQ(**query_text(*db, "SELECT json_extract('{\"a\":[1,2]}', '$.a[1]')"), "2");
}

// Run in a process of its own (as CTest runs each case), these are the
// process's first opens: SQLite is set up once, not by both threads.
TEST(Sqlite, TwoThreadsOpenTheFirstDatabasesAtOnce) {
  Result<Database> first = std::unexpected(DbError{}), second = std::unexpected(DbError{});
  std::thread a([&] { first = Database::open_memory(); });
  std::thread b([&] { second = Database::open_memory(); });
  a.join();
  b.join();
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(first->exec("CREATE TABLE t(v)"));
  EXPECT_TRUE(second->exec("CREATE TABLE t(v)"));
}

TEST(Sqlite, TellsTheStorageClassOfEachColumn) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db);
  auto stmt = db->prepare("SELECT 1, 1.5, 'a', x'00', NULL");
  ASSERT_TRUE(stmt && stmt->step());
  EXPECT_EQ(stmt->column_type(0), ColumnType::Integer);
  EXPECT_EQ(stmt->column_type(1), ColumnType::Float);
  EXPECT_EQ(stmt->column_type(2), ColumnType::Text);
  EXPECT_EQ(stmt->column_type(3), ColumnType::Blob);
  EXPECT_EQ(stmt->column_type(4), ColumnType::Null);
}

TEST(Sqlite, TransactionRollsBackUnlessCommitted) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db && db->exec("CREATE TABLE t(v TEXT)"));
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx && db->exec("INSERT INTO t VALUES('dropped')"));
  }
  {
    auto tx = Transaction::begin(*db);
    ASSERT_TRUE(tx && db->exec("INSERT INTO t VALUES('kept')"));
    ASSERT_TRUE(tx->commit());
  }
  EXPECT_EQ(**query_text(*db, "SELECT group_concat(v) FROM t"), "kept");
}

TEST(Sqlite, TransactionInsideAnotherIsASavepointOfIt) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db && db->exec("CREATE TABLE t(x)"));
  auto count = [&] { return **query_int64(*db, "SELECT count(*) FROM t"); };
  {
    auto outer = Transaction::begin(*db);
    ASSERT_TRUE(outer && db->exec("INSERT INTO t VALUES(1)"));
    {
      auto dropped = Transaction::begin(*db);
      ASSERT_TRUE(dropped && db->exec("INSERT INTO t VALUES(2)"));
    }
    EXPECT_EQ(count(), 1);  // only the inner write is undone
    auto kept = Transaction::begin(*db);
    ASSERT_TRUE(kept && db->exec("INSERT INTO t VALUES(3)") && kept->commit());
    EXPECT_EQ(count(), 2);
  }
  EXPECT_EQ(count(), 0);  // the outer roll-back takes the released savepoint with it
  {
    auto outer = Transaction::begin(*db);
    auto inner = Transaction::begin(*db);
    ASSERT_TRUE(outer && inner && db->exec("INSERT INTO t VALUES(4)") && inner->commit() && outer->commit());
  }
  EXPECT_EQ(count(), 1);
}

TEST(Sqlite, BindsAndReadsTypedColumnsWithoutTouchingTheSql) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db && db->exec("CREATE TABLE t(a INTEGER, b TEXT, c BLOB, d TEXT)"));
  auto ins = db->prepare("INSERT INTO t VALUES(?1, ?2, ?3, ?4)");
  ASSERT_TRUE(ins);
  const std::string hostile = "x'); DROP TABLE t; --\0z";
  ASSERT_TRUE(ins->bind(1, std::int64_t{-5}));
  ASSERT_TRUE(ins->bind(2, std::string_view(hostile.data(), hostile.size() + 0)));
  ASSERT_TRUE(ins->bind(3, ByteView{}));
  ASSERT_TRUE(ins->bind(4, std::optional<std::string>()));
  ASSERT_TRUE(ins->run());
  auto sel = db->prepare("SELECT a, b, c, d, typeof(c) FROM t");
  ASSERT_TRUE(sel && *sel->step() == Step::Row);
  EXPECT_EQ(sel->column_int64(0), -5);
  EXPECT_EQ(sel->column_text(1), hostile);
  EXPECT_TRUE(sel->column_blob(2).empty());
  EXPECT_EQ(sel->column_text(4), "blob");
  EXPECT_FALSE(sel->column_optional_text(3).has_value());
}

// Text bound in place is stored as it was at the step, and a reset binds
// NULL again, so nothing reads the caller's text after it.
TEST(Sqlite, TextBoundInPlaceLastsUntilTheReset) {
  auto db = Database::open_memory();
  ASSERT_TRUE(db && db->exec("CREATE TABLE t(a TEXT)"));
  auto ins = db->prepare("INSERT INTO t VALUES(?1)");
  ASSERT_TRUE(ins);
  {
    std::string text(200, 'q');
    ASSERT_TRUE(ins->bind_in_place(1, text));
    ASSERT_TRUE(ins->run());
    ASSERT_TRUE(ins->reset());
  }
  ASSERT_TRUE(ins->run());
  auto sel = db->prepare("SELECT a FROM t ORDER BY rowid");
  ASSERT_TRUE(sel && *sel->step() == Step::Row);
  EXPECT_EQ(sel->column_text(0), std::string(200, 'q'));
  ASSERT_TRUE(*sel->step() == Step::Row);
  EXPECT_TRUE(sel->is_null(0));
}

// A kept statement comes back as a fresh one: no parameter left bound, no
// row left to read, compiled again when the schema changed. Kept statements
// never hold a closed connection open, and one still held when its
// connection closes finalizes itself.
TEST(Sqlite, KeptStatementsComeBackFresh) {
  TempFolder folder{"sqlite-kept"};
  const std::string path = (folder.path() / "kept.db").string();
  auto db = Database::open(path, OpenMode::ReadWriteCreate);
  ASSERT_TRUE(db && db->exec("PRAGMA journal_mode=WAL; CREATE TABLE t(a INTEGER, b TEXT); INSERT INTO t VALUES(1,'x')"));
  db->keep_prepared(4);
  constexpr const char* kSelect = "SELECT * FROM t WHERE ?1 IS NULL OR a=?1";
  {
    auto first = db->prepare(kSelect);
    ASSERT_TRUE(first && first->bind(1, std::int64_t{2}));
    ASSERT_EQ(*first->step(), Step::Done);
  }
  {
    auto again = db->prepare(kSelect);  // ?1 is NULL again: every row
    ASSERT_TRUE(again && *again->step() == Step::Row);
    EXPECT_EQ(again->column_int64(0), 1);
    EXPECT_EQ(again->column_count(), 2);
  }
  ASSERT_TRUE(db->exec("ALTER TABLE t ADD COLUMN c TEXT"));
  {
    auto after = db->prepare(kSelect);
    ASSERT_TRUE(after && *after->step() == Step::Row);
    EXPECT_EQ(after->column_count(), 3);
    auto twin = db->prepare(kSelect);  // the same text while the first is held
    ASSERT_TRUE(twin && *twin->step() == Step::Row);
  }
  *db = std::move(*Database::open_memory());
  EXPECT_FALSE(fs::exists(path + "-wal"));  // the kept statements did not hold the store open

  auto reopened = Database::open(path, OpenMode::ReadWrite);
  ASSERT_TRUE(reopened);
  reopened->keep_prepared(4);
  auto held = reopened->prepare(kSelect);
  ASSERT_TRUE(held && *held->step() == Step::Row);
  *reopened = std::move(*Database::open_memory());
  // `held` outlives its connection's kept statements and finalizes itself.
}

TEST(Sqlite, EncryptedFileOpensOnlyWithItsKey) {
  TempFolder dir{"sqlite"};
  std::string path = (dir.path() / "store.db").string();
  Bytes key(32, 0x42), wrong(32, 0x43);
  {
    auto db = Database::open(path, OpenMode::ReadWriteCreate);
    ASSERT_TRUE(db && db->key_raw(key));
    ASSERT_TRUE(db->exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)"));
  }
  {
    auto db = Database::open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(db && db->key_raw(wrong));
    EXPECT_FALSE(db->exec("SELECT count(*) FROM sqlite_master"));
  }
  {
    auto db = Database::open(path, OpenMode::ReadWrite);
    ASSERT_TRUE(db && db->key_raw(key));
    EXPECT_EQ(**query_int64(*db, "SELECT x FROM t"), 1);
  }
}

TEST(Sqlite, RefusesALinkAsTheFileNameWhenAsked) {
  TempFolder dir{"sqlite"};
  std::string real = (dir.path() / "real.db").string();
  std::string link = (dir.path() / "link.db").string();
  ASSERT_TRUE(Database::open(real, OpenMode::ReadWriteCreate));
  fs::create_symlink(real, link);
  EXPECT_TRUE(Database::open(link, OpenMode::ReadWrite, Links::Follow));
  EXPECT_FALSE(Database::open(link, OpenMode::ReadWrite, Links::Refuse));
  EXPECT_TRUE(Database::open(real, OpenMode::ReadWrite, Links::Refuse));
}

}  // namespace
}  // namespace ostrel::sqlite
