// Media a queued row must fetch before it can be uploaded: a photo or video
// known by its address, or a Telegram attachment the Telegram helper
// fetches. A fetched file or an unavailable slot goes into the row's media
// list; a failed try waits 60, 120, 240, then 480 seconds, and the fifth
// failure marks the slot "download_failed".
#include <algorithm>

#include "sources/message_archive/archive_common.h"
#include "sources/message_archive/archive_handlers.h"
#include "sources/message_archive/archive_row.h"
#include "protocol/field_access.h"
#include "store/statements.h"

namespace ostrel::worker::message_archive {

namespace {

constexpr std::uint64_t kMaxLimit = 100;
constexpr std::int64_t kMaxTries = 5;
constexpr std::int64_t kFirstDelay = 60;
constexpr std::int64_t kMaxDelay = 21'600;
constexpr std::int64_t kMaxPosition = 9;

Result<json::Json> downloads_due(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto limit = fields::unsigned_integer(fields, "limit");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || limit < 1 || limit > kMaxLimit || !time_ok(now)) return std::unexpected(Error::InvalidPage);
  auto stmt = prepare(replica.db(),
                      "SELECT d.account_key,d.row_key,d.position,d.kind,d.url,d.attempts FROM archive_downloads d "
                      "JOIN archive_queue q ON q.account_key=d.account_key AND q.row_key=d.row_key "
                      "JOIN archive_settings s ON s.source=d.source "
                      "WHERE d.source=?1 AND (d.retry_at IS NULL OR d.retry_at<=?2) AND s.enabled=1 "
                      "AND s.generation=q.generation AND (d.source<>'instagram' OR s.account_key=q.account_key) "
                      "ORDER BY d.created_at,d.row_key,d.position LIMIT ?3",
                      source, now, static_cast<std::int64_t>(limit));
  if (!stmt) return std::unexpected(stmt.error());
  json::Json rows = json::Json::array();
  for (;;) {
    auto row = step_row(*stmt);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back({{"accountKey", stmt->column_text(0)},
                    {"rowKey", stmt->column_text(1)},
                    {"position", stmt->column_int64(2)},
                    {"kind", stmt->column_text(3)},
                    {"url", stmt->column_text(4)},
                    {"attempts", stmt->column_int64(5)}});
  }
  return json::Json{{"owner", replica.owner()}, {"rows", std::move(rows)}};
}

// An absolute path with no ".." part.
bool locator_ok(const json::Json& locator) {
  if (!locator.is_string()) return false;
  const auto& path = locator.get_ref<const std::string&>();
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0 && end - start == 2) return false;
    start = end + 1;
  }
  return true;
}

bool fetched_form(const json::Json& result) {
  if (!result.is_object()) return false;
  auto mime = result.find("mime");
  auto bytes = result.find("bytes");
  auto sha = result.find("sha256");
  return mime != result.end() && mime->is_string() && bytes != result.end() &&
         (bytes->is_number_unsigned() || (bytes->is_number_integer() && bytes->get<std::int64_t>() >= 0)) &&
         sha != result.end() && sha->is_string();
}

Result<json::Json> download_done(Replica& replica, const json::Json& fields) {
  const auto& source = fields::text(fields, "source");
  const auto& account = fields::text(fields, "account_key");
  const auto& row_key = fields::text(fields, "row_key");
  const auto position = fields::integer(fields, "position");
  const auto& result = fields.at("result");
  const auto now = fields::integer(fields, "now");
  if (!known_source(source) || !time_ok(now) || !key_shape(account) || !key_shape(row_key) || position > kMaxPosition) {
    return std::unexpected(Error::InvalidPage);
  }
  auto& db = replica.db();
  auto tx = begin_deferred(db);
  if (!tx) return std::unexpected(tx.error());
  auto download = prepare(db,
                          "SELECT url,attempts FROM archive_downloads WHERE account_key=?1 AND row_key=?2 AND position=?3 "
                          "AND source=?4",
                          account, row_key, position, source);
  if (!download) return std::unexpected(download.error());
  auto found = step_row(*download);
  if (!found) return std::unexpected(found.error());
  if (!*found) return json::Json{{"owner", replica.owner()}, {"resolved", false}, {"changed", 0}};
  const std::string url = download->column_text(0);
  const std::int64_t attempts = download->column_int64(1);

  json::Json item;
  if (fetched_form(result)) {
    std::string locator = url;
    if (telegram_job(url)) {
      auto given = result.find("locator");
      if (given == result.end() || !locator_ok(*given) || source != "telegram") return std::unexpected(Error::InvalidPage);
      locator = given->get<std::string>();
    } else if (result.contains("locator")) {
      return std::unexpected(Error::InvalidPage);
    }
    const auto& bytes = result.at("bytes");
    ArchiveMedia media{position, result.at("mime").get<std::string>(),
                       bytes.is_number_unsigned() ? bytes.get<std::uint64_t>()
                                                  : static_cast<std::uint64_t>(bytes.get<std::int64_t>()),
                       result.at("sha256").get<std::string>(), locator};
    if (!media.valid()) return std::unexpected(Error::InvalidPage);
    item = media.encode();
  } else if (auto reason = fields::member_or_null(result, "unavailable"); reason.is_string()) {
    if (!unavailable_reason(reason.get<std::string>())) return std::unexpected(Error::InvalidPage);
    item = {{"position", position}, {"reason", reason}, {"state", "unavailable"}};
  } else if (fields::member_or_null(result, "retry") == json::Json(true)) {
    if (attempts + 1 >= kMaxTries) {
      item = {{"position", position}, {"reason", "download_failed"}, {"state", "unavailable"}};
    } else {
      const std::int64_t delay = std::min(kFirstDelay << std::clamp<std::int64_t>(attempts, 0, 9), kMaxDelay);
      if (auto r = execute(db,
                           "UPDATE archive_downloads SET attempts=attempts+1,retry_at=?4 "
                           "WHERE account_key=?1 AND row_key=?2 AND position=?3",
                           account, row_key, position, now + delay);
          !r) {
        return std::unexpected(r.error());
      }
      if (auto r = commit(*tx); !r) return std::unexpected(r.error());
      return json::Json{{"owner", replica.owner()}, {"resolved", false}, {"changed", 1}};
    }
  } else {
    return std::unexpected(Error::InvalidPage);
  }

  auto row = prepare(db, "SELECT media FROM archive_queue WHERE account_key=?1 AND row_key=?2", account, row_key);
  if (!row) return std::unexpected(row.error());
  auto has_row = step_row(*row);
  if (!has_row || !*has_row) return std::unexpected(Error::Storage);
  auto media = add_media(row->column_text(0), item);
  if (!media) return std::unexpected(media.error());
  if (auto r = execute(db, "UPDATE archive_queue SET media=?3,updated_at=?4 WHERE account_key=?1 AND row_key=?2", account,
                       row_key, *media, now);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto r = execute(db, "DELETE FROM archive_downloads WHERE account_key=?1 AND row_key=?2 AND position=?3", account,
                       row_key, position);
      !r) {
    return std::unexpected(r.error());
  }
  if (item.contains("state")) {
    if (auto r = execute(db, "UPDATE archive_settings SET unavailable=unavailable+1 WHERE source=?1", source); !r) {
      return std::unexpected(r.error());
    }
  }
  if (auto r = commit(*tx); !r) return std::unexpected(r.error());
  return json::Json{{"owner", replica.owner()}, {"resolved", true}, {"changed", 1}};
}

}  // namespace

void add_download_commands(Handlers& handlers) {
  handlers.add(Command::archive_downloads_due, downloads_due);
  handlers.add(Command::archive_download_done, download_done);
}

}  // namespace ostrel::worker::message_archive
