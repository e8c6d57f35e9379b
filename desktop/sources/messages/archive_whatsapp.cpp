#include <cmath>
#include <limits>

#include "desktop/sources/messages/attributed_body.h"
#include "desktop/sources/messages/message_archive_read.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/messages/whatsapp_store.h"

namespace ostrel::message_archive_read {

namespace {

using namespace local_messages;

constexpr std::int64_t kNewRows = 500;
constexpr int kTextPrefixChars = 8000;
constexpr std::size_t kMaxNativeIdBytes = 200;
constexpr std::size_t kTitleChars = 120;
constexpr std::int64_t kArchivedTypes[] = {0, 1, 2, 3, 7, 8};
constexpr char kBroadcastSuffix[] = "@broadcast";

struct WaRaw {
  std::int64_t rowid = 0;
  std::optional<std::string> stanza, peer, title;
  std::optional<std::int64_t> from_me;
  std::optional<double> date;
  std::optional<std::string> text;
  std::optional<std::int64_t> type;
  std::optional<bool> marked;
  std::optional<std::string> media;
};

Read<std::optional<std::string>> lenient_text(const sqlite::Statement& s, int column) {
  switch (s.column_type(column)) {
    case ColumnType::Null: return std::optional<std::string>();
    case ColumnType::Text: return std::optional<std::string>(repair_utf8(s.column_text(column)));
    default: return std::unexpected(Unreadable{});
  }
}

std::optional<WaRaw> wa_row(const sqlite::Statement& s) {
  auto rowid = int_at(s, 0);
  auto stanza = lenient_text(s, 1);
  auto peer = lenient_text(s, 2);
  auto title = lenient_text(s, 3);
  auto from_me = opt_int_at(s, 4);
  auto date = opt_real_at(s, 5);
  auto text = lenient_text(s, 6);
  auto type = opt_int_at(s, 7);
  auto marked = opt_bool_at(s, 8);
  auto media = lenient_text(s, 9);
  if (!rowid || !stanza || !peer || !title || !from_me || !date || !text || !type || !marked || !media) {
    return std::nullopt;
  }
  return WaRaw{*rowid, std::move(*stanza), std::move(*peer), std::move(*title), *from_me, *date,
               std::move(*text), *type, *marked, std::move(*media)};
}

std::optional<std::string> clean_title(const std::optional<std::string>& title) {
  if (!title) return std::nullopt;
  auto chars = decode_utf8(*title);
  if (!chars) return std::nullopt;
  std::u32string kept;
  for (char32_t c : *chars) {
    if (kept.size() >= kTitleChars) break;
    if (!is_control(c)) kept.push_back(c);
  }
  auto trimmed = trim(std::u32string_view(kept));
  if (trimmed.empty()) return std::nullopt;
  return encode_utf8(trimmed);
}

std::int64_t sending_time(const std::optional<double>& date) {
  if (!date) return 0;
  double d = *date;
  std::int64_t seconds;
  constexpr double kLimit = 9223372036854775808.0;
  if (std::isnan(d)) {
    seconds = 0;
  } else if (d >= kLimit) {
    seconds = std::numeric_limits<std::int64_t>::max();
  } else if (d <= -kLimit) {
    seconds = std::numeric_limits<std::int64_t>::min();
  } else {
    seconds = static_cast<std::int64_t>(std::trunc(d));
  }
  std::int64_t out;
  if (__builtin_add_overflow(seconds, kAppleEpoch, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

Row classify(const WaRaw& raw, const fs::path& root, std::int64_t horizon) {
  Row row;
  row.rowid = raw.rowid;
  row.peer = raw.peer.value_or("");
  const std::string& peer = row.peer;
  bool archived_type = raw.type && std::find(std::begin(kArchivedTypes), std::end(kArchivedTypes), *raw.type) !=
                                       std::end(kArchivedTypes);
  bool excluded = raw.marked != false || !archived_type || peer.ends_with(whatsapp_view::kGroupSuffix) ||
                  peer.ends_with(kBroadcastSuffix);
  if (!excluded && raw.media && !raw.media->empty() && raw.media->front() != '/' &&
      raw.media->find("..") == std::string::npos) {
    for (const fs::path& candidate : {root / "Message" / *raw.media, root / *raw.media}) {
      std::error_code ec;
      if (fs::exists(candidate, ec)) {
        row.media.push_back(candidate);
        break;
      }
    }
  }
  if (raw.stanza && !raw.stanza->empty() && raw.stanza->size() <= kMaxNativeIdBytes) row.native_id = raw.stanza;
  row.title = clean_title(raw.title);
  if (!excluded) {
    row.event = Event{Event::Kind::Message, 0, {}};
    row.text = raw.text ? clean_text(*raw.text) : std::nullopt;
  }
  row.from_me = raw.from_me.value_or(-1);
  row.sent_at = sending_time(raw.date);
  row.live = raw.rowid > horizon;
  return row;
}

}  // namespace

ReadResult<Batch> read_whatsapp(const fs::path& database, const fs::path& root, const std::optional<std::string>& text,
                                std::int64_t backfill_start, std::int64_t now) {
  auto db = open(database);
  if (!db) return std::unexpected(db.error());
  auto message = columns(*db, "ZWAMESSAGE");
  if (!message) return std::unexpected(message.error());
  auto chat = columns(*db, "ZWACHATSESSION");
  if (!chat) return std::unexpected(chat.error());
  auto media = columns(*db, "ZWAMEDIAITEM");
  if (!media) return std::unexpected(media.error());
  for (auto name : {"Z_PK", "ZSTANZAID", "ZCHATSESSION", "ZISFROMME", "ZMESSAGEDATE", "ZTEXT", "ZMESSAGETYPE"}) {
    if (!has(*message, name)) return std::unexpected(std::string(kUnsupportedSchema));
  }
  for (auto name : {"Z_PK", "ZCONTACTJID", "ZSESSIONTYPE"}) {
    if (!has(*chat, name)) return std::unexpected(std::string(kUnsupportedSchema));
  }
  const bool media_usable = has(*media, "Z_PK") && has(*media, "ZMESSAGE") && has(*media, "ZMEDIALOCALPATH");
  ColumnList message_markers = whatsapp_view::marker_columns(*message);
  ColumnList chat_markers = whatsapp_view::marker_columns(*chat);
  ColumnList media_markers = media_usable ? whatsapp_view::marker_columns(*media) : ColumnList{};
  // Without any marker the reader could not tell disappearing or view-once
  // content apart, so it reads nothing.
  if (message_markers.empty() && chat_markers.empty() && media_markers.empty()) {
    return std::unexpected(std::string(kUnsupportedSchema));
  }
  std::string markers;
  auto add = [&](const std::string& part) {
    if (!part.empty()) markers += (markers.empty() ? "" : " OR ") + part;
  };
  add(marked("m", message_markers));
  add(marked("c", chat_markers));
  if (!media_markers.empty()) {
    add("EXISTS(SELECT 1 FROM ZWAMEDIAITEM i WHERE i.ZMESSAGE=m.Z_PK AND (" + marked("i", media_markers) + "))");
  }
  const std::string peer = has(*chat, "ZCONTACTIDENTIFIER") ? "COALESCE(NULLIF(c.ZCONTACTIDENTIFIER,''),c.ZCONTACTJID)"
                                                             : "c.ZCONTACTJID";
  const std::string title = has(*chat, "ZPARTNERNAME") ? "c.ZPARTNERNAME" : "NULL";
  const std::string media_path =
      media_usable ? "(SELECT i.ZMEDIALOCALPATH FROM ZWAMEDIAITEM i WHERE i.ZMESSAGE=m.Z_PK ORDER BY i.Z_PK LIMIT 1)"
                   : "NULL";

  Cursor cursor = Cursor::parse(text, backfill_start, now);
  if (!cursor.horizon) {
    auto highest = sqlite::query_int64(*db, "SELECT COALESCE(MAX(Z_PK),0) FROM ZWAMESSAGE");
    if (!highest || !*highest) return std::unexpected(std::string(kSourceUnavailable));
    cursor.horizon = **highest;
    cursor.since = now;
  }
  auto stmt = db->prepare("SELECT m.Z_PK,m.ZSTANZAID," + peer + "," + title +
                          ",m.ZISFROMME,m.ZMESSAGEDATE,substr(m.ZTEXT,1," + std::to_string(kTextPrefixChars) +
                          "),m.ZMESSAGETYPE,(" + markers + ")," + media_path +
                          " FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK=m.ZCHATSESSION WHERE c.ZSESSIONTYPE=0 "
                          "AND m.Z_PK>?1 AND m.ZMESSAGEDATE+" +
                          std::to_string(kAppleEpoch) + ">=?2 ORDER BY m.Z_PK LIMIT ?3");
  if (!stmt) return std::unexpected(std::string(kUnsupportedSchema));
  if (!stmt->bind(1, cursor.after) || !stmt->bind(2, backfill_start) || !stmt->bind(3, kNewRows)) {
    return std::unexpected(std::string(kSourceUnavailable));
  }
  std::vector<Row> rows;
  std::size_t returned = 0;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kSourceUnavailable));
    if (*step == sqlite::Step::Done) break;
    ++returned;
    auto raw = wa_row(*stmt);
    if (!raw) return std::unexpected(std::string(kSourceUnavailable));
    if (!rows.empty() && rows.back().rowid == raw->rowid) continue;
    rows.push_back(classify(*raw, root, *cursor.horizon));
  }
  Batch batch;
  std::int64_t budget = kMediaBudget;
  std::size_t taken = emit(rows, now, backfill_start, root, budget, batch.rows);
  if (taken > 0) cursor.after = std::max(cursor.after, rows[taken - 1].rowid);
  batch.more = returned == static_cast<std::size_t>(kNewRows) || taken < rows.size();
  batch.cursor = cursor.encode();
  return batch;
}

ReadResult<Batch> guarded_read(const ReadContext& context, std::string_view source, const fs::path& database,
                               const fs::path& root, const std::optional<std::string>& cursor,
                               std::int64_t backfill_start, std::int64_t now) {
  if (!context.services->archive_allowed(context.app, context.owner, source)) {
    return std::unexpected(std::string(kAccessOff));
  }
  if (source == "messages") return read_imessage(database, root, cursor, backfill_start, now, context.home);
  if (source == "whatsapp") return read_whatsapp(database, root, cursor, backfill_start, now);
  return std::unexpected(std::string(kSourceUnavailable));
}

ReadResult<RowidBatch> guarded_read_rowid(const ReadContext& context, std::string_view source,
                                          const fs::path& database, const fs::path& root, std::int64_t after,
                                          std::int64_t backfill_start, std::int64_t now) {
  Cursor start;
  start.after = std::max<std::int64_t>(after, 0);
  start.horizon = start.after;
  start.since = now;
  // No change mark can lie after this one: only new rows are read, all live.
  start.changed = {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
  const std::string cursor = start.encode();
  if (!context.services->readable(context.app, source)) return std::unexpected(std::string(kAccessOff));
  ReadResult<Batch> batch = std::unexpected(std::string(kSourceUnavailable));
  if (source == "messages") {
    batch = read_imessage(database, root, cursor, backfill_start, now, context.home);
  } else if (source == "whatsapp") {
    batch = read_whatsapp(database, root, cursor, backfill_start, now);
  }
  if (!batch) return std::unexpected(batch.error());
  RowidBatch out;
  for (auto& row : batch->rows) {
    if (row.value("kind", "") == "upsert") out.rows.push_back(std::move(row));
  }
  out.after = Cursor::parse(batch->cursor, backfill_start, now).after;
  out.more = batch->more;
  return out;
}

}  // namespace ostrel::message_archive_read
