// Typed reads of one result row of another application's database. A value
// whose storage class its column cannot take (text where a number belongs,
// a real number where an integer belongs, text that is not valid UTF-8) is
// unreadable; the callers decide whether that skips the row or fails the read.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/sqlite.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::local_messages {

struct Unreadable {};

template <typename T>
using Read = std::expected<T, Unreadable>;

using sqlite::ColumnType;

inline Read<std::optional<std::int64_t>> opt_int_at(const sqlite::Statement& s, int column) {
  switch (s.column_type(column)) {
    case ColumnType::Null: return std::optional<std::int64_t>();
    case ColumnType::Integer: return std::optional<std::int64_t>(s.column_int64(column));
    default: return std::unexpected(Unreadable{});
  }
}

inline Read<std::int64_t> int_at(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != ColumnType::Integer) return std::unexpected(Unreadable{});
  return s.column_int64(column);
}

// An integer is taken as a real.
inline Read<std::optional<double>> opt_real_at(const sqlite::Statement& s, int column) {
  switch (s.column_type(column)) {
    case ColumnType::Null: return std::optional<double>();
    case ColumnType::Integer: return std::optional<double>(static_cast<double>(s.column_int64(column)));
    case ColumnType::Float: return std::optional<double>(s.column_double(column));
    default: return std::unexpected(Unreadable{});
  }
}

inline Read<std::optional<std::string>> opt_text_at(const sqlite::Statement& s, int column) {
  switch (s.column_type(column)) {
    case ColumnType::Null: return std::optional<std::string>();
    case ColumnType::Text: {
      std::string text = s.column_text(column);
      if (!valid_utf8(text)) return std::unexpected(Unreadable{});
      return std::optional<std::string>(std::move(text));
    }
    default: return std::unexpected(Unreadable{});
  }
}

inline Read<std::string> text_at(const sqlite::Statement& s, int column) {
  auto text = opt_text_at(s, column);
  if (!text || !*text) return std::unexpected(Unreadable{});
  return std::move(**text);
}

inline Read<std::optional<Bytes>> opt_blob_at(const sqlite::Statement& s, int column) {
  switch (s.column_type(column)) {
    case ColumnType::Null: return std::optional<Bytes>();
    case ColumnType::Blob: return std::optional<Bytes>(s.column_blob(column));
    default: return std::unexpected(Unreadable{});
  }
}

// Integer 0 is false, any other integer true.
inline Read<std::optional<bool>> opt_bool_at(const sqlite::Statement& s, int column) {
  auto value = opt_int_at(s, column);
  if (!value) return std::unexpected(Unreadable{});
  if (!*value) return std::optional<bool>();
  return std::optional<bool>(**value != 0);
}

}  // namespace ostrel::local_messages
