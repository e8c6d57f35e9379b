#include "store/kept_figures.h"

#include <sqlite3.h>

#include "store/replica.h"
#include "store/statements.h"

namespace ostrel::worker {

namespace {

struct Marks {
  std::int64_t changes = 0;
  std::int64_t data_version = 0;
};

Result<Marks> marks(Replica& replica) {
  auto version = single_int(replica.db(), "PRAGMA data_version");
  if (!version) return std::unexpected(version.error());
  return Marks{static_cast<std::int64_t>(sqlite3_total_changes64(replica.db().handle())), *version};
}

}  // namespace

namespace detail {

Result<const KeptFigures*> unchanged(Replica& replica, const char* name) {
  auto now = marks(replica);
  if (!now) return std::unexpected(now.error());
  const auto* kept = static_cast<const KeptFigures*>(sqlite3_get_clientdata(replica.db().handle(), name));
  if (kept && kept->changes == now->changes && kept->data_version == now->data_version) return kept;
  return nullptr;
}

void keep(Replica& replica, const char* name, std::unique_ptr<KeptFigures> figures) {
  sqlite3* db = replica.db().handle();
  auto now = marks(replica);
  if (!now || sqlite3_get_autocommit(db) == 0) {
    forget_figures(replica, name);
    return;
  }
  figures->changes = now->changes;
  figures->data_version = now->data_version;
  // On a failure SQLite itself deletes the record through its destructor.
  if (sqlite3_set_clientdata(db, name, figures.release(), [](void* p) { delete static_cast<KeptFigures*>(p); }) !=
      SQLITE_OK)
    forget_figures(replica, name);
}

}  // namespace detail

void forget_figures(Replica& replica, const char* name) {
  sqlite3_set_clientdata(replica.db().handle(), name, nullptr, nullptr);
}

}  // namespace ostrel::worker
