#include "desktop/people/last_contact/exact_times.h"

#include <cmath>
#include <limits>

#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/interaction_sync/people_sources.h"

namespace ostrel::last_contact {

namespace {

constexpr std::int64_t kAppleOffset = 978'307'200;

bool has(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& one : list) {
    if (one == name) return true;
  }
  return false;
}

std::string messages_statement(sqlite::Database& db, std::int64_t apple_now, std::size_t n) {
  auto message = columns(db, "message");
  std::string service = has(message, "service")                ? "COALESCE(m.service,'')"
                        : has(columns(db, "handle"), "service") ? "COALESCE(h.service,'')"
                                                                : "''";
  std::string reactions = has(message, "associated_message_type") ? " AND COALESCE(m.associated_message_type,0)=0" : "";
  return "SELECT h.id," + service +
         ",m.is_from_me,MAX(CASE WHEN m.date>1000000000000 THEN m.date/1000000000.0 ELSE m.date END) FROM message m "
         "JOIN chat_message_join cm ON cm.message_id=m.ROWID JOIN chat c ON c.ROWID=cm.chat_id JOIN chat_handle_join "
         "ch ON ch.chat_id=cm.chat_id JOIN handle h ON h.ROWID=ch.handle_id WHERE c.style=45 AND (SELECT COUNT(*) "
         "FROM chat_handle_join peers WHERE peers.chat_id=cm.chat_id)=1 AND m.date>0 AND (CASE WHEN "
         "m.date>1000000000000 THEN m.date/1000000000.0 ELSE m.date END)<=" +
         std::to_string(apple_now) + reactions + " AND lower(h.id) IN (" + placeholders(n) +
         ") GROUP BY h.id,2,m.is_from_me";
}

std::string whatsapp_statement(sqlite::Database& db, std::int64_t apple_now, std::size_t n) {
  bool identifier = has(columns(db, "ZWACHATSESSION"), "ZCONTACTIDENTIFIER");
  std::string list = placeholders(n);
  std::string key = identifier ? "COALESCE(NULLIF(c.ZCONTACTIDENTIFIER,''),c.ZCONTACTJID)" : "c.ZCONTACTJID";
  std::string filter = identifier ? "(c.ZCONTACTJID IN (" + list + ") OR c.ZCONTACTIDENTIFIER IN (" + list + "))"
                                  : "c.ZCONTACTJID IN (" + list + ")";
  return "SELECT " + key +
         ",m.ZISFROMME,MAX(m.ZMESSAGEDATE) FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON c.Z_PK=m.ZCHATSESSION WHERE "
         "c.ZSESSIONTYPE=0 AND m.ZMESSAGEDATE>0 AND m.ZMESSAGEDATE<=" +
         std::to_string(apple_now) + " AND m.ZMESSAGETYPE<>6 AND " + filter + " GROUP BY 1,m.ZISFROMME";
}

std::string message_label(const std::string& service) {
  if (service == "SMS" || service == "RCS" || service == "iMessage") return service;
  return "iMessage/SMS";
}

bool number(const sqlite::Statement& row, int column) {
  auto type = row.column_type(column);
  return type == sqlite::ColumnType::Integer || type == sqlite::ColumnType::Float;
}

}  // namespace

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return true;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

std::optional<std::int64_t> unix_from_apple(double apple) {
  if (std::isnan(apple)) apple = 0;
  double whole = std::trunc(apple);
  constexpr double kBound = 9.2e18;
  if (whole > kBound || whole < -kBound) return std::nullopt;
  auto seconds = static_cast<std::int64_t>(whole);
  if (seconds > std::numeric_limits<std::int64_t>::max() - kAppleOffset) return std::nullopt;
  return seconds + kAppleOffset;
}

void record(TimesByLabel& map, const std::string& label, std::string peer, bool outbound, std::int64_t at,
            std::int64_t now) {
  if (at <= 0 || at > now) return;
  Times& times = map[label];
  std::optional<std::int64_t>& slot = outbound ? times.outbound : times.inbound;
  slot = slot ? std::max(*slot, at) : at;
  if (times.peers.size() < kMaxTimesPeers) times.peers.insert(std::move(peer));
}

std::expected<TimesByLabel, std::string> exact_times(const std::filesystem::path& database, std::string_view source,
                                                     const std::vector<std::string>& handles, std::int64_t now) {
  std::vector<std::string> kept;
  for (const std::string& handle : handles) {
    if (kept.size() >= kMaxExactHandles) break;
    if (handle.empty() || handle.size() > kMaxExactHandleBytes || has_control_char(handle)) continue;
    kept.push_back(source == "messages" ? recent_interactions::unicode_lower(handle) : handle);
  }
  if (kept.empty()) return TimesByLabel{};

  auto db = open(database.string());
  if (!db) return std::unexpected(std::move(db.error()));
  const std::int64_t apple_now = now - kAppleOffset;
  std::string sql;
  if (source == "messages") {
    sql = messages_statement(*db, apple_now, kept.size());
  } else if (source == "whatsapp") {
    sql = whatsapp_statement(*db, apple_now, kept.size());
  } else {
    return std::unexpected(std::string(kUnsupportedSourceText));
  }
  auto statement = db->prepare(sql);
  if (!statement || statement->parameter_count() != static_cast<int>(kept.size())) {
    return std::unexpected(std::string(kExactUnsupportedText));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (!statement->bind(static_cast<int>(i + 1), std::string_view(kept[i]))) {
      return std::unexpected(std::string(kExactUnsupportedText));
    }
  }

  const bool messages = source == "messages";
  const int direction = messages ? 2 : 1;
  const int date = messages ? 3 : 2;
  TimesByLabel map;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(std::string(kExactUnreadableText));
    if (*step == sqlite::Step::Done) break;
    auto& row = *statement;
    bool typed = row.column_type(0) == sqlite::ColumnType::Text &&
                 (!messages || row.column_type(1) == sqlite::ColumnType::Text) &&
                 row.column_type(direction) == sqlite::ColumnType::Integer && number(row, date);
    if (!typed) return std::unexpected(std::string(kExactUnreadableText));
    std::string label = messages ? message_label(row.column_text(1)) : "WhatsApp";
    auto at = unix_from_apple(row.column_double(date));
    if (!at) continue;
    record(map, label, row.column_text(0), row.column_int64(direction) == 1, *at, now);
  }
  return map;
}

}  // namespace ostrel::last_contact
