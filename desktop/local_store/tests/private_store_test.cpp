#include "desktop/local_store/private_store.h"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include "core/crypto.h"
#include "desktop/local_store/tests/store_fixture.h"

namespace ostrel::local_store {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using ostrel::testing::TempFolder;
using ostrel::testing::MemorySecrets;

constexpr char kIdentifier[] = "app.ostrel.test";
constexpr char kKeyService[] = "app.ostrel.test.local-replica-key";

// Whether another open of the file could take its lock now.
bool lock_free(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR);
  if (fd < 0) return false;
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(PrivatePath, CreatesThePrivateFolderOfTheOwner) {
  TempFolder dir{"store"};
  fs::path data = dir.path() / "data";
  auto path = private_path(data, "owner-1");
  ASSERT_TRUE(path) << path.error();
  std::string hash = crypto::sha256_hex("owner-1");
  EXPECT_EQ(path->owner_hash, hash);
  EXPECT_EQ(path->database, data / "encrypted-life" / hash / "life.db");
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "encrypted-life"), 0700u);
  EXPECT_EQ(mode_of(data / "encrypted-life" / hash), 0700u);
  EXPECT_NE(private_path(data, "Owner-1")->owner_hash, hash) << "letter case makes another owner";
  EXPECT_FALSE(fs::exists(path->database));
}

TEST(PrivatePath, ReportsAndNeverRepairs) {
  TempFolder dir{"store"};
  std::string hash = crypto::sha256_hex("owner-1");
  EXPECT_EQ(private_path(std::nullopt, "owner-1").error(), "Local storage unavailable");

  fs::path open_folder = dir.path() / "a" / "encrypted-life" / hash;
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms(0755));
  EXPECT_EQ(private_path(dir.path() / "a", "owner-1").error(), "Local storage permission needs attention");
  EXPECT_EQ(mode_of(open_folder), 0755u);

  fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  fs::permissions(elsewhere, fs::perms(0700));
  fs::create_directories(dir.path() / "b" / "encrypted-life");
  fs::create_symlink(elsewhere, dir.path() / "b" / "encrypted-life" / hash);
  EXPECT_EQ(private_path(dir.path() / "b", "owner-1").error(), "Local storage permission needs attention");

  std::ofstream(dir.path() / "c") << "a file in the way";
  EXPECT_EQ(private_path(dir.path() / "c", "owner-1").error(), "Could not create private local storage");
}

TEST(OwnerLock, IsAPrivateFileLockHeldUntilAnotherOwnerComes) {
  TempFolder dir{"store"};
  auto a = private_path(dir.path(), "owner-a");
  auto b = private_path(dir.path(), "owner-b");
  std::optional<HeldOwnerLock> held;
  ASSERT_TRUE(retain_owner_lock(held, "owner-a", a->database));
  fs::path a_lock = lock_path(a->database);
  EXPECT_EQ(a_lock.filename(), "life.lock");
  EXPECT_EQ(mode_of(a_lock), 0600u);
  EXPECT_FALSE(lock_free(a_lock)) << "a second open in this very process must be kept out";

  // The same owner again does not touch the file system.
  fs::remove(a_lock);
  ASSERT_TRUE(retain_owner_lock(held, "owner-a", a->database));
  EXPECT_FALSE(fs::exists(a_lock));

  ASSERT_TRUE(retain_owner_lock(held, "owner-b", b->database));
  EXPECT_EQ(held->owner(), "owner-b");
  EXPECT_FALSE(lock_free(lock_path(b->database)));
  release_owner_lock(held);
  EXPECT_FALSE(held);
  EXPECT_TRUE(lock_free(lock_path(b->database)));
}

TEST(OwnerLock, RefusesForeignLinkedOrOpenLockFiles) {
  TempFolder dir{"store"};
  auto path = private_path(dir.path(), "owner-1");
  fs::path lock = lock_path(path->database);
  std::optional<HeldOwnerLock> held;

  fs::create_symlink(dir.path() / "target", lock);
  EXPECT_EQ(retain_owner_lock(held, "owner-1", path->database).error(), "Local storage lock unavailable");
  fs::remove(lock);

  std::ofstream(lock) << "";
  fs::permissions(lock, fs::perms(0644));
  EXPECT_EQ(retain_owner_lock(held, "owner-1", path->database).error(), "Local storage lock is not private");
  fs::permissions(lock, fs::perms(0600));

  int other = ::open(lock.c_str(), O_RDWR);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(retain_owner_lock(held, "owner-1", path->database).error(),
            "Local storage is in use by another Ostrel process");
  EXPECT_FALSE(held);
  ::close(other);
  EXPECT_TRUE(retain_owner_lock(held, "owner-1", path->database));
}

TEST(StoreKey, IsCreatedOnceWhileNoDatabaseExistsAndThenOnlyRead) {
  TempFolder dir{"store"};
  MemorySecrets secrets;
  auto path = private_path(dir.path(), "owner-1");
  auto first = key(secrets, kIdentifier, path->owner_hash, path->database);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 32u);
  EXPECT_EQ(secrets.get(kKeyService, path->owner_hash), std::string(first->text()));
  auto again = key(secrets, kIdentifier, path->owner_hash, path->database);
  EXPECT_EQ(again->text(), first->text());
  EXPECT_EQ(secrets.writes(), 1);
}

TEST(StoreKey, NeverReplacesAKeyThatADatabaseMayNeed) {
  TempFolder dir{"store"};
  MemorySecrets secrets;
  auto path = private_path(dir.path(), "owner-1");
  std::ofstream(path->database) << "existing";
  EXPECT_EQ(key(secrets, kIdentifier, path->owner_hash, path->database).error(),
            "The encryption key is missing; saved data was preserved");
  fs::remove(path->database);
  fs::create_symlink(dir.path() / "nowhere", path->database);
  EXPECT_EQ(key(secrets, kIdentifier, path->owner_hash, path->database).error(),
            "The encryption key is missing; saved data was preserved");
  EXPECT_EQ(secrets.writes(), 0);
}

TEST(StoreKey, KeychainFailuresHaveTheirTexts) {
  TempFolder dir{"store"};
  auto path = private_path(dir.path(), "owner-1");
  {
    MemorySecrets secrets;
    secrets.put(kKeyService, path->owner_hash, std::string(16, 'k'));
    EXPECT_EQ(key(secrets, kIdentifier, path->owner_hash, path->database).error(),
              "The keyring could not unlock local storage");
  }
  {
    MemorySecrets secrets;
    secrets.read_failure = keychain::kInteractionNotAllowed;
    EXPECT_EQ(key(secrets, kIdentifier, path->owner_hash, path->database).error(),
              "The keyring could not unlock local storage");
  }
  {
    MemorySecrets secrets;
    secrets.write_failure = keychain::kNotAvailable;
    EXPECT_EQ(key(secrets, kIdentifier, path->owner_hash, path->database).error(),
              "Could not protect the local encryption key");
  }
  {
    // A keyring that keeps something other than what it was given.
    struct Garbling : MemorySecrets {
      keychain::Status write(std::string_view s, std::string_view a, ByteView) override {
        const std::string garbage(32, 'g');
        return MemorySecrets::write(s, a, ByteView(reinterpret_cast<const std::uint8_t*>(garbage.data()), 32));
      }
    } secrets;
    EXPECT_EQ(key(secrets, kIdentifier, path->owner_hash, path->database).error(), "Could not verify the encryption key");
  }
}

}  // namespace
}  // namespace ostrel::local_store
