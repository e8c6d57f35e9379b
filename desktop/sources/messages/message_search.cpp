#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/messages/whatsapp_view.h"

namespace ostrel::whatsapp_view {

namespace {

using namespace local_messages;

constexpr std::size_t kMinQueryChars = 2;
constexpr std::size_t kMaxQueryChars = 100;
constexpr std::size_t kHitCap = 50;
constexpr int kRowLimit = 101;
constexpr std::size_t kPartialRows = 51;
constexpr int kWindow = 100'000;
constexpr int kTextPrefixChars = 2000;
constexpr std::size_t kTextChars = 2000;
constexpr std::size_t kBefore = 40;
constexpr std::size_t kAfter = 100;
constexpr char kEllipsis[] = "\xE2\x80\xA6";

bool usable_peer(const std::string& s) {
  return !s.empty() && s.size() <= kMaxJidBytes && valid_utf8(s) && !has_control(s);
}

}  // namespace

std::optional<std::string> search_query(std::string_view query) {
  auto decoded = decode_utf8(query);
  if (!decoded) return std::nullopt;
  std::u32string trimmed = trim(std::u32string_view(*decoded));
  if (trimmed.size() < kMinQueryChars || trimmed.size() > kMaxQueryChars) return std::nullopt;
  for (char32_t c : trimmed) {
    if (is_control(c)) return std::nullopt;
  }
  return encode_utf8(trimmed);
}

std::string like_pattern(std::string_view query) {
  std::string out = "%";
  for (char c : query) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out + "%";
}

std::string snippet(std::string_view text, std::string_view query) {
  auto decoded = decode_utf8(text);
  auto wanted = decode_utf8(query);
  if (!decoded || !wanted) return std::string(text);
  std::u32string normal = single_spaced(*decoded);
  const std::size_t n = normal.size();
  std::u32string lowered = lower(normal);
  std::u32string needle = lower(*wanted);
  const std::size_t q = needle.size();
  std::size_t p = 0;
  if (lowered.size() == n && q >= 1 && q <= n) {
    auto found = lowered.find(needle);
    if (found != std::u32string::npos) p = found;
  }
  std::size_t start = p > kBefore ? p - kBefore : 0;
  std::size_t end = std::min(n, p + q + kAfter);
  std::string out;
  if (p > kBefore) out += kEllipsis;
  out += encode_utf8(std::u32string_view(normal).substr(start, end - start));
  if (p + q + kAfter < n) out += kEllipsis;
  return out;
}

ReadResult<Json> search(const Store& store, std::string_view query) {
  auto trimmed = search_query(query);
  if (!trimmed) return std::unexpected(std::string(kSearchLengthText));
  auto db = open(store.chat_db);
  if (!db) return std::unexpected(db.error());
  auto columns = session_columns(*db);
  if (!columns) return std::unexpected(columns.error());

  auto stmt = db->prepare("SELECT m.Z_PK,c.ZCONTACTJID," + identifier(columns->session) + ",substr(m.ZTEXT,1," +
                          std::to_string(kTextPrefixChars) +
                          "),m.ZISFROMME,m.ZMESSAGEDATE FROM ZWAMESSAGE m JOIN ZWACHATSESSION c ON "
                          "c.Z_PK=m.ZCHATSESSION WHERE c.ZSESSIONTYPE=0" +
                          visibility_filter(columns->session) +
                          " AND m.ZMESSAGETYPE IN (0,7) AND m.Z_PK>(SELECT COALESCE(MAX(Z_PK),0) FROM ZWAMESSAGE)-" +
                          std::to_string(kWindow) + " AND m.ZTEXT LIKE ?1 ESCAPE '\\' ORDER BY m.ZMESSAGEDATE DESC LIMIT " +
                          std::to_string(kRowLimit));
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  if (stmt->parameter_count() != 1 || !stmt->bind(1, std::string_view(like_pattern(*trimmed)))) {
    return std::unexpected(std::string(kSearchUnavailableText));
  }
  struct Row {
    std::int64_t key;
    std::optional<std::string> jid, ident, text;
    std::optional<std::int64_t> from_me;
    std::optional<double> date;
  };
  std::vector<Row> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kSearchUnavailableText));
    if (*step == sqlite::Step::Done) break;
    auto key = int_at(*stmt, 0);
    auto jid = opt_text_at(*stmt, 1);
    auto ident = opt_text_at(*stmt, 2);
    auto text = opt_text_at(*stmt, 3);
    auto from_me = opt_int_at(*stmt, 4);
    auto date = opt_real_at(*stmt, 5);
    if (!key || !jid || !ident || !text || !from_me || !date) return std::unexpected(std::string(kSearchUnavailableText));
    rows.push_back(Row{*key, std::move(*jid), std::move(*ident), std::move(*text), *from_me, *date});
  }
  Json hits = Json::array();
  for (const auto& row : rows) {
    if (hits.size() >= kHitCap) break;
    if (row.from_me != 0 && row.from_me != 1) continue;
    if (!row.jid || !direct_jid(*row.jid) || !row.text) continue;
    auto cleaned = clean(*row.text, kTextChars);
    if (!cleaned) continue;
    hits.push_back({{"id", std::to_string(row.key)},
                    {"peer", row.ident && usable_peer(*row.ident) ? *row.ident : *row.jid},
                    {"sent", row.from_me == 1},
                    {"at", row.date ? Json(unix_time(*row.date)) : Json()},
                    {"snippet", snippet(*cleaned, *trimmed)}});
  }
  return Json{{"hits", std::move(hits)}, {"partial", rows.size() >= kPartialRows}, {"coverage", kSearchCoverage}};
}

}  // namespace ostrel::whatsapp_view

namespace ostrel::imessage_view {

namespace {

using namespace local_messages;

constexpr std::size_t kHitCap = 50;
constexpr int kWindow = 60'000;
constexpr int kRowLimit = 4000;
constexpr int kTextPrefixChars = 2000;

}  // namespace

std::string search_sql(const Schema& schema) {
  bool body = has(schema.message, "attributedBody");
  return "SELECT m.ROWID,d.peer,substr(m.text,1," + std::to_string(kTextPrefixChars) + ")," +
         (body ? "m.attributedBody" : "NULL") + ",m.is_from_me," + kDateSeconds + " FROM (" + kDirectChatQuery +
         ") d JOIN chat_message_join cm ON cm.chat_id=d.chat JOIN message m ON m.ROWID=cm.message_id WHERE "
         "m.ROWID>(SELECT COALESCE(MAX(ROWID),0) FROM message)-" +
         std::to_string(kWindow) + Schema::visible(schema.message) + " AND (m.text LIKE ?1 ESCAPE '\\'" +
         (body ? " OR ((m.text IS NULL OR m.text='') AND m.attributedBody IS NOT NULL)" : "") +
         ") ORDER BY m.date DESC LIMIT " + std::to_string(kRowLimit);
}

ReadResult<Json> search(const Store& store, std::string_view query) {
  auto trimmed = whatsapp_view::search_query(query);
  if (!trimmed) return std::unexpected(std::string(kSearchLengthText));
  auto db = open(store.database);
  if (!db) return std::unexpected(db.error());
  auto schema = imessage_view::schema(*db);
  if (!schema) return std::unexpected(schema.error());

  auto stmt = db->prepare(search_sql(*schema));
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  if (!stmt->bind(1, std::string_view(whatsapp_view::like_pattern(*trimmed)))) {
    return std::unexpected(std::string(kSearchUnavailableText));
  }
  const std::u32string needle = lower(*decode_utf8(*trimmed));
  Json hits = Json::array();
  bool partial = false;
  std::size_t read = 0;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kSearchUnavailableText));
    if (*step == sqlite::Step::Done) break;
    ++read;
    auto rowid = int_at(*stmt, 0);
    auto peer = text_at(*stmt, 1);
    auto text = opt_text_at(*stmt, 2);
    auto blob = opt_blob_at(*stmt, 3);
    auto from_me = opt_int_at(*stmt, 4);
    auto date = opt_int_at(*stmt, 5);
    if (!rowid || !peer || !text || !blob || !from_me || !date) {
      return std::unexpected(std::string(kSearchUnavailableText));
    }
    if (!valid_peer(*peer) || (*from_me != 0 && *from_me != 1)) continue;
    auto message = text_of(*text, *blob);
    if (!message) continue;
    if (lower(*decode_utf8(*message)).find(needle) == std::u32string::npos) continue;
    if (hits.size() >= kHitCap) {
      partial = true;
      break;
    }
    hits.push_back({{"id", std::to_string(*rowid)},
                    {"peer", *peer},
                    {"sent", *from_me == 1},
                    {"at", *date ? Json(unix_seconds(**date)) : Json()},
                    {"snippet", whatsapp_view::snippet(*message, *trimmed)}});
  }
  if (read >= static_cast<std::size_t>(kRowLimit)) partial = true;
  return Json{{"hits", std::move(hits)}, {"partial", partial}, {"coverage", kSearchCoverage}};
}

}  // namespace ostrel::imessage_view
