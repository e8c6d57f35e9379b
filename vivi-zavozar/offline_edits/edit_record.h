// One queued offline edit as the store keeps it, and the field rules every
// edit operation shares: which fields of a contact or an event may be
// edited, which values they take, and when two values count as the same
// (by a normal form per field, so 09:30 equals 09:30:00 and a missing tier
// equals "normal").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker::offline {

inline constexpr std::int64_t kLastTime = 253'402'300'799;  // the last second of the year 9999
inline constexpr std::size_t kMaxRecordBytes = 200;

// An edit read from its row, its JSON texts parsed.
struct Edit {
  std::string id;
  std::string kind;
  std::string record;
  std::string request;
  json::Json base;
  json::Json changes;
  std::optional<json::Json> sent;
  std::optional<json::Json> remote;
  std::optional<json::Json> conflicts;
  bool forced = false;
  std::string state;
  std::int64_t attempts = 0;
  std::optional<std::string> error;
  std::optional<std::int64_t> retry_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  // The form every result shows; `request` and `sent` stay inside the worker.
  json::Json json() const;
};

// Every column of `offline_edits`, in table order, for reading an `Edit`.
inline constexpr char kEditColumns[] =
    "id,kind,record,request,base,changes,sent,remote,conflicts,forced,state,attempts,error,retry_at,created_at,updated_at";

// The edit of a row selected with `kEditColumns`; Storage when a JSON text
// does not parse.
Result<Edit> edit_from_row(const sqlite::Statement& row);

// The edit with this id, or nothing.
Result<std::optional<Edit>> load_edit(sqlite::Database& db, const std::string& id);

// The edit of the first row a prepared query of `kEditColumns` yields; none
// when it yields no row.
Result<std::optional<Edit>> first_edit(sqlite::Statement& stmt);

bool editable_field(std::string_view kind, std::string_view field);

// A boolean for a contact's "is_favorite"; otherwise a string of at most
// 4,000 bytes without NUL.
bool valid_value(std::string_view kind, std::string_view field, const json::Json& value);

// Whether two values of a field are equal after their normal forms; a
// missing value is passed as null.
bool same(std::string_view field, const json::Json& a, const json::Json& b);

}  // namespace ostrel::worker::offline
