#include "store/reply_key.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "store/replica.h"
#include "store/schema_batch.h"

namespace ostrel::worker {

namespace {

// The stored key, none when there is no row yet.
Result<std::optional<SecretBytes>> stored_key(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT key FROM reply_key WHERE id=1");
  if (!stmt) return std::unexpected(Error::Storage);
  auto step = stmt->step();
  if (!step) return std::unexpected(Error::Storage);
  if (*step == sqlite::Step::Done) return std::optional<SecretBytes>();
  Bytes blob = stmt->column_blob(0);
  SecretBytes key(blob);
  wipe(blob);
  if (key.size() != kReplyKeyBytes) return std::unexpected(Error::Storage);
  return std::optional<SecretBytes>(std::move(key));
}

}  // namespace

Result<void> create_reply_key_table(Replica& replica) {
  if (!create_schema(replica, "CREATE TABLE IF NOT EXISTS reply_key(id INTEGER PRIMARY KEY CHECK(id=1), key BLOB NOT NULL)")) {
    return std::unexpected(Error::Storage);
  }
  return {};
}

Result<SecretBytes> random_key() {
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::EncryptionUnavailable);
  SecretBytes key(kReplyKeyBytes);
  std::size_t filled = 0;
  while (filled < key.size()) {
    ssize_t n = ::read(fd, key.data() + filled, key.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (filled != key.size()) return std::unexpected(Error::EncryptionUnavailable);
  const auto* bytes = key.data();
  if (std::all_of(bytes, bytes + key.size(), [](std::uint8_t b) { return b == 0; })) {
    return std::unexpected(Error::EncryptionUnavailable);
  }
  return key;
}

Result<SecretBytes> Replica::reply_key() {
  auto existing = stored_key(db_);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) return std::move(**existing);

  auto fresh = random_key();
  if (!fresh) return std::unexpected(fresh.error());
  auto insert = db_.prepare("INSERT OR IGNORE INTO reply_key(id,key) VALUES(1,?1)");
  if (!insert || !insert->bind(1, fresh->view()) || !insert->run()) return std::unexpected(Error::Storage);

  // A key another writer stored first wins over our fresh bytes.
  auto kept = stored_key(db_);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) return std::unexpected(Error::Storage);
  return std::move(**kept);
}

}  // namespace ostrel::worker
