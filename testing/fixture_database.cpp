#include "testing/fixture_database.h"

namespace ostrel::testing {

void must(const sqlite::Result<void>& result, std::string_view what) {
  if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
}

sqlite::Database open_fixture(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadWriteCreate);
  if (!db) throw std::runtime_error("fixture database: " + db.error().message);
  must(db->exec("PRAGMA journal_mode=WAL"), "WAL");
  return std::move(*db);
}

}  // namespace ostrel::testing
