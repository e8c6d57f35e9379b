#include "desktop/peers/ostrel_messages/store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/crypto.h"
#include "core/sqlite.h"
#include "desktop/peers/ostrel_messages/tests/records.h"
#include "testing/memory_secrets.h"

namespace ostrel::ostrel_messages {
namespace {

namespace fs = std::filesystem;
using testing::handle;
using testing::id_of;

constexpr const char* kService = "ostrel-messages-test";
constexpr const char* kPrefix = "owner1";

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

ByteView bytes_of(std::string_view text) { return crypto::as_bytes(text); }

class SealedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fs::temp_directory_path() / ("ostrel-messages-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    folder = root / "ostrel-messages" / "owner";
  }
  void TearDown() override { fs::remove_all(root); }

  std::expected<SealedStore, std::string> open() { return SealedStore::open(folder, secrets, kService, kPrefix); }
  SealedStore opened() {
    auto store = open();
    EXPECT_TRUE(store) << store.error();
    return std::move(*store);
  }

  // The rows as they sit in the file.
  std::vector<std::pair<Bytes, Bytes>> raw_rows() {
    auto db = sqlite::Database::open((folder / kStoreFile).string(), sqlite::OpenMode::ReadOnly).value();
    auto stmt = db.prepare("SELECT id, value FROM sealed ORDER BY rowid").value();
    std::vector<std::pair<Bytes, Bytes>> out;
    while (*stmt.step() == sqlite::Step::Row) out.emplace_back(stmt.column_blob(0), stmt.column_blob(1));
    return out;
  }
  void raw_exec(const std::string& sql) {
    auto db = sqlite::Database::open((folder / kStoreFile).string(), sqlite::OpenMode::ReadWrite).value();
    ASSERT_TRUE(db.exec(sql));
  }

  fs::path root, folder;
  std::shared_ptr<ostrel::testing::MemorySecrets> secrets = std::make_shared<ostrel::testing::MemorySecrets>();
};

TEST_F(SealedStoreTest, FirstOpenMakesAPrivateFolderFileAndKey) {
  auto store = opened();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / kStoreFile), 0600u);
  EXPECT_EQ(mode_of(folder / "messages.sqlite3-wal"), 0600u);
  auto key = secrets->get(kService, std::string(kPrefix) + ".store-key");
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);

  store.put(KIND_SEEN, id_of(1), std::nullopt, 5, {});
  auto empty = store.get(KIND_SEEN, id_of(1));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  ASSERT_EQ(raw_rows().size(), 1u);
  EXPECT_EQ(raw_rows()[0].second.size(), 28u);
  EXPECT_EQ(raw_rows()[0].first.size(), 16u);

  // Neither handles nor texts reach the file.
  auto e = testing::entry(2, "bob@relay.example", 10);
  e.text = "meet at the harbour";
  store.put_history(e);
  store.save_contact({handle("carol@relay.example"), msg::ContactState::Accepted, false, 3});
  store.hold_message({{handle("dave@relay.example"), 1}, id_of(3), "held words", 4});
  store.save_identity(testing::identity("me@relay.example"));
  auto file = file_bytes(folder / kStoreFile) + file_bytes(folder / "messages.sqlite3-wal");
  for (std::string_view secret : {"bob@", "carol@", "dave@", "me@", "harbour", "held words", "relay.example"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;
  EXPECT_FALSE(store.fault());

  // Another store key gives other row ids for the same row.
  auto other_root = root / "other";
  auto other = SealedStore::open(other_root, std::make_shared<ostrel::testing::MemorySecrets>(), kService, kPrefix);
  ASSERT_TRUE(other);
  other->put(KIND_SEEN, id_of(1), std::nullopt, 5, {});
  auto other_db = sqlite::Database::open((other_root / kStoreFile).string(), sqlite::OpenMode::ReadOnly).value();
  auto other_id = sqlite::query_text(other_db, "SELECT hex(id) FROM sealed").value();
  EXPECT_NE(other_id, to_hex(raw_rows()[0].first));
}

TEST_F(SealedStoreTest, KeyProblemsRefuseTheOpenAndTouchNothing) {
  { auto store = opened(); store.put_history(testing::entry(1, "bob@relay.example", 1)); }
  std::string account = std::string(kPrefix) + ".store-key";
  auto key = *secrets->get(kService, account);
  auto before = file_bytes(folder / kStoreFile);

  ASSERT_EQ(secrets->remove(kService, account), keychain::kSuccess);
  auto missing = open();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "The Ostrel Messages key is missing from the keyring; saved messages were preserved");
  EXPECT_FALSE(secrets->get(kService, account));
  EXPECT_EQ(file_bytes(folder / kStoreFile), before);

  for (std::size_t size : {31u, 33u}) {
    secrets->put(kService, account, std::string(size, 'k'));
    auto damaged = open();
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error(), "The Ostrel Messages key is damaged; saved messages were preserved");
  }

  secrets->put(kService, account, key);
  secrets->read_failure = keychain::kNotAvailable;
  EXPECT_EQ(open().error(), "Keyring unavailable");
  secrets->read_failure.reset();
  auto again = opened();
  EXPECT_EQ(again.history(std::nullopt).size(), 1u);
  EXPECT_EQ(file_bytes(folder / kStoreFile).size(), before.size());
}

TEST_F(SealedStoreTest, FreshKeyThatCannotBeSavedFailsTheOpen) {
  secrets->write_failure = keychain::kNotAvailable;
  EXPECT_EQ(open().error(), "Could not save to the keyring");
  EXPECT_FALSE(fs::exists(folder / kStoreFile));
}

TEST_F(SealedStoreTest, FolderIsTightenedAndMustBeADirectory) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  { auto store = opened(); }
  EXPECT_EQ(mode_of(folder), 0700u);

  fs::remove_all(folder);
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", folder);
  EXPECT_EQ(open().error(), "Ostrel Messages storage unavailable");
}

TEST_F(SealedStoreTest, MovedOrChangedValuesReadAsAbsent) {
  auto store = opened();
  store.put(KIND_NAMED, bytes_of("a"), std::nullopt, 0, bytes_of("first"));
  store.put(KIND_NAMED, bytes_of("b"), std::nullopt, 0, bytes_of("second"));
  store.put(KIND_CONTACT, bytes_of("a"), std::nullopt, 0, bytes_of("third"));
  ASSERT_EQ(store.get(KIND_NAMED, bytes_of("a"))->text(), "first");

  // Row b's value copied over row a, and into the other kind's row.
  raw_exec("UPDATE sealed SET value = (SELECT value FROM sealed WHERE rowid = 2) WHERE rowid IN (1, 3)");
  EXPECT_FALSE(store.get(KIND_NAMED, bytes_of("a")));
  EXPECT_FALSE(store.get(KIND_CONTACT, bytes_of("a")));
  EXPECT_EQ(store.scan(KIND_NAMED, std::nullopt).size(), 1u);

  // One flipped byte at the end of row b's value.
  raw_exec("UPDATE sealed SET value = substr(value, 1, length(value) - 1) || "
           "CASE WHEN substr(value, -1) = x'00' THEN x'01' ELSE x'00' END WHERE rowid = 2");
  EXPECT_FALSE(store.get(KIND_NAMED, bytes_of("b")));
  EXPECT_TRUE(store.scan(KIND_NAMED, std::nullopt).empty());
  EXPECT_TRUE(store.exists(KIND_NAMED, bytes_of("b")));
  EXPECT_FALSE(store.fault());
}

TEST_F(SealedStoreTest, FailedWritesBecomeTheFaultUntilReopened) {
  auto store = opened();
  store.put_history(testing::entry(1, "bob@relay.example", 1));
  {
    auto other = sqlite::Database::open((folder / kStoreFile).string(), sqlite::OpenMode::ReadWrite).value();
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE"));
    store.put_history(testing::entry(2, "bob@relay.example", 2));
    EXPECT_EQ(store.fault(), "Could not save to Ostrel Messages storage");
    // The writes the cipher builds on give their cause to the caller.
    const std::string locked = "Could not save to Ostrel Messages storage: database is locked";
    auto bob = *msg::Handle::parse("bob@relay.example");
    EXPECT_EQ(store.save_session({bob, 1}, msg::OstrelSessionRecord{}).error(), locked);
    msg::Envelope envelope{id_of(5), {bob, 1}, {bob, 2}, 1, Bytes{1}, {}};
    EXPECT_EQ(store.keep_awaiting(envelope).error(), locked);
    store.remove(KIND_HISTORY, id_of(1));
    EXPECT_EQ(store.fault(), "Could not update Ostrel Messages storage");
    ASSERT_TRUE(other.exec("ROLLBACK"));
  }
  store.put_history(testing::entry(3, "bob@relay.example", 3));
  EXPECT_EQ(store.fault(), "Could not update Ostrel Messages storage");
  EXPECT_EQ(store.all_history().size(), 2u);  // nothing that stood was lost
}

TEST_F(SealedStoreTest, ScanOrderAndGroups) {
  auto store = opened();
  auto g1 = bytes_of("bob@relay.example");
  store.put(KIND_HISTORY, bytes_of("x"), g1, 20, bytes_of("x"));
  store.put(KIND_HISTORY, bytes_of("y"), g1, 10, bytes_of("y"));
  store.put(KIND_HISTORY, bytes_of("z"), std::nullopt, 10, bytes_of("z"));
  store.put(KIND_HISTORY, bytes_of("x"), g1, 10, bytes_of("x2"));  // moves, keeps its first place among equals
  auto texts = [](const std::vector<SecretBytes>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.emplace_back(r.text());
    return out;
  };
  EXPECT_EQ(texts(store.scan(KIND_HISTORY, std::nullopt)), (std::vector<std::string>{"x2", "y", "z"}));
  EXPECT_EQ(texts(store.scan(KIND_HISTORY, g1)), (std::vector<std::string>{"x2", "y"}));
  EXPECT_EQ(raw_rows().size(), 3u);

  // One group value hashes alike in every kind.
  store.put(KIND_OUTGOING, bytes_of("o"), g1, 0, bytes_of("o"));
  EXPECT_EQ(store.group_count(KIND_OUTGOING, g1), 1u);
  auto db = sqlite::Database::open((folder / kStoreFile).string(), sqlite::OpenMode::ReadOnly).value();
  EXPECT_EQ(sqlite::query_int64(db, "SELECT COUNT(DISTINCT grp) FROM sealed WHERE grp IS NOT NULL").value(), 1);
}

TEST_F(SealedStoreTest, HeldMessagesAreCappedPerSender) {
  auto store = opened();
  auto bob = handle("bob@relay.example");
  auto held = [&](const msg::Handle& from, std::uint8_t n, std::uint64_t at) {
    return msg::HeldMessage{{from, 1}, id_of(n), "m" + std::to_string(n), at};
  };
  EXPECT_TRUE(store.hold_message(held(bob, 0, 100)));
  EXPECT_FALSE(store.hold_message(held(bob, 0, 100)));
  for (std::uint8_t n = 1; n < 50; ++n) EXPECT_TRUE(store.hold_message(held(bob, n, 100 - n % 3)));
  EXPECT_FALSE(store.hold_message(held(bob, 50, 1)));
  EXPECT_TRUE(store.hold_message(held(handle("carol@relay.example"), 50, 1)));

  auto taken = store.take_held_messages(bob);
  ASSERT_EQ(taken.size(), 50u);
  EXPECT_TRUE(std::ranges::is_sorted(taken, {}, &msg::HeldMessage::sent_at));
  EXPECT_EQ(taken.front().text, "m2");  // the first held at the earliest time
  EXPECT_TRUE(store.held_messages(bob).empty());
  EXPECT_EQ(store.held_messages(handle("carol@relay.example")).size(), 1u);
  EXPECT_TRUE(store.hold_message(held(bob, 50, 1)));
}

TEST_F(SealedStoreTest, EnvelopesAwaitingACheckOutliveAReopenUntilDropped) {
  auto bob = *msg::Handle::parse("bob@relay.example");
  auto carol = *msg::Handle::parse("carol@relay.example");
  msg::Envelope first{id_of(1), {bob, 1}, {carol, 1}, 10, Bytes{1, 2}, {}};
  msg::Envelope second{id_of(2), {carol, 3}, {bob, 1}, 20, Bytes{3}, {}};
  {
    auto store = opened();
    ASSERT_TRUE(store.keep_awaiting(first));
    ASSERT_TRUE(store.keep_awaiting(second));
    ASSERT_TRUE(store.keep_awaiting(first));  // kept once
  }
  auto store = opened();
  EXPECT_EQ(store.awaiting_identity(), (std::vector<msg::Envelope>{first, second}));
  store.drop_awaiting(first.id);
  EXPECT_EQ(store.awaiting_identity(), std::vector<msg::Envelope>{second});
  EXPECT_FALSE(store.fault());
}

TEST_F(SealedStoreTest, IdentityIsCachedAndVerified) {
  auto me = testing::identity("me@relay.example");
  {
    auto store = opened();
    EXPECT_FALSE(store.load_identity());
    store.save_identity(me);
    int reads = secrets->reads();
    EXPECT_EQ(store.load_identity()->cert.signature, me.cert.signature);
    EXPECT_EQ(secrets->reads(), reads);

    secrets->write_failure = keychain::kNotAvailable;
    store.save_identity(testing::identity("other@relay.example"));
    EXPECT_EQ(store.fault(), "Could not save the Ostrel Messages identity to the keyring");
    EXPECT_EQ(store.load_identity()->address.handle.text(), "me@relay.example");
    secrets->write_failure.reset();
  }
  auto store = opened();
  EXPECT_FALSE(store.fault());
  int reads = secrets->reads();
  EXPECT_EQ(store.load_identity()->cert.signature, me.cert.signature);
  EXPECT_EQ(secrets->reads(), reads + 1);
}

TEST_F(SealedStoreTest, ChatRecordsAndHistory) {
  auto store = opened();
  for (std::string_view h : {"bobby@relay.example", "bob@relay.example", "al@relay.example"})
    store.save_contact({handle(h), msg::ContactState::Request, false, 1});
  std::vector<std::string> order;
  for (const auto& c : store.contacts()) order.push_back(c.handle.text());
  EXPECT_EQ(order, (std::vector<std::string>{"al@relay.example", "bob@relay.example", "bobby@relay.example"}));
  store.delete_contact(handle("bob@relay.example"));
  EXPECT_FALSE(store.contact(handle("bob@relay.example")));

  store.mark_seen(id_of(4));
  EXPECT_TRUE(store.is_seen(id_of(4)));
  EXPECT_FALSE(store.is_seen(id_of(5)));

  store.put_history(testing::entry(1, "bob@relay.example", 30));
  store.put_history(testing::entry(2, "carol@relay.example", 20));
  store.put_history(testing::entry(3, "bob@relay.example", 10, true));
  auto bob = store.history(handle("bob@relay.example"));
  ASSERT_EQ(bob.size(), 2u);
  EXPECT_EQ(bob[0].id, id_of(3));
  EXPECT_EQ(store.all_history().size(), 3u);
  EXPECT_EQ(store.history_entry(id_of(2))->peer, "carol@relay.example");

  // A peer reusing the id of the owner's own line leaves that line.
  auto reused = testing::entry(3, "bob@relay.example", 40);
  reused.text = "replaced";
  EXPECT_FALSE(store.put_received_history(reused));
  EXPECT_TRUE(store.history_entry(id_of(3))->outgoing);
  EXPECT_TRUE(store.put_received_history(testing::entry(7, "bob@relay.example", 40)));
  EXPECT_TRUE(store.history_entry(id_of(7)));

  // A record its reader could not take back is not stored.
  auto big = testing::entry(6, "bob@relay.example", 1);
  big.text.assign(65'537, 'x');
  store.put_history(big);
  EXPECT_FALSE(store.history_entry(id_of(6)));
  EXPECT_EQ(store.fault(), "Could not save to Ostrel Messages storage");
}

}  // namespace
}  // namespace ostrel::ostrel_messages
