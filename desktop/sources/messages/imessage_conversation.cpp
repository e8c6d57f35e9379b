#include <algorithm>
#include <unordered_set>

#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::imessage_view {

namespace {

using namespace local_messages;

constexpr std::size_t kShown = 200;
constexpr int kRowLimit = 201;
constexpr int kReactionLimit = 5000;
constexpr std::size_t kMaxTargetBytes = 200;
constexpr std::size_t kMaxEmojiChars = 8;
constexpr std::int64_t kReactionAdd = 2000;
constexpr std::int64_t kReactionAddEnd = 2099;
constexpr const char* kKinds[] = {"love", "like", "dislike", "laugh", "emphasize", "question", "emoji"};

struct MessageRow {
  std::int64_t rowid = 0;
  std::optional<std::string> guid;
  std::optional<std::string> text;
  std::optional<Bytes> body;
  std::optional<std::int64_t> from_me;
  // None when the copy lost the message's time: it is listed without one.
  std::optional<std::int64_t> date;
  std::optional<std::string> service;
  std::optional<std::int64_t> date_read;
  std::optional<std::int64_t> date_delivered;
  std::optional<std::int64_t> date_edited;
};

std::optional<MessageRow> read_message(const sqlite::Statement& s) {
  auto rowid = int_at(s, 0);
  auto guid = opt_text_at(s, 1);
  auto text = opt_text_at(s, 2);
  auto body = opt_blob_at(s, 3);
  auto from_me = opt_int_at(s, 4);
  auto date = opt_int_at(s, 5);
  auto service = opt_text_at(s, 6);
  auto read = opt_int_at(s, 7);
  auto delivered = opt_int_at(s, 8);
  auto edited = opt_int_at(s, 9);
  if (!rowid || !guid || !text || !body || !from_me || !date || !service || !read || !delivered || !edited) {
    return std::nullopt;
  }
  return MessageRow{*rowid, std::move(*guid), std::move(*text), std::move(*body), *from_me, *date,
                    std::move(*service), *read, *delivered, *edited};
}

std::string placeholders(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) out += (i == 1 ? "?" : ",?") + std::to_string(i);
  return out;
}

bool bind_chats(sqlite::Statement& stmt, const std::vector<std::int64_t>& chats) {
  for (std::size_t i = 0; i < chats.size(); ++i) {
    if (!stmt.bind(static_cast<int>(i + 1), chats[i])) return false;
  }
  return true;
}

std::optional<const char*> kind_of(std::int64_t type) {
  std::int64_t remainder = type % 1000;
  if (remainder < 0 || remainder >= static_cast<std::int64_t>(std::size(kKinds))) return std::nullopt;
  return kKinds[remainder];
}

std::unordered_map<std::string, Json> read_reactions(sqlite::Database& db, const Schema& schema,
                                                     const std::vector<std::int64_t>& chats,
                                                     const std::unordered_set<std::string>& guids) {
  if (!has(schema.message, "associated_message_type") || !has(schema.message, "associated_message_guid") ||
      guids.empty()) {
    return {};
  }
  auto stmt = db.prepare("SELECT m.ROWID,m.associated_message_guid,m.associated_message_type,m.is_from_me," +
                         Schema::opt(schema.message, "associated_message_emoji", "NULL") +
                         " FROM chat_message_join cm JOIN message m ON m.ROWID=cm.message_id WHERE cm.chat_id IN (" +
                         placeholders(chats.size()) +
                         ") AND m.associated_message_type BETWEEN 2000 AND 3999 AND m.associated_message_guid IS NOT "
                         "NULL ORDER BY m.date,m.ROWID LIMIT " +
                         std::to_string(kReactionLimit));
  if (!stmt || !bind_chats(*stmt, chats)) return {};
  std::vector<ReactionRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step || *step == sqlite::Step::Done) break;
    auto guid = opt_text_at(*stmt, 1);
    auto type = int_at(*stmt, 2);
    auto from_me = opt_int_at(*stmt, 3);
    auto emoji = opt_text_at(*stmt, 4);
    if (!guid || !type || !from_me || !emoji || !*guid) continue;
    auto target = target_guid(**guid);
    if (!target || !guids.contains(*target)) continue;
    rows.push_back(ReactionRow{std::move(*target), *type, *from_me == 1, std::move(*emoji)});
  }
  return tapbacks(rows);
}

}  // namespace

std::string conversation_sql(const Schema& schema, std::size_t chats) {
  const auto& m = schema.message;
  return "SELECT m.ROWID," + Schema::opt(m, "guid", "NULL") + ",substr(m.text,1," + std::to_string(kMaxTextChars) +
         ")," + Schema::opt(m, "attributedBody", "NULL") + ",m.is_from_me," + kDateSeconds + "," +
         Schema::opt(m, "service", "NULL") + "," + Schema::opt(m, "date_read", "0") + "," +
         Schema::opt(m, "date_delivered", "0") + "," + Schema::opt(m, "date_edited", "0") +
         " FROM chat_message_join cm JOIN message m ON m.ROWID=cm.message_id WHERE cm.chat_id IN (" +
         placeholders(chats) + ")" + Schema::visible(m) + " ORDER BY m.date DESC,m.ROWID DESC LIMIT " +
         std::to_string(kRowLimit);
}

std::optional<std::string> target_guid(std::string_view value) {
  if (auto slash = value.rfind('/'); slash != std::string_view::npos) value = value.substr(slash + 1);
  if (value.size() > 2 && value.starts_with("bp:")) value = value.substr(3);
  if (value.empty() || value.size() > kMaxTargetBytes || !valid_utf8(value) || has_control(value)) return std::nullopt;
  return std::string(value);
}

std::unordered_map<std::string, Json> tapbacks(const std::vector<ReactionRow>& rows) {
  struct Entry {
    std::string target;
    std::string kind;
    bool from_me;
    std::optional<std::string> emoji;
  };
  std::vector<Entry> list;
  for (const auto& row : rows) {
    auto kind = kind_of(row.type);
    if (!kind) continue;
    std::erase_if(list, [&](const Entry& e) { return e.target == row.target && e.from_me == row.from_me; });
    if (row.type < kReactionAdd || row.type > kReactionAddEnd) continue;
    std::optional<std::string> emoji;
    if (std::string_view(*kind) == "emoji") {
      if (!row.emoji || char_count(*row.emoji) > kMaxEmojiChars) continue;
      emoji = one_line(*row.emoji, kMaxEmojiChars);
      if (!emoji) continue;
    }
    list.push_back(Entry{row.target, *kind, row.from_me, std::move(emoji)});
  }
  std::unordered_map<std::string, Json> out;
  for (auto& e : list) {
    auto [it, added] = out.try_emplace(e.target, Json::array());
    it->second.push_back({{"kind", e.kind}, {"fromMe", e.from_me}, {"emoji", e.emoji ? Json(*e.emoji) : Json()}});
  }
  return out;
}

ReadResult<Json> conversation(const Store& store, std::string_view peer) {
  auto db = open(store.database);
  if (!db) return std::unexpected(db.error());
  auto schema = imessage_view::schema(*db);
  if (!schema) return std::unexpected(schema.error());
  auto chats = direct_chats(*db, peer);
  if (!chats) return std::unexpected(chats.error());

  auto stmt = db->prepare(conversation_sql(*schema, chats->size()));
  if (!stmt) return std::unexpected(std::string(kConversationViewUnsupportedText));
  if (!bind_chats(*stmt, *chats)) return std::unexpected(std::string(kConversationUnavailableText));

  std::vector<MessageRow> rows;
  std::unordered_set<std::int64_t> seen;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kConversationUnavailableText));
    if (*step == sqlite::Step::Done) break;
    auto row = read_message(*stmt);
    if (!row) return std::unexpected(std::string(kConversationUnavailableText));
    if (seen.insert(row->rowid).second) rows.push_back(std::move(*row));
  }
  bool more = rows.size() > kShown;
  if (more) rows.resize(kShown);
  std::reverse(rows.begin(), rows.end());

  std::vector<std::int64_t> ids;
  std::unordered_set<std::string> guids;
  for (const auto& r : rows) {
    ids.push_back(r.rowid);
    if (r.guid) guids.insert(*r.guid);
  }
  AttachmentMap attachments = attachments_for(*db, *schema, ids);
  auto reactions = read_reactions(*db, *schema, *chats, guids);

  std::optional<std::size_t> latest_own;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].from_me == 1) latest_own = i;
  }

  Json messages = Json::array();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (r.from_me != 0 && r.from_me != 1) continue;
    auto text = text_of(r.text, r.body);
    Json entries = Json::array();
    if (auto it = attachments.find(r.rowid); it != attachments.end()) {
      for (const auto& a : it->second) entries.push_back(attachment_entry(a, store));
      attachments.erase(it);
    }
    if (!text && entries.empty()) continue;
    Json status = nullptr;
    if (latest_own == i && r.from_me == 1) {
      status = r.date_read.value_or(0) > 0 ? "read" : r.date_delivered.value_or(0) > 0 ? "delivered" : "sent";
    }
    Json taps = Json::array();
    if (r.guid && !reactions.empty()) {
      if (auto it = reactions.find(*r.guid); it != reactions.end()) taps = it->second;
    }
    messages.push_back({{"id", std::to_string(r.rowid)},
                        {"sent", r.from_me == 1},
                        {"at", r.date ? Json(unix_seconds(*r.date)) : Json()},
                        {"service", service(r.service)},
                        {"text", text ? Json(*text) : Json()},
                        {"attachments", std::move(entries)},
                        {"tapbacks", std::move(taps)},
                        {"edited", r.date_edited.value_or(0) > 0},
                        {"status", status}});
  }
  std::string last_service = messages.empty() ? "iMessage" : messages.back()["service"].get<std::string>();
  return Json{{"peer", std::string(peer)},
              {"service", last_service},
              {"messages", std::move(messages)},
              {"more", more},
              {"coverage", kConversationCoverage}};
}

}  // namespace ostrel::imessage_view
