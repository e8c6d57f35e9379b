#include "desktop/sources/interaction_sync/source_database.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstdlib>
#include <limits>
#include <map>

#include <sqlite3.h>

#include "desktop/account/source_access.h"
#include "desktop/sources/interaction_sync/communication_keys.h"
#include "desktop/sources/recent_interactions/recent_state.h"

namespace ostrel::recent_interactions {
namespace {

using json::Json;

constexpr char kMessagesPath[] = "Library/Messages/chat.db";
constexpr char kWhatsAppPath[] = "Library/Group Containers/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite";
constexpr int kBusyTimeoutMs = 1000;
constexpr std::int64_t kStatementLimit = kMaxScannedRows + 1;
constexpr std::size_t kMaxOwnHandles = 50;

constexpr char kMessagesStatement[] =
    "SELECT h.id,h.id,CASE WHEN m.date>1000000000000 THEN m.date/1000000000.0 ELSE m.date END,m.is_from_me "
    "FROM message m JOIN chat_message_join cm ON cm.message_id=m.ROWID JOIN chat c ON c.ROWID=cm.chat_id "
    "JOIN chat_handle_join ch ON ch.chat_id=cm.chat_id JOIN handle h ON h.ROWID=ch.handle_id "
    "WHERE c.style=45 AND (SELECT COUNT(*) FROM chat_handle_join peers WHERE peers.chat_id=cm.chat_id)=1 "
    "AND m.date>0";
constexpr char kOwnCallerIds[] =
    "SELECT DISTINCT destination_caller_id FROM message WHERE destination_caller_id IS NOT NULL AND "
    "destination_caller_id<>'' AND ROWID>(SELECT MAX(ROWID)-50000 FROM message) LIMIT 50";
constexpr char kOwnLogins[] =
    "SELECT DISTINCT account_login FROM chat WHERE account_login IS NOT NULL AND account_login<>'' LIMIT 50";

struct PeerActivity {
  std::optional<std::int64_t> last_inbound;
  std::optional<std::int64_t> last_outbound;
  std::string name;
  std::int64_t last_at = 0;
  bool last_from_me = false;
  std::int64_t sent = 0;
  std::int64_t received = 0;
  // Local date to (first inbound, first outbound).
  std::map<std::string, std::pair<std::optional<std::int64_t>, std::optional<std::int64_t>>> days;
};

bool has(const std::vector<std::string>& columns, std::string_view name) {
  return std::find(columns.begin(), columns.end(), name) != columns.end();
}

// Seconds since 2001 to Unix seconds: truncated toward zero, saturating,
// a not-a-number giving 0.
std::int64_t unix_time(const sqlite::Statement& row, int column) {
  if (row.column_type(column) == sqlite::ColumnType::Integer) {
    std::int64_t out = 0;
    if (__builtin_add_overflow(row.column_int64(column), kAppleEpochOffset, &out)) {
      return row.column_int64(column) > 0 ? std::numeric_limits<std::int64_t>::max()
                                           : std::numeric_limits<std::int64_t>::min();
    }
    return out;
  }
  const double value = row.column_double(column) + static_cast<double>(kAppleEpochOffset);
  if (std::isnan(value)) return 0;
  if (value >= 9.223372036854775807e18) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9.223372036854775808e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

template <typename T>
void keep_max(std::optional<T>& slot, T value) {
  if (!slot || *slot < value) slot = value;
}
template <typename T>
void keep_min(std::optional<T>& slot, T value) {
  if (!slot || value < *slot) slot = value;
}

Json optional_time(const std::optional<std::int64_t>& time) { return time ? Json(*time) : Json(); }

Json row_object(const std::string& peer, const PeerActivity& activity) {
  Json row = Json::object();
  row["peer"] = peer;
  row["name"] = activity.name;
  row["lastAt"] = activity.last_at;
  row["lastFromMe"] = activity.last_from_me;
  row["sent"] = activity.sent;
  row["received"] = activity.received;
  if (activity.last_inbound) row["lastInboundAt"] = *activity.last_inbound;
  if (activity.last_outbound) row["lastOutboundAt"] = *activity.last_outbound;
  Json days = Json::array();
  for (auto it = activity.days.rbegin(); it != activity.days.rend() && days.size() < kMaxDays; ++it) {
    const auto& [first_in, first_out] = it->second;
    days.push_back(Json{{"day", it->first},
                        {"in", first_in.has_value()},
                        {"out", first_out.has_value()},
                        {"firstInAt", optional_time(first_in)},
                        {"firstOutAt", optional_time(first_out)}});
  }
  row["days"] = std::move(days);
  return row;
}

std::string strip_handle_prefix(std::string_view value) {
  for (std::string_view prefix : {"E:", "e:", "P:", "p:", "tel:", "mailto:"}) {
    if (value.starts_with(prefix)) return std::string(value.substr(prefix.size()));
  }
  return std::string(value);
}

void add_own_keys(sqlite::Database& db, const char* sql, std::set<std::string>& keys) {
  auto statement = db.prepare(sql);
  if (!statement) return;
  for (std::size_t used = 0; used < kMaxOwnHandles;) {
    auto step = statement->step();
    if (!step || *step == sqlite::Step::Done) return;
    if (statement->column_type(0) != sqlite::ColumnType::Text) continue;
    ++used;
    auto key = communication_key(strip_handle_prefix(trim_white(statement->column_text(0))));
    if (key) keys.insert(std::move(*key));
  }
}

std::expected<std::string, std::string> statement_text(sqlite::Database& db, std::string_view source) {
  if (source == "messages") {
    auto message = columns(db, "message");
    if (!message) return std::unexpected(message.error());
    if (!has(*message, "date") || !has(*message, "is_from_me")) return std::unexpected(kUnsupportedMessagesText);
    std::string sql = kMessagesStatement;
    if (has(*message, "associated_message_type")) sql += " AND COALESCE(m.associated_message_type,0)=0";
    if (has(*message, "item_type")) sql += " AND COALESCE(m.item_type,0)=0";
    return sql + " ORDER BY m.date DESC LIMIT " + std::to_string(kStatementLimit);
  }
  if (source == "whatsapp") {
    auto session = columns(db, "ZWACHATSESSION");
    if (!session) return std::unexpected(session.error());
    if (!has(*session, "ZCONTACTJID") || !has(*session, "ZPARTNERNAME") || !has(*session, "ZSESSIONTYPE")) {
      return std::unexpected(kUnsupportedWhatsAppText);
    }
    const std::string partner = has(*session, "ZCONTACTIDENTIFIER")
                                    ? "COALESCE(NULLIF(c.ZCONTACTIDENTIFIER,''),c.ZCONTACTJID)"
                                    : "c.ZCONTACTJID";
    return "SELECT " + partner +
           ",COALESCE(c.ZPARTNERNAME,c.ZCONTACTJID),m.ZMESSAGEDATE,m.ZISFROMME FROM ZWAMESSAGE m JOIN "
           "ZWACHATSESSION c ON c.Z_PK=m.ZCHATSESSION WHERE c.ZSESSIONTYPE=0 AND m.ZMESSAGEDATE>0 AND "
           "m.ZMESSAGETYPE<>6 ORDER BY m.ZMESSAGEDATE DESC LIMIT " +
           std::to_string(kStatementLimit);
  }
  return std::unexpected(kUnsupportedSourceText);
}

}  // namespace

std::expected<std::filesystem::path, std::string> source_database(std::string_view source) {
  if (source != "messages" && source != "whatsapp") return std::unexpected(kUnsupportedSourceText);
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::unexpected(kHomeUnavailableText);
  return source_database_in(source, home);
}

std::expected<std::filesystem::path, std::string> source_database_in(std::string_view source,
                                                                    const std::filesystem::path& home) {
  if (source == "messages") return home / kMessagesPath;
  if (source == "whatsapp") return home / kWhatsAppPath;
  return std::unexpected(kUnsupportedSourceText);
}

std::optional<std::string> local_day(std::int64_t seconds) {
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%d", &local) == 0) return std::nullopt;
  return std::string(text);
}

const char* coverage_text(std::string_view source) {
  if (source == "messages") return kMessagesCoverage;
  if (source == "whatsapp") return kWhatsAppCoverage;
  return kOtherCoverage;
}

const char* database_unavailable_text(std::string_view source) {
  if (source == "messages") return kMessagesUnavailableText;
  if (source == "whatsapp") return kWhatsAppUnavailableText;
  return kOtherUnavailableText;
}

ReadResult guarded_read(source_access::SourceAccess& access, const std::filesystem::path& path,
                        std::string_view source, std::int64_t now) {
  if (!access.readable(source)) return std::unexpected(kAccessOffText);
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(database_unavailable_text(source));
  auto db = sqlite::Database::open(path.string(), sqlite::OpenMode::ReadOnly);
  if (!db) return std::unexpected(kCannotOpenText);
  if (sqlite3_busy_timeout(db->handle(), kBusyTimeoutMs) != SQLITE_OK) return std::unexpected(kBusyText);
  if (!db->exec("PRAGMA query_only=ON;")) return std::unexpected(kReadOnlyText);
  auto sql = statement_text(*db, source);
  if (!sql) return std::unexpected(sql.error());
  auto statement = db->prepare(*sql);
  if (!statement) return std::unexpected(kUnsupportedVersionText);
  const std::set<std::string> own = source == "messages" ? own_message_handles(*db) : std::set<std::string>{};
  // The days are the Mac's local ones; a changed TZ is taken up here.
  ::tzset();
  return read_in_zone(*statement, source, now, own, local_day);
}

ReadResult read_in_zone(sqlite::Statement& statement, std::string_view source, std::int64_t now,
                        const std::set<std::string>& own_keys, const DayOf& day_of) {
  using sqlite::ColumnType;
  std::map<std::string, PeerActivity> peers;
  std::int64_t counted = 0;
  bool cut_off = false;
  for (;;) {
    auto step = statement.step();
    if (!step) return std::unexpected(kMetadataUnreadableText);
    if (*step == sqlite::Step::Done) break;
    if (counted == kMaxScannedRows) {
      cut_off = true;
      break;
    }
    ++counted;
    const ColumnType handle_type = statement.column_type(0), name_type = statement.column_type(1),
                     time_type = statement.column_type(2), flag_type = statement.column_type(3);
    // A row without a handle, a name or a flag says nothing about anyone.
    if (handle_type == ColumnType::Null || name_type == ColumnType::Null || flag_type == ColumnType::Null) continue;
    if (handle_type != ColumnType::Text || name_type != ColumnType::Text || flag_type != ColumnType::Integer ||
        (time_type != ColumnType::Integer && time_type != ColumnType::Float)) {
      return std::unexpected(kMetadataUnreadableText);
    }
    const std::string handle = statement.column_text(0);
    if (!own_keys.empty()) {
      if (auto key = communication_key(handle); key && own_keys.contains(*key)) continue;
    }
    const std::int64_t time = unix_time(statement, 2);
    const std::int64_t flag = statement.column_int64(3);
    if (time < now - kWindowSeconds || time > now || handle.size() > kMaxPeerBytes || (flag != 0 && flag != 1)) {
      continue;
    }
    auto day = day_of(time);
    if (!day) continue;
    auto [it, created] = peers.try_emplace(handle);
    PeerActivity& peer = it->second;
    if (created) peer.name = first_chars(statement.column_text(1), kMaxNameChars);
    if (created || time > peer.last_at) peer.last_from_me = flag == 1;
    peer.last_at = std::max(peer.last_at, time);
    auto& [first_in, first_out] = peer.days[*day];
    if (flag == 1) {
      ++peer.sent;
      keep_max(peer.last_outbound, time);
      keep_min(first_out, time);
    } else {
      ++peer.received;
      keep_max(peer.last_inbound, time);
      keep_min(first_in, time);
    }
  }

  std::vector<Json> rows;
  rows.reserve(peers.size());
  for (const auto& [handle, activity] : peers) rows.push_back(row_object(handle, activity));
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["lastAt"].get<std::int64_t>() > b["lastAt"].get<std::int64_t>();
  });
  const bool partial = cut_off || rows.size() > kMaxPeers;
  if (rows.size() > kMaxPeers) rows.resize(kMaxPeers);

  Json document = Json::object();
  document["schemaVersion"] = kSchemaVersion;
  document["source"] = std::string(source);
  document["checkedAt"] = now;
  document["windowDays"] = kWindowDays;
  document["partial"] = partial;
  document["rows"] = std::move(rows);
  document["coverage"] = coverage_text(source);
  return document;
}

std::expected<std::vector<std::string>, std::string> columns(sqlite::Database& db, std::string_view table) {
  auto info = db.prepare("PRAGMA table_info(" + std::string(table) + ")");
  if (!info) return std::unexpected(kUnsupportedDatabaseText);
  std::vector<std::string> names;
  for (;;) {
    auto step = info->step();
    if (!step) return std::unexpected(kUnsupportedDatabaseText);
    if (*step == sqlite::Step::Done) return names;
    if (info->column_type(1) != sqlite::ColumnType::Text) return std::unexpected(kUnsupportedDatabaseText);
    names.push_back(info->column_text(1));
  }
}

std::set<std::string> own_message_handles(sqlite::Database& db) {
  std::set<std::string> keys;
  if (auto message = columns(db, "message"); message && has(*message, "destination_caller_id")) {
    add_own_keys(db, kOwnCallerIds, keys);
  }
  if (auto chat = columns(db, "chat"); chat && has(*chat, "account_login")) add_own_keys(db, kOwnLogins, keys);
  return keys;
}

std::expected<Lane, std::string> source_lane(const app::AppHandle& app, std::string_view owner,
                                             std::string_view source) {
  static constexpr std::string_view kLaneSources[] = {"messages", "whatsapp", "telegram", "signal", "instagram"};
  if (std::find(std::begin(kLaneSources), std::end(kLaneSources), source) == std::end(kLaneSources)) {
    return std::unexpected(kUnsupportedSourceText);
  }
  RecentState& state = app.state<RecentState>();
  std::lock_guard lock(state.lanes_lock);
  std::erase_if(state.lanes, [](const auto& entry) { return entry.second.expired(); });
  auto key = std::make_pair(std::string(owner), std::string(source));
  if (auto it = state.lanes.find(key); it != state.lanes.end()) {
    if (auto lane = it->second.lock()) return lane;
  }
  auto lane = std::make_shared<app::AsyncLock>();
  state.lanes[std::move(key)] = lane;
  return lane;
}

}  // namespace ostrel::recent_interactions
