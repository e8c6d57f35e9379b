#include "store/schema_batch.h"

#include <array>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "store/replica.h"

// In the store's SQLite unit: whether the connection's schema holds the
// object (1), does not (0), or cannot be read (-1).
extern "C" int ostrel_schema_holds(sqlite3* db, const char* type, const char* name);

namespace ostrel::worker {

namespace {

// An object a statement would create: its type as sqlite_master names it,
// and its name.
struct Creation {
  const char* type;
  std::string_view name;
};

// SQLite folds the case of ASCII letters only.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Takes the next word (letters, digits, '_') after spaces; empty when none.
std::string_view next_word(std::string_view& rest) {
  std::size_t i = 0;
  while (i < rest.size() && space(rest[i])) ++i;
  std::size_t start = i;
  while (i < rest.size() && word_char(rest[i])) ++i;
  std::string_view word = rest.substr(start, i - start);
  rest.remove_prefix(i);
  return word;
}

// `keyword` in lower case.
bool is(std::string_view word, std::string_view keyword) {
  if (word.size() != keyword.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(word[i]) != keyword[i]) return false;
  }
  return true;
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
  const char* type = is(word, "table") ? "table" : is(word, "index") ? "index" : is(word, "trigger") ? "trigger" : nullptr;
  if (type == nullptr) return std::nullopt;
  if (!is(next_word(sql), "if") || !is(next_word(sql), "not") || !is(next_word(sql), "exists")) return std::nullopt;
  auto name = next_word(sql);
  // A quoted or schema-qualified name is left to SQLite.
  if (name.empty() || (!sql.empty() && sql.front() == '.')) return std::nullopt;
  return Creation{type, name};
}

// Whether a ';' outside quotes and comments may fall inside the statement
// that starts `sql` rather than end it: a trigger's body holds statements
// of its own. What does not plainly open with a word is treated as one.
bool may_hold_statements(std::string_view sql) {
  auto word = next_word(sql);
  if (word.empty() || is(word, "explain")) return true;
  if (!is(word, "create")) return false;
  word = next_word(sql);
  if (is(word, "temp") || is(word, "temporary")) word = next_word(sql);
  return is(word, "trigger");
}

// The end of the statement that starts `sql`: just past the ';' that
// completes it in SQLite's own reading, or the end of the text. Outside a
// trigger that is the first ';' outside quotes and comments; a trigger asks
// SQLite at each such ';' (`scratch` holds the text it is asked about).
std::size_t statement_end(std::string_view sql, std::string& scratch) {
  // The characters that may quote, comment or end; the rest are passed over.
  static constexpr auto kMarks = [] {
    std::array<bool, 256> marks{};
    for (char c : std::string_view("'\"`[-/;")) marks[static_cast<unsigned char>(c)] = true;
    return marks;
  }();
  const bool ask = may_hold_statements(sql);
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (!kMarks[static_cast<unsigned char>(c)]) continue;
    if (c == '\'' || c == '"' || c == '`' || c == '[') {
      std::size_t close = sql.find(c == '[' ? ']' : c, i + 1);
      if (close == std::string_view::npos) return sql.size();
      i = close;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t newline = sql.find('\n', i + 2);
      if (newline == std::string_view::npos) return sql.size();
      i = newline;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) return sql.size();
      i = close + 1;
    } else if (c == ';') {
      if (!ask) return i + 1;
      scratch.assign(sql.substr(0, i + 1));
      if (sqlite3_complete(scratch.c_str())) return i + 1;
    }
  }
  return sql.size();
}

bool blank(std::string_view text) {
  for (char c : text) {
    if (!space(c)) return false;
  }
  return true;
}

}  // namespace

Result<SchemaNames> SchemaNames::read(sqlite::Database& db) {
  // A statement over the schema table checks the connection's copy of the
  // schema against the store and reads it again when another connection
  // changed it; in a transaction, what it read then stays.
  auto stmt = db.prepare("SELECT 1 FROM sqlite_master LIMIT 1");
  if (!stmt || !stmt->step()) return std::unexpected(Error::Storage);
  return SchemaNames{};
}

Result<void> SchemaNames::run(sqlite::Database& db, std::string_view batch) {
  std::string scratch, name;
  while (!batch.empty()) {
    std::size_t end = statement_end(batch, scratch);
    std::string_view statement = batch.substr(0, end);
    batch.remove_prefix(end);
    if (blank(statement)) continue;
    if (auto creation = conditional_creation(statement)) {
      name.assign(creation->name);
      const int held = ostrel_schema_holds(db.handle(), creation->type, name.c_str());
      if (held < 0) return std::unexpected(Error::Storage);
      if (held == 1) continue;
    }
    if (!db.exec(statement)) return std::unexpected(Error::Storage);
  }
  return {};
}

Result<bool> holds_table(sqlite::Database& db, std::string_view name) {
  const std::string text(name);
  const int held = ostrel_schema_holds(db.handle(), "table", text.c_str());
  if (held < 0) return std::unexpected(Error::Storage);
  return held == 1;
}

Result<void> create_schema(Replica& replica, std::string_view batch) {
  if (SchemaNames* names = replica.schema_names()) return names->run(replica.db(), batch);
  if (!replica.db().exec(batch)) return std::unexpected(Error::Storage);
  return {};
}

}  // namespace ostrel::worker
