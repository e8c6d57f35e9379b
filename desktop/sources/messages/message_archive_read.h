// Incremental reads of the local message stores for the message archive:
// what is new, edited or retracted in Messages, and what is new in WhatsApp,
// since the position a cursor records, as archive rows with checked and
// fingerprinted media.
//
// Each read opens its own read-only connection and closes it before it
// returns; the whole position of a source is the cursor text that the caller
// keeps between reads. Failures are short codes ("ACCESS_OFF",
// "source_missing", "source_unavailable", "unsupported_schema"), never shown
// to the owner. A row that cannot be archived is dropped and counts as read,
// so one odd row never holds a source back.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/app/app_handle.h"
#include "desktop/sources/messages/reader_services.h"
#include "desktop/sources/messages/source_database.h"

namespace ostrel::message_archive_read {

namespace fs = std::filesystem;
using json::Json;
using local_messages::ColumnList;

inline constexpr char kAccessOff[] = "ACCESS_OFF";
inline constexpr char kSourceMissing[] = "source_missing";
inline constexpr char kSourceUnavailable[] = "source_unavailable";
inline constexpr char kUnsupportedSchema[] = "unsupported_schema";

template <typename T>
using ReadResult = std::expected<T, std::string>;

// Seconds and milliseconds from 1970-01-01 to 2001-01-01.
inline constexpr std::int64_t kAppleEpoch = 978'307'200;
inline constexpr std::int64_t kAppleEpochMs = 978'307'200'000;
inline constexpr std::int64_t kMediaBudget = 209'715'200;

struct Cursor {
  std::optional<std::int64_t> horizon;  // the highest row when archiving began
  std::optional<std::int64_t> since;    // Unix seconds when the horizon was set
  std::int64_t after = 0;               // the highest row already read as new
  std::pair<std::int64_t, std::int64_t> changed{0, 0};  // (Apple ms, row) of the last change read

  // Never fails: text it does not accept gives the default cursor.
  static Cursor parse(const std::optional<std::string>& text, std::int64_t backfill_start, std::int64_t now);
  std::string encode() const;
};

struct Batch {
  std::vector<Json> rows;
  std::string cursor;
  bool more = false;
};

struct RowidBatch {
  std::vector<Json> rows;  // "upsert" rows only
  std::int64_t after = 0;
  bool more = false;
};

// What a classified row records.
struct Event {
  enum class Kind { Nothing, Message, Retraction, Reaction };
  Kind kind = Kind::Nothing;
  std::int64_t time = 0;  // revision of a message, time of a retraction (Unix ms)
  std::string actor;      // of a reaction: "self" or the peer
};

struct Row {
  std::string peer;
  std::vector<fs::path> media;
  std::optional<std::string> native_id;
  std::optional<std::string> title;
  std::optional<std::string> text;
  Event event;
  std::optional<std::string> emoji;
  std::int64_t reacted_at = 0;
  std::int64_t rowid = 0;
  std::int64_t change = 0;
  std::int64_t from_me = -1;
  std::int64_t sent_at = 0;
  bool live = false;
};

// Turns rows into archive rows appended to `out`, spending `budget` on the
// media accepted; gives the number of rows taken from the front. Fewer than
// all means the budget ran out before the next row's media.
std::size_t emit(const std::vector<Row>& rows, std::int64_t now, std::int64_t backfill_start, const fs::path& root,
                 std::int64_t& budget, std::vector<Json>& out);
// The attachment folder of "messages" or "whatsapp" under `home`.
ReadResult<fs::path> attachment_root(std::string_view source, const std::optional<fs::path>& home);
std::optional<std::string> mime_for(const fs::path& path);
bool magic_ok(std::string_view mime, ByteView leading);

ReadResult<sqlite::Database> open(const fs::path& path);
std::string unreadable_code(const fs::path& path);
ReadResult<ColumnList> columns(sqlite::Database& db, std::string_view table);
bool has(const ColumnList& columns, std::string_view name);
std::optional<std::string> target_guid(std::string_view text);

ReadResult<Batch> read_imessage(const fs::path& database, const fs::path& root, const std::optional<std::string>& cursor,
                                std::int64_t backfill_start, std::int64_t now, const std::optional<fs::path>& home);
ReadResult<Batch> read_whatsapp(const fs::path& database, const fs::path& root, const std::optional<std::string>& cursor,
                                std::int64_t backfill_start, std::int64_t now);

struct ReadContext {
  app::AppHandle app;
  const local_messages::ReaderServices* services = nullptr;
  std::string owner;   // the signed-in owner's identifier
  std::optional<fs::path> home;
};

// Reads a source for the message archive when its archive entry lists it
// for this owner.
ReadResult<Batch> guarded_read(const ReadContext& context, std::string_view source, const fs::path& database,
                               const fs::path& root, const std::optional<std::string>& cursor,
                               std::int64_t backfill_start, std::int64_t now);
// The owner's new messages after a row number, when the source is readable.
ReadResult<RowidBatch> guarded_read_rowid(const ReadContext& context, std::string_view source,
                                          const fs::path& database, const fs::path& root, std::int64_t after,
                                          std::int64_t backfill_start, std::int64_t now);

}  // namespace ostrel::message_archive_read
