#include "text/sql_functions.h"

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "text/text_rules.h"

namespace ostrel::worker::text {

namespace {

bool ascii_only(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void unicode_lower_function(sqlite3_context* context, int count, sqlite3_value** values) {
  if (count != 1 || sqlite3_value_type(values[0]) == SQLITE_NULL) {
    sqlite3_result_null(context);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  if (bytes == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const std::string_view text(bytes, static_cast<std::size_t>(sqlite3_value_bytes(values[0])));
  // Most file names are ASCII: their mapping is ASCII's, without ICU.
  std::string lowered;
  if (ascii_only(text)) {
    lowered = ascii_lower(text);
  } else {
    auto mapped = unicode_lower(text);
    lowered = mapped ? std::move(*mapped) : std::string(text);
  }
  sqlite3_result_text(context, lowered.data(), static_cast<int>(lowered.size()), SQLITE_TRANSIENT);
}

}  // namespace

bool register_sql_functions(sqlite::Database& db) {
  return sqlite3_create_function_v2(db.handle(), "unicode_lower", 1,
                                    SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
                                    unicode_lower_function, nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace ostrel::worker::text
