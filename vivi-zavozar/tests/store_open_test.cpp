// Opening the encrypted store in process, where the error names that the
// worker keeps to itself can be seen.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "core/json.h"
#include "core/process.h"
#include "store/cipher_version.h"
#include "store/initializers.h"
#include "store/replica.h"
#include "store/statements.h"
#include "worker_process.h"

namespace ostrel::worker {
namespace {

namespace fs = std::filesystem;
using testing::handshake;
using testing::request;
using testing::run_worker;
using testing::TempStore;
using testing::worker_path;

constexpr std::uint8_t kKeyByte = 7;

StoreKey key_of(std::uint8_t byte) {
  StoreKey key;
  key.fill(byte);
  return key;
}

Result<Replica> open_store(const std::string& path, std::string_view owner = "owner-1", std::uint8_t key_byte = kKeyByte) {
  StoreKey key = key_of(key_byte);
  auto replica = Replica::open(path, owner, key);
  EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; })) << "key not wiped";
  return replica;
}

// A private empty file keyed with `key_byte`, then `sql` run on it.
void keyed_file(const std::string& path, const std::string& sql, std::uint8_t key_byte = kKeyByte) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ::close(fd);
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWrite);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->key_raw(Bytes(32, key_byte)));
  ASSERT_TRUE(db->exec(sql));
}

// Changes a store made by the worker, through its key.
void on_store(const std::string& path, const std::string& sql) {
  auto db = sqlite::Database::open(path, sqlite::OpenMode::ReadWrite);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->key_raw(Bytes(32, kKeyByte)));
  ASSERT_TRUE(db->exec(sql));
}

void made_by(const std::string& path, std::string_view owner) { ASSERT_TRUE(open_store(path, owner)); }

// The floor is SQLCipher 4.14.0, the release this program ships: the newest
// whose sources the package registries give, older than the 4.19 a store
// could otherwise ask for. So 4.14 to 4.18 are taken on purpose, as are 4.19
// and later.
TEST(CipherVersion, OnlySqlcipherFourAtTheLeastMinorVersion) {
  struct Case {
    const char* version;
    bool usable;
  };
  const Case cases[] = {
      {"4.14.0 community", true},  {"4.14.0", true},        {"4.16.1 community", true}, {"4.18.0", true},
      {"4.19.0 community", true}, {"4.20.3", true},
      {"4.13.2 community", false}, {"5.0.0 community", false}, {"3.4.1", false},        {"", false},
      {"4.14", false},             {"4.14.0.1", false},     {"  4.15.1  extra", true},  {"4.x.14.0", true},
      {"4.99999999999.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(cipher_version_usable(c.version), c.usable) << c.version;
}

TEST(StoreOpen, RefusesWhatItMustAndNamesWhy) {
  const std::string owner_512(512, 'o');
  struct Case {
    const char* name;
    std::function<std::string(const TempStore&)> prepare;  // gives the path to open
    std::string owner;
    std::optional<Error> expected;  // none: opens
  };
  auto plain = [](const TempStore& s) { return s.db(); };
  const Case cases[] = {
      {"owner of 512 bytes", plain, owner_512, std::nullopt},
      {"owner of 513 bytes", plain, std::string(513, 'o'), Error::OwnerMismatch},
      {"empty owner", plain, "", Error::OwnerMismatch},
      {"owner with a zero byte", plain, std::string("own\0er", 6), Error::OwnerMismatch},
      {"folder 0750", [](const TempStore& s) { fs::permissions(s.dir(), fs::perms(0750)); return s.db(); }, "owner-1",
       Error::Storage},
      {"folder 0701", [](const TempStore& s) { fs::permissions(s.dir(), fs::perms(0701)); return s.db(); }, "owner-1",
       Error::Storage},
      {"bare file name", [](const TempStore&) { return std::string("life.db"); }, "owner-1", Error::Storage},
      {"missing folder", [](const TempStore& s) { return (s.dir() / "gone" / "life.db").string(); }, "owner-1",
       Error::Storage},
      {"folder is a link to a private folder",
       [](const TempStore& s) {
         fs::create_directory(s.dir() / "real");
         fs::permissions(s.dir() / "real", fs::perms(0700));
         fs::create_directory_symlink(s.dir() / "real", s.dir() / "link");
         return (s.dir() / "link" / "life.db").string();
       },
       "owner-1", Error::Storage},
      {"store file is a link to a valid store",
       [](const TempStore& s) {
         made_by((s.dir() / "real.db").string(), "owner-1");
         fs::create_symlink(s.dir() / "real.db", s.db());
         return s.db();
       },
       "owner-1", Error::Storage},
      {"existing store with mode 0640",
       [](const TempStore& s) {
         made_by(s.db(), "owner-1");
         fs::permissions(s.db(), fs::perms(0640));
         return s.db();
       },
       "owner-1", Error::Storage},
      {"store path is a folder", [](const TempStore& s) { fs::create_directory(s.db()); return s.db(); }, "owner-1",
       Error::Storage},
      {"existing empty private file is a new store",
       [](const TempStore& s) {
         ::close(::open(s.db().c_str(), O_WRONLY | O_CREAT, 0600));
         return s.db();
       },
       "owner-1", std::nullopt},
      {"wrong key",
       [](const TempStore& s) {
         keyed_file(s.db(), "CREATE TABLE t(x)", kKeyByte + 1);
         return s.db();
       },
       "owner-1", Error::Storage},
      {"plain SQLite file",
       [](const TempStore& s) {
         auto db = sqlite::Database::open(s.db(), sqlite::OpenMode::ReadWriteCreate);
         EXPECT_TRUE(db && db->exec("CREATE TABLE t(x)"));
         fs::permissions(s.db(), fs::perms(0600));
         return s.db();
       },
       "owner-1", Error::Storage},
      {"tables but no meta table",
       [](const TempStore& s) {
         keyed_file(s.db(), "CREATE TABLE t(x)");
         return s.db();
       },
       "owner-1", Error::UnsupportedSchema},
      {"meta table without its row",
       [](const TempStore& s) {
         made_by(s.db(), "owner-1");
         on_store(s.db(), "DELETE FROM replica_meta");
         return s.db();
       },
       "owner-1", Error::Storage},
      {"store of another owner",
       [](const TempStore& s) {
         made_by(s.db(), "owner-2");
         return s.db();
       },
       "owner-1", Error::OwnerMismatch},
      {"another owner and another schema",
       [](const TempStore& s) {
         made_by(s.db(), "owner-2");
         on_store(s.db(), "UPDATE replica_meta SET schema=2");
         return s.db();
       },
       "owner-1", Error::OwnerMismatch},
      {"another schema",
       [](const TempStore& s) {
         made_by(s.db(), "owner-1");
         on_store(s.db(), "UPDATE replica_meta SET schema=2");
         return s.db();
       },
       "owner-1", Error::UnsupportedSchema},
  };
  for (const auto& c : cases) {
    TempStore store;
    const std::string path = c.prepare(store);
    auto replica = open_store(path, c.owner);
    if (!c.expected) {
      EXPECT_TRUE(replica.has_value()) << c.name << ": " << error_name(replica.error());
    } else {
      ASSERT_FALSE(replica.has_value()) << c.name;
      EXPECT_EQ(error_name(replica.error()), error_name(*c.expected)) << c.name;
    }
  }
}

TEST(StoreOpen, AnUnusableOwnerTouchesNoFile) {
  TempStore store;
  EXPECT_EQ(open_store(store.db(), "").error(), Error::OwnerMismatch);
  EXPECT_FALSE(fs::exists(store.db()));
}

TEST(StoreOpen, ANewStoreIsAPrivateFileWithEveryTableAndTheMetaRow) {
  TempStore store;
  auto replica = open_store(store.db());
  ASSERT_TRUE(replica);
  struct stat st {};
  ASSERT_EQ(::lstat(store.db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto meta = replica->db().prepare("SELECT owner,schema,active FROM replica_meta");
  ASSERT_TRUE(meta && *meta->step() == sqlite::Step::Row);
  EXPECT_EQ(meta->column_text(0), "owner-1");
  EXPECT_EQ(meta->column_int64(1), 1);
  EXPECT_TRUE(meta->is_null(2));
  for (const char* table : {"replica_meta", "snapshots", "collections", "records", "page_receipts", "outbox",
                            "local_archive", "partial_archive", "archive_collections", "canonical_actions",
                            "canonical_action_attempts", "reply_key", "birthday_drafts"}) {
    auto stmt = replica->db().prepare("SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name=?1");
    ASSERT_TRUE(stmt && stmt->bind(1, table) && *stmt->step() == sqlite::Step::Row);
    EXPECT_EQ(stmt->column_int64(0), 1) << table;
  }
}

TEST(StoreOpen, TheConnectionKeepsItsSettingsForTheWholeRun) {
  TempStore store;
  auto replica = open_store(store.db());
  ASSERT_TRUE(replica);
  auto& db = replica->db();
  EXPECT_EQ(**sqlite::query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(**sqlite::query_int64(db, "PRAGMA synchronous"), 2);  // FULL
  EXPECT_EQ(**sqlite::query_int64(db, "PRAGMA busy_timeout"), kBusyTimeoutMs);
  EXPECT_EQ(**sqlite::query_int64(db, "PRAGMA temp_store"), 2);  // MEMORY
  EXPECT_EQ(**sqlite::query_text(db, "PRAGMA cipher_memory_security"), "1");
  // The foreign-key switch runs inside the creating transaction, where it
  // does nothing: references are not enforced.
  EXPECT_EQ(**sqlite::query_int64(db, "PRAGMA foreign_keys"), 0);
  EXPECT_TRUE(db.exec("INSERT INTO records(snapshot,collection,id,version) VALUES('none','people','p','v')"));
}

// A commit checkpoints the write-ahead log only while no statement of the
// connection is left on a row. Batch writes keep their existence checks
// prepared from one record to the next, and such a check must not hold a
// row when the batch commits.
TEST(StoreOpen, ASingleValueReadLeavesTheLogFreeToBeCheckpointed) {
  TempStore store;
  auto replica = open_store(store.db());
  ASSERT_TRUE(replica);
  auto& db = replica->db();
  auto check = prepare(db, "SELECT EXISTS(SELECT 1 FROM records WHERE id=?1)");
  ASSERT_TRUE(check);
  auto tx = begin_deferred(db);
  ASSERT_TRUE(tx);
  ASSERT_TRUE(rebind(*check, "p"));
  EXPECT_EQ(single_int(*check), 0);
  ASSERT_TRUE(execute(db, "INSERT INTO records(snapshot,collection,id,version) VALUES('none','people','p','v')"));
  ASSERT_TRUE(commit(*tx));
  auto checkpoint = db.prepare("PRAGMA wal_checkpoint(PASSIVE)");
  ASSERT_TRUE(checkpoint);
  auto step = checkpoint->step();
  ASSERT_TRUE(step && *step == sqlite::Step::Row) << "the checkpoint was refused";
  EXPECT_EQ(checkpoint->column_int64(0), 0);  // not blocked
  EXPECT_EQ(checkpoint->column_int64(1), checkpoint->column_int64(2));  // every frame copied back
}

TEST(StoreOpen, OpeningAgainChangesNothing) {
  TempStore store;
  auto schema_and_rows = [&](Replica& replica) {
    return **sqlite::query_text(replica.db(),
                                "SELECT group_concat(name || ':' || sql, '|') FROM "
                                "(SELECT name, sql FROM sqlite_master ORDER BY name)") +
           **sqlite::query_text(replica.db(), "SELECT owner || schema || ifnull(active,'-') FROM replica_meta") +
           **sqlite::query_text(replica.db(), "SELECT group_concat(id || state) FROM snapshots");
  };
  std::string first;
  {
    auto replica = open_store(store.db());
    ASSERT_TRUE(replica);
    ASSERT_TRUE(replica->db().exec("INSERT INTO snapshots(id,state) VALUES('s1','active')"));
    first = schema_and_rows(*replica);
  }
  auto again = open_store(store.db());
  ASSERT_TRUE(again);
  EXPECT_EQ(schema_and_rows(*again), first);
}

// A store from before the schema stamp gets every upgrade step and then the
// stamp; a stamped store is trusted and its column checks are skipped.
TEST(StoreOpen, AStoreWithoutTheStampIsUpgradedThenStamped) {
  TempStore store;
  made_by(store.db(), "owner-1");
  auto columns = [&](Replica& replica) {
    return **sqlite::query_int64(replica.db(),
                                 "SELECT (SELECT count(*) FROM pragma_table_info('source_avatar_settings') "
                                 "WHERE name='linked_instagram')+(SELECT count(*) FROM "
                                 "pragma_table_info('event_history_meta') WHERE name='snapshot_at')");
  };
  const std::string old_layout =
      "ALTER TABLE source_avatar_settings DROP COLUMN linked_instagram;"
      "ALTER TABLE event_history_meta DROP COLUMN snapshot_at;";
  on_store(store.db(), "DROP TABLE schema_stamp;" + old_layout);
  {
    auto replica = open_store(store.db());
    ASSERT_TRUE(replica);
    EXPECT_EQ(columns(*replica), 2);
    EXPECT_EQ(**sqlite::query_int64(replica->db(), "SELECT stamp FROM schema_stamp"), kSchemaStamp);
    // An existing store keeps the connection's settings of a new one.
    EXPECT_EQ(**sqlite::query_text(replica->db(), "PRAGMA cipher_memory_security"), "1");
    EXPECT_EQ(**sqlite::query_int64(replica->db(), "PRAGMA temp_store"), 2);
    EXPECT_EQ(**sqlite::query_int64(replica->db(), "PRAGMA foreign_keys"), 0);
  }
  on_store(store.db(), old_layout);
  auto trusted = open_store(store.db());
  ASSERT_TRUE(trusted);
  EXPECT_EQ(columns(*trusted), 0);
}

// The page locks and unlocks a worker asks of the kernel while it serves
// `input` on `store`, which must give `replies` lines and end well.
struct PageLockCounts {
  long locks = -1;
  long unlocks = -1;
};

PageLockCounts count_page_locks(const TempStore& store, const std::string& input, int replies) {
  PageLockCounts out;
  const std::string counts = (store.dir() / "counts").string();
  auto child = process::Child::spawn(
      {.argv = {worker_path(), store.db()},
       .environment = {std::string("LD_PRELOAD=") + OSTREL_PAGE_LOCK_COUNTER, "OSTREL_PAGE_LOCK_COUNTS=" + counts},
       .discard_stderr = true});
  EXPECT_TRUE(child);
  if (!child) return out;
  const auto deadline = process::Clock::now() + std::chrono::seconds(60);
  EXPECT_TRUE(child->write_stdin(input, deadline));
  child->close_stdin();
  for (int line = 0; line < replies; ++line) {
    auto reply = child->read_line(1 << 20, deadline);
    EXPECT_EQ(reply.status, process::LineStatus::Line) << "line " << line;
    if (reply.status != process::LineStatus::Line) return out;
  }
  auto status = child->wait(deadline);
  EXPECT_TRUE(status && *status == 0);
  FILE* f = std::fopen(counts.c_str(), "r");
  EXPECT_NE(f, nullptr);
  if (f == nullptr) return out;
  EXPECT_EQ(std::fscanf(f, "%ld %ld", &out.locks, &out.unlocks), 2);
  std::fclose(f);
  return out;
}

// Memory security stays on, and a worker start on an up-to-date store
// locks and unlocks pages a bounded number of times: the locks count pages,
// not allocations (starts that crept up to 168 locks are what this stops).
TEST(StoreOpen, AWorkerStartLocksPagesNotAllocations) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stands in for mlock and locks nothing";
#endif
  TempStore store;
  const std::string input = handshake() + request("1", {{"command", "archive_status"}}) +
                            request("2", {{"command", "close"}});
  ASSERT_EQ(run_worker({store.db()}, input).exit_status, 0);
  auto counts = count_page_locks(store, input, 3);
  EXPECT_GT(counts.locks, 0);
  EXPECT_LE(counts.locks, 60);
  EXPECT_LE(counts.unlocks, 60);
}

// Memory a request frees and takes again stays locked until the request
// has been answered: twenty enqueues of fifty rows unlock pages about as
// often as a start does, not once per statement run (6,389 times when
// every freed allocation unlocked its pages).
TEST(StoreOpen, ARequestUnlocksItsPagesOnceAnswered) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer stands in for mlock and locks nothing";
#endif
  constexpr std::int64_t kNow = 1'700'000'000;
  TempStore store;
  std::string input = handshake() +
                      request("e", {{"command", "archive_settings"}, {"source", "whatsapp"}, {"operation", "enable"},
                                    {"now", kNow}}) +
                      request("c", {{"command", "archive_consented"}, {"source", "whatsapp"}, {"generation", 1},
                                    {"now", kNow}});
  for (int batch = 0; batch < 20; ++batch) {
    json::Json rows = json::Json::array();
    for (int i = 0; i < 50; ++i) {
      rows.push_back({{"peer", "p" + std::to_string(batch)}, {"nativeId", std::to_string(batch) + "-" + std::to_string(i)},
                      {"direction", "in"}, {"sentAt", kNow - 100 + i}, {"text", "hello"}, {"account", "me"}});
    }
    input += request(std::to_string(batch), {{"command", "archive_enqueue"}, {"source", "whatsapp"}, {"cursor", "c"},
                                             {"messages", rows}, {"partial", false}, {"now", kNow}});
  }
  auto counts = count_page_locks(store, input, 23);
  EXPECT_GT(counts.locks, 0);
  EXPECT_LE(counts.unlocks, 400);
}

// ICU is loaded the first time a request needs it: a worker serving a
// plain request has not mapped it, and a request that needs it later in the
// same run (LinkedIn profile keys are refused when they hold upper case)
// still gets the Unicode answers.
TEST(StoreOpen, AWorkerLoadsIcuOnlyForARequestThatNeedsIt) {
  TempStore store;
  auto child = process::Child::spawn({.argv = {worker_path(), store.db()}, .discard_stderr = true});
  ASSERT_TRUE(child);
  const auto deadline = process::Clock::now() + std::chrono::seconds(60);
  auto reply = [&] {
    auto read = child->read_line(1 << 20, deadline);
    EXPECT_EQ(read.status, process::LineStatus::Line);
    auto parsed = json::parse_strict(read.line);
    return parsed ? *parsed : json::Json();
  };
  auto icu_mapped = [&] {
    std::ifstream maps("/proc/" + std::to_string(child->pid()) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
      if (line.find("libicuuc") != std::string::npos) return true;
    }
    return false;
  };
  ASSERT_TRUE(child->write_stdin(handshake() + request("1", {{"command", "archive_status"}}), deadline));
  reply();  // ready
  EXPECT_TRUE(reply().contains("result"));
  EXPECT_FALSE(icu_mapped());

  auto linkedin_get = [](const char* key) {
    return json::Json{{"command", "linkedin"}, {"operation", "get"}, {"args", {{"profileKey", key}}}, {"now", 50}};
  };
  ASSERT_TRUE(child->write_stdin(request("2", linkedin_get("in/\xC3\xA9l\xC3\xA9na")) +  // lower-case é
                                     request("3", linkedin_get("in/\xC3\x89lise")),        // upper-case É
                                 deadline));
  EXPECT_EQ(reply()["result"], (json::Json{{"link", nullptr}, {"profileKey", "in/\xC3\xA9l\xC3\xA9na"}}));
  EXPECT_EQ(reply()["error"], "InvalidPage");
  EXPECT_TRUE(icu_mapped());

  ASSERT_TRUE(child->write_stdin(request("4", {{"command", "close"}}), deadline));
  child->close_stdin();
  reply();
  auto status = child->wait(deadline);
  ASSERT_TRUE(status && *status == 0);
}

TEST(ReplyKey, MadeOnceAndKeptPerStore) {
  TempStore one, two;
  std::string kept;
  {
    auto a = open_store(one.db());
    auto b = open_store(two.db());
    ASSERT_TRUE(a && b);
    auto first = a->reply_key();
    auto second = a->reply_key();
    auto other = b->reply_key();
    ASSERT_TRUE(first && second && other);
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(to_hex(first->view()), to_hex(second->view()));
    EXPECT_NE(to_hex(first->view()), to_hex(other->view()));
    kept = to_hex(first->view());
  }
  // The key outlives the run.
  auto reopened = open_store(one.db());
  ASSERT_TRUE(reopened);
  EXPECT_EQ(to_hex(reopened->reply_key()->view()), kept);
}

TEST(ReplyKey, AStoredKeyOfAnotherLengthIsAFailure) {
  TempStore store;
  auto replica = open_store(store.db());
  ASSERT_TRUE(replica);
  ASSERT_TRUE(replica->db().exec("INSERT INTO reply_key(id,key) VALUES(1, zeroblob(16))"));
  auto key = replica->reply_key();
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), Error::Storage);
}

}  // namespace
}  // namespace ostrel::worker
