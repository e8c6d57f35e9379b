#include "store/schema_batch.h"

#include <cctype>
#include <optional>

#include <sqlite3.h>

#include "store/replica.h"

namespace ostrel::worker {

namespace {

// An object as the set of names holds it: its type as sqlite_master names
// it, a space and its name in lower case, as SQLite compares names.
struct Creation {
  std::string object;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Takes the next word (letters, digits, '_') after spaces; empty when none.
std::string_view next_word(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && std::isspace(static_cast<unsigned char>(rest[i]))) ++i;
  std::size_t start = i;
  while (i < rest.size() && (std::isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '_')) ++i;
  std::string_view word = rest.substr(start, i - start);
  rest.remove_prefix(i);
  return word;
}

bool is(std::string_view word, std::string_view keyword) { return lower(word) == keyword; }

std::string object_key(std::string_view type, std::string_view name) {
  std::string key(type);
  key += ' ';
  key += lower(name);
  return key;
}

// "CREATE [VIRTUAL] TABLE IF NOT EXISTS <name>", "CREATE [UNIQUE] INDEX IF
// NOT EXISTS <name>" or "CREATE TRIGGER IF NOT EXISTS <name>" with a plain
// name; anything else is not recognised and runs.
std::optional<Creation> conditional_creation(std::string_view sql) {
  if (!is(next_word(sql), "create")) return std::nullopt;
  auto word = next_word(sql);
  if (is(word, "unique")) {
    word = next_word(sql);
    if (!is(word, "index")) return std::nullopt;
  } else if (is(word, "virtual")) {
    word = next_word(sql);
    if (!is(word, "table")) return std::nullopt;
  }
  if (!is(word, "table") && !is(word, "index") && !is(word, "trigger")) return std::nullopt;
  const std::string type = lower(word);
  if (!is(next_word(sql), "if") || !is(next_word(sql), "not") || !is(next_word(sql), "exists")) return std::nullopt;
  auto name = next_word(sql);
  // A quoted or schema-qualified name is left to SQLite.
  if (name.empty() || (!sql.empty() && sql.front() == '.')) return std::nullopt;
  return Creation{object_key(type, name)};
}

// The end of the statement that starts `sql`: just past the ';' that
// completes it in SQLite's own reading, or the end of the text.
std::size_t statement_end(std::string_view sql) {
  char quote = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == '[') {
      quote = ']';
    } else if (c == ';' && sqlite3_complete(std::string(sql.substr(0, i + 1)).c_str())) {
      return i + 1;
    }
  }
  return sql.size();
}

bool blank(std::string_view text) {
  for (char c : text) {
    if (!std::isspace(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

Result<SchemaNames> SchemaNames::read(sqlite::Database& db) {
  auto stmt = db.prepare("SELECT type,name FROM sqlite_master WHERE type IN ('table','index','trigger')");
  if (!stmt) return std::unexpected(Error::Storage);
  SchemaNames names;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(Error::Storage);
    if (*step == sqlite::Step::Done) break;
    names.objects_.insert(object_key(stmt->column_text(0), stmt->column_text(1)));
  }
  return names;
}

Result<void> SchemaNames::run(sqlite::Database& db, std::string_view batch) {
  while (!batch.empty()) {
    std::size_t end = statement_end(batch);
    std::string_view statement = batch.substr(0, end);
    batch.remove_prefix(end);
    if (blank(statement)) continue;
    auto creation = conditional_creation(statement);
    if (creation) {
      if (objects_.contains(creation->object)) continue;
      if (!db.exec(statement)) return std::unexpected(Error::Storage);
      objects_.insert(std::move(creation->object));
      continue;
    }
    if (!db.exec(statement)) return std::unexpected(Error::Storage);
    // A statement that may drop or rename objects sends us back to the store.
    std::string_view rest = statement;
    auto verb = lower(next_word(rest));
    if (verb == "drop" || verb == "alter") {
      auto fresh = read(db);
      if (!fresh) return std::unexpected(fresh.error());
      *this = std::move(*fresh);
    }
  }
  return {};
}

Result<void> create_schema(Replica& replica, std::string_view batch) {
  if (SchemaNames* names = replica.schema_names()) return names->run(replica.db(), batch);
  if (!replica.db().exec(batch)) return std::unexpected(Error::Storage);
  return {};
}

}  // namespace ostrel::worker
