#include <algorithm>
#include <map>
#include <set>

#include "desktop/sources/messages/imessage_view.h"
#include "desktop/sources/messages/row_values.h"

namespace ostrel::imessage_view {

namespace {

using namespace local_messages;

constexpr std::size_t kMaxChats = 200;
constexpr int kRowLimit = 601;
constexpr std::size_t kPartialRows = 600;
constexpr int kPreviewPrefixChars = 640;
constexpr std::size_t kPreviewChars = 160;
constexpr std::int64_t kMaxUnread = 9999;

struct ChatRow {
  std::string peer;
  std::int64_t date = 0;
  std::optional<std::string> text;
  std::optional<Bytes> body;
  std::optional<std::int64_t> from_me;
  std::optional<std::string> service;
  std::optional<std::int64_t> has_attachments;
  std::optional<std::string> attachment;
  std::int64_t unread = 0;
};

std::optional<ChatRow> read_row(const sqlite::Statement& s) {
  ChatRow r;
  auto peer = text_at(s, 0);
  auto date = int_at(s, 1);
  auto text = opt_text_at(s, 2);
  auto body = opt_blob_at(s, 3);
  auto from_me = opt_int_at(s, 4);
  auto service = opt_text_at(s, 5);
  auto flag = opt_int_at(s, 6);
  auto attachment = opt_text_at(s, 7);
  auto unread = int_at(s, 8);
  if (!peer || !date || !text || !body || !from_me || !service || !flag || !attachment || !unread) return std::nullopt;
  r.peer = std::move(*peer);
  r.date = *date;
  r.text = std::move(*text);
  r.body = std::move(*body);
  r.from_me = *from_me;
  r.service = std::move(*service);
  r.has_attachments = *flag;
  r.attachment = std::move(*attachment);
  r.unread = *unread;
  return r;
}

}  // namespace

// The shown rows are chosen first, each chat by its newest visible message
// (ties by the later message), and only those rows count their unread
// messages and look for an attachment.
std::string chat_list_sql(const Schema& schema) {
  const std::string v = Schema::visible(schema.message);
  std::string attachment = "NULL";
  if (schema.attachments_usable) {
    std::string mime = has(schema.attachment, "mime_type") ? "COALESCE(a.mime_type,'')" : "''";
    attachment = "(SELECT " + mime +
                 "||'|'||COALESCE(a.filename,'') FROM message_attachment_join j JOIN attachment a ON "
                 "a.ROWID=j.attachment_id WHERE j.message_id=m.ROWID" +
                 Schema::attachment_filter(schema.attachment) + " ORDER BY a.ROWID LIMIT 1)";
  }
  std::string unread = "0";
  if (has(schema.message, "is_read")) {
    unread =
        "(SELECT COUNT(*) FROM chat_message_join u JOIN message m ON m.ROWID=u.message_id WHERE u.chat_id=s.chat AND "
        "m.is_from_me=0 AND COALESCE(m.is_read,1)=0" +
        v + ")";
  }
  std::string flag = has(schema.message, "cache_has_attachments") ? "m.cache_has_attachments" : "0";
  const std::string newest = schema.join_dated ? "cm.message_date DESC,cm.message_id DESC" : "m.date DESC,m.ROWID DESC";
  const std::string shown = "SELECT d.chat,d.peer,m.ROWID AS last_id," + std::string(kDateSeconds) +
                            " AS last_date FROM (" + kDirectChatQuery +
                            ") d JOIN message m ON m.ROWID=(SELECT m.ROWID FROM chat_message_join cm JOIN message m ON "
                            "m.ROWID=cm.message_id WHERE cm.chat_id=d.chat" +
                            v + " ORDER BY " + newest + " LIMIT 1) ORDER BY last_date DESC,last_id DESC LIMIT " +
                            std::to_string(kRowLimit);
  return "SELECT s.peer,s.last_date,substr(m.text,1," + std::to_string(kPreviewPrefixChars) + ")," +
         Schema::opt(schema.message, "attributedBody", "NULL") + ",m.is_from_me," +
         Schema::opt(schema.message, "service", "NULL") + "," + flag + "," + attachment + "," + unread + " FROM (" +
         shown + ") s JOIN message m ON m.ROWID=s.last_id ORDER BY s.last_date DESC,s.last_id DESC";
}

namespace {

std::int64_t clamp_unread(std::int64_t n) { return std::clamp<std::int64_t>(n, 0, kMaxUnread); }

Json preview_of(const ChatRow& row) {
  if (auto text = text_of(row.text, row.body)) {
    if (auto line = one_line(*text, kPreviewChars)) return *line;
  }
  std::string mime, file;
  if (row.attachment) {
    auto bar = row.attachment->find('|');
    mime = row.attachment->substr(0, bar);
    if (bar != std::string::npos) file = row.attachment->substr(bar + 1);
  }
  bool attached = (row.has_attachments && *row.has_attachments != 0) || !file.empty();
  if (!attached) return nullptr;
  std::string kind = attachment_kind(mime, file);
  if (kind == "image") return "Photo";
  if (kind == "video") return "Video";
  if (kind == "audio") return "Audio message";
  return "Attachment";
}

}  // namespace

ReadResult<Json> chats(const Store& store) {
  auto db = open(store.database);
  if (!db) return std::unexpected(db.error());
  auto schema = imessage_view::schema(*db);
  if (!schema) return std::unexpected(schema.error());

  auto stmt = db->prepare(chat_list_sql(*schema));
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  if (stmt->parameter_count() != 0) return std::unexpected(std::string(kConversationsUnavailableText));
  std::vector<ChatRow> rows;
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kConversationsUnavailableText));
    if (*step == sqlite::Step::Done) break;
    auto row = read_row(*stmt);
    if (!row) return std::unexpected(std::string(kConversationsUnavailableText));
    rows.push_back(std::move(*row));
  }

  Json list = Json::array();
  std::map<std::string, std::size_t> index;
  std::map<std::string, std::set<std::string>> services;
  for (const auto& row : rows) {
    if (!valid_peer(row.peer)) continue;
    std::string label = service(row.service);
    services[row.peer].insert(label);
    if (auto it = index.find(row.peer); it != index.end()) {
      Json& chat = list[it->second];
      chat["unread"] = std::min<std::int64_t>(chat["unread"].get<std::int64_t>() + clamp_unread(row.unread), kMaxUnread);
      continue;
    }
    if (list.size() >= kMaxChats) continue;
    index.emplace(row.peer, list.size());
    list.push_back({{"peer", row.peer},
                    {"last", unix_seconds(row.date)},
                    {"preview", preview_of(row)},
                    {"lastFromMe", row.from_me == 1},
                    {"service", label},
                    {"unread", clamp_unread(row.unread)}});
  }
  for (auto& chat : list) {
    const auto& labels = services[chat["peer"].get<std::string>()];
    chat["services"] = std::vector<std::string>(labels.begin(), labels.end());
  }
  bool partial = rows.size() > kPartialRows || list.size() >= kMaxChats;
  return Json{{"chats", std::move(list)}, {"partial", partial}, {"coverage", kChatsCoverage}};
}

void add_chat_names(Json& list, const NameMap& contacts, const NameMap& shared,
                    const std::function<std::optional<std::string>(std::string_view)>& communication_key) {
  if (!list.is_object()) return;
  auto it = list.find("chats");
  if (it == list.end() || !it->is_array()) return;
  for (auto& chat : *it) {
    if (!chat.is_object() || !chat.contains("peer") || !chat["peer"].is_string()) continue;
    auto key = communication_key(chat["peer"].get<std::string>());
    if (!key) continue;
    if (auto c = contacts.find(*key); c != contacts.end()) chat["contactName"] = c->second;
    if (auto s = shared.find(*key); s != shared.end()) chat["sharedName"] = s->second;
  }
}

}  // namespace ostrel::imessage_view
