#include "desktop/assistant/local_db/chat_db.h"

#include <array>

namespace ostrel::local_db {

namespace fs = std::filesystem;
using json::Json;

Status init_chat_db(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  if (auto made = exec(*connection,
                       "CREATE TABLE IF NOT EXISTS chat_sessions ("
                       "id TEXT PRIMARY KEY, "
                       "title TEXT NOT NULL, "
                       "created_at DATETIME DEFAULT CURRENT_TIMESTAMP, "
                       "updated_at DATETIME DEFAULT CURRENT_TIMESTAMP)");
      !made) {
    return made;
  }
  return exec(*connection,
              "CREATE TABLE IF NOT EXISTS chat_messages ("
              "id INTEGER PRIMARY KEY AUTOINCREMENT, "
              "session_id TEXT NOT NULL, "
              "role TEXT NOT NULL, "
              "content TEXT NOT NULL, "
              "timestamp DATETIME DEFAULT CURRENT_TIMESTAMP, "
              "FOREIGN KEY(session_id) REFERENCES chat_sessions(id) ON DELETE CASCADE)");
}

Status create_chat_session(const fs::path& db, const std::string& id, const std::string& title) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection, "INSERT INTO chat_sessions (id, title) VALUES (?, ?)", {id, title});
}

Result<Json> list_chat_sessions(const fs::path& db) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto statement =
      prepare(*connection, "SELECT id, title, created_at, updated_at FROM chat_sessions ORDER BY updated_at DESC", {});
  if (!statement) return std::unexpected(statement.error());
  static constexpr std::array<std::string_view, 4> kNames{"id", "title", "created_at", "updated_at"};
  return list_rows(*statement, kNames, [](Columns& c) {
    return Json{{"id", c.text(0)}, {"title", c.text(1)}, {"created_at", c.text(2)}, {"updated_at", c.text(3)}};
  });
}

Status update_chat_title(const fs::path& db, const std::string& session_id, const std::string& title) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection, "UPDATE chat_sessions SET title = ?, updated_at = CURRENT_TIMESTAMP WHERE id = ?",
             {title, session_id});
}

Status delete_chat_session(const fs::path& db, const std::string& session_id) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  return run(*connection, "DELETE FROM chat_sessions WHERE id = ?", {session_id});
}

Result<Json> get_chat_messages(const fs::path& db, const std::string& session_id) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  // Messages of the same second keep the order in which they were stored.
  auto statement = prepare(*connection,
                           "SELECT id, session_id, role, content, timestamp FROM chat_messages "
                           "WHERE session_id = ? ORDER BY timestamp ASC, id ASC",
                           {session_id});
  if (!statement) return std::unexpected(statement.error());
  static constexpr std::array<std::string_view, 5> kNames{"id", "session_id", "role", "content", "timestamp"};
  return list_rows(*statement, kNames, [](Columns& c) {
    return Json{{"id", c.int32(0)},
                {"session_id", c.text(1)},
                {"role", c.text(2)},
                {"content", c.text(3)},
                {"timestamp", c.text(4)}};
  });
}

Status save_chat_message(const fs::path& db, const std::string& session_id, const std::string& role,
                         const std::string& content) {
  auto connection = open(db);
  if (!connection) return std::unexpected(connection.error());
  auto transaction = sqlite::Transaction::begin(*connection, sqlite::TransactionKind::Deferred);
  if (!transaction) return std::unexpected(text_of(transaction.error()));
  if (auto stored = run(*connection, "INSERT INTO chat_messages (session_id, role, content) VALUES (?, ?, ?)",
                        {session_id, role, content});
      !stored) {
    return stored;
  }
  if (auto moved = run(*connection, "UPDATE chat_sessions SET updated_at = CURRENT_TIMESTAMP WHERE id = ?", {session_id});
      !moved) {
    return moved;
  }
  if (auto committed = transaction->commit(); !committed) return std::unexpected(text_of(committed.error()));
  return {};
}

}  // namespace ostrel::local_db
