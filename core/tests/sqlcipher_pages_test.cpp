// The page calls of SQLCipher's crypto provider: what one writes the stock
// OpenSSL calls read back, and the other way round, with every page's HMAC
// checked, for each HMAC digest, after a change of key and across two
// connections with different keys.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

extern "C" void ostrel_sqlcipher_use_stock_pages(int stock);
extern "C" int ostrel_sqlcipher_page_calls_registered(void);

namespace {

namespace fs = std::filesystem;

const std::string kKeyA = "\"x'" + std::string(64, 'a') + "'\"";
const std::string kKeyB = "\"x'" + std::string(62, '0') + "17'\"";

class Db {
 public:
  Db(const fs::path& path, const std::string& key, const std::string& settings = "") {
    if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) return;
    ok_ = exec("PRAGMA key=" + key + ";" + settings);
  }
  ~Db() { sqlite3_close(db_); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool exec(const std::string& sql) { return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
  // The rows of `sql`, each column's text joined by '|', rows by '\n'; "!"
  // and the error when it fails.
  std::string rows(const std::string& sql) {
    std::string out;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return std::string("!") + sqlite3_errmsg(db_);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
        if (c) out += '|';
        auto text = sqlite3_column_text(stmt, c);
        out += text ? reinterpret_cast<const char*>(text) : "NULL";
      }
      out += '\n';
    }
    if (rc != SQLITE_DONE) out = std::string("!") + sqlite3_errmsg(db_);
    sqlite3_finalize(stmt);
    return out;
  }
  bool ok() const { return ok_; }

 private:
  sqlite3* db_ = nullptr;
  bool ok_ = false;
};

class SqlcipherPages : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel-sqlcipher-pages-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    ostrel_sqlcipher_use_stock_pages(0);
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// Rows spread over a few hundred pages, some of them on overflow pages.
std::string fill(int from, int count) {
  return "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i+1 FROM n WHERE i<" +
         std::to_string(from + count - 1) +
         ") INSERT INTO t SELECT i, printf('%.*c', 100 + (i*37)%6000, 'x'), hex(randomblob(40)) FROM n;";
}

const char* kSummary = "SELECT count(*), sum(length(body)), sum(id) FROM t;";

TEST_F(SqlcipherPages, EachSideReadsWhatTheOtherWroteForEveryDigest) {
  ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
  ASSERT_TRUE(ostrel_sqlcipher_page_calls_registered());
  struct Case {
    const char* settings;
  } cases[] = {
      {""},  // the store's own: HMAC-SHA512
      {"PRAGMA cipher_hmac_algorithm=HMAC_SHA256;"},
      {"PRAGMA cipher_hmac_algorithm=HMAC_SHA1;"},
      {"PRAGMA cipher_page_size=16384;"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    for (int stock_first : {1, 0}) {
      SCOPED_TRACE(stock_first ? "stock writes first" : "ours writes first");
      const fs::path path = dir_ / "store.db";
      fs::remove(path);
      ostrel_sqlcipher_use_stock_pages(stock_first);
      std::string expected;
      {
        Db db(path, kKeyA, c.settings);
        ASSERT_TRUE(db.ok());
        ASSERT_TRUE(db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, tag TEXT); CREATE INDEX t_tag ON t(tag);"));
        ASSERT_TRUE(db.exec(fill(1, 600)));
        expected = db.rows(kSummary);
      }
      ostrel_sqlcipher_use_stock_pages(!stock_first);
      {
        Db db(path, kKeyA, c.settings);
        ASSERT_TRUE(db.ok());
        EXPECT_EQ(db.rows(kSummary), expected);
        EXPECT_EQ(db.rows("PRAGMA cipher_integrity_check;"), "");
        ASSERT_TRUE(db.exec(fill(601, 300)));
        ASSERT_TRUE(db.exec("DELETE FROM t WHERE id % 7 = 0;"));
        expected = db.rows(kSummary);
      }
      ostrel_sqlcipher_use_stock_pages(stock_first);
      {
        Db db(path, kKeyA, c.settings);
        EXPECT_EQ(db.rows(kSummary), expected);
        EXPECT_EQ(db.rows("PRAGMA cipher_integrity_check;"), "");
        EXPECT_EQ(db.rows("PRAGMA integrity_check;"), "ok\n");
      }
      // A wrong key reads nothing on either side.
      for (int stock : {0, 1}) {
        ostrel_sqlcipher_use_stock_pages(stock);
        Db db(path, kKeyB, c.settings);
        EXPECT_EQ(db.rows(kSummary).substr(0, 1), "!");
      }
    }
  }
}

TEST_F(SqlcipherPages, ARekeyAndTwoStoresWithTheirOwnKeysKeepEveryPageSound) {
  const fs::path one = dir_ / "one.db", two = dir_ / "two.db";
  std::string expected_one, expected_two;
  {
    Db a(one, kKeyA), b(two, kKeyB);
    ASSERT_TRUE(a.ok() && b.ok());
    for (Db* db : {&a, &b}) ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT, tag TEXT);"));
    // Pages of the two stores, written and read in turn.
    for (int round = 0; round < 4; ++round) {
      ASSERT_TRUE(a.exec(fill(1 + round * 100, 100)));
      ASSERT_TRUE(b.exec(fill(1 + round * 150, 150)));
      EXPECT_EQ(a.rows("SELECT count(*) FROM t;"), std::to_string((round + 1) * 100) + "\n");
      EXPECT_EQ(b.rows("SELECT count(*) FROM t;"), std::to_string((round + 1) * 150) + "\n");
    }
    // Every page read with the old key and written with the new one.
    ASSERT_TRUE(a.exec("PRAGMA rekey=" + kKeyB + ";"));
    expected_one = a.rows(kSummary);
    expected_two = b.rows(kSummary);
  }
  ostrel_sqlcipher_use_stock_pages(1);
  Db a(one, kKeyB), b(two, kKeyB);
  EXPECT_EQ(a.rows(kSummary), expected_one);
  EXPECT_EQ(a.rows("PRAGMA cipher_integrity_check;"), "");
  EXPECT_EQ(b.rows(kSummary), expected_two);
  EXPECT_EQ(b.rows("PRAGMA cipher_integrity_check;"), "");
  Db old_key(one, kKeyA);
  EXPECT_EQ(old_key.rows(kSummary).substr(0, 1), "!");
}

}  // namespace
