#include "desktop/replies/message_actions/thread_reads.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "desktop/account/message_access.h"
#include "desktop/account/owner_guard.h"
#include "desktop/local_store/store_bridge.h"
#include "desktop/replies/message_actions/source_routes.h"
#include "desktop/sources/messages/message_archive_read.h"
#include "desktop/sources/messages/attributed_body.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/source_database.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::message_actions {

namespace asio = boost::asio;
using local_messages::ColumnType;

namespace {

constexpr char kMessagesPath[] = "Library/Messages/chat.db";
constexpr char kWhatsAppPath[] = "Library/Group Containers/group.net.whatsapp.WhatsApp.shared/ChatStorage.sqlite";
constexpr char kUnsupportedSchemaText[] = "This source database version does not support message text viewing";
constexpr char kRowUnreadableText[] = "Message text unavailable";

constexpr char kMessagesHead[] =
    "SELECT CAST(m.ROWID AS TEXT),substr(m.text,1,8000),m.is_from_me,CASE WHEN m.date>1000000000000 THEN "
    "m.date/1000000000.0 ELSE m.date END+978307200,";
constexpr char kMessagesTail[] =
    " FROM message m JOIN chat_message_join cm ON cm.message_id=m.ROWID JOIN chat c ON c.ROWID=cm.chat_id JOIN "
    "chat_handle_join ch ON ch.chat_id=c.ROWID JOIN handle h ON h.ROWID=ch.handle_id WHERE c.style=45 AND (SELECT "
    "COUNT(*) FROM chat_handle_join x WHERE x.chat_id=c.ROWID)=1 AND h.id=?1 AND "
    "COALESCE(m.associated_message_type,0)=0 ORDER BY m.date DESC LIMIT 100";
constexpr char kRichTextFallback[] = "CASE WHEN m.text IS NULL OR m.text='' THEN substr(m.attributedBody,1,65536) END";
constexpr char kWhatsAppThread[] =
    "SELECT CAST(m.Z_PK AS TEXT),substr(m.ZTEXT,1,8000),m.ZISFROMME,m.ZMESSAGEDATE+978307200,NULL FROM ZWAMESSAGE m "
    "JOIN ZWACHATSESSION c ON c.Z_PK=m.ZCHATSESSION WHERE c.ZSESSIONTYPE=0 AND (c.ZCONTACTJID=?1 OR "
    "c.ZCONTACTIDENTIFIER=?1) AND m.ZMESSAGETYPE=0 ORDER BY m.ZMESSAGEDATE DESC LIMIT 100";

bool has_rich_text_column(sqlite::Database& db) {
  auto info = db.prepare("PRAGMA table_info(message)");
  if (!info) return false;
  for (;;) {
    auto step = info->step();
    if (!step || *step == sqlite::Step::Done) return false;
    if (info->column_type(1) == ColumnType::Text &&
        local_messages::ascii_iequals(info->column_text(1), "attributedBody")) {
      return true;
    }
  }
}

// One row as a message (without a stored time its "at" is null, without a
// from-me flag it counts as received), or the failure of a value of an
// unexpected type.
std::expected<Json, std::string> message_row(const sqlite::Statement& s) {
  const auto unreadable = std::unexpected(std::string(kRowUnreadableText));
  auto id = local_messages::text_at(s, 0);
  auto text = local_messages::opt_text_at(s, 1);
  auto from_me = local_messages::opt_int_at(s, 2);
  auto at = local_messages::opt_real_at(s, 3);
  auto body = local_messages::opt_blob_at(s, 4);
  if (!id || !text || !from_me || !at || !body) return unreadable;
  Json message_text = nullptr;
  if (*text && !(*text)->empty()) {
    message_text = **text;
  } else if (*body) {
    if (auto decoded = message_archive_read::decode_attributed_body(**body)) message_text = *decoded;
  }
  Json when = nullptr;
  if (*at && std::isfinite(**at)) {
    when = s.column_type(3) == ColumnType::Integer ? Json(s.column_int64(3)) : Json(**at);
  }
  const bool sent = *from_me && **from_me == 1;
  return Json{{"id", *id}, {"text", std::move(message_text)}, {"sent", sent}, {"at", std::move(when)}};
}

std::int64_t whole_seconds(double at) {
  if (std::isnan(at)) return 0;
  if (at >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (at <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(at);
}

// Access, owner and liveness before a read: the two generations.
struct Guard {
  std::uint64_t account = 0;
  std::uint64_t access = 0;
};

asio::awaitable<std::expected<Guard, std::string>> guard_read(const app::AppHandle& app, const std::string& owner,
                                                               const std::string& source) {
  auto access = message_actions::access(app, source, false);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto account = co_await ostrel_account::owner_generation(app, owner);
  if (!account) co_return std::unexpected(std::move(account.error()));
  if (!live(app, *account, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  co_return Guard{*account, *access};
}

asio::awaitable<std::expected<Json, std::string>> blocking_thread(const app::AppHandle& app, fs::path path,
                                                                   std::string source, std::string peer) {
  try {
    co_return co_await app.runtime().blocking([&] { return thread(path, source, peer); });
  } catch (...) {
    co_return std::unexpected(std::string(kReaderStoppedText));
  }
}

asio::awaitable<app::CommandReply> thread_body(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner"), source = args.text("source"), peer = args.text("peer");
  auto guard = co_await guard_read(call.app, owner, source);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto path = database(call.app, source);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto record = co_await blocking_thread(call.app, *path, source, peer);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (!live(call.app, guard->account, guard->access)) co_return std::unexpected(std::string(kAccessChangedText));
  co_return Json{{"owner", owner}, {"thread", std::move(*record)}};
}

asio::awaitable<app::CommandReply> history_body(const app::CommandCall& call, const app::Args& args) {
  const std::string owner = args.text("expectedOwner"), source = args.text("source");
  auto access = message_actions::access(call.app, source, false);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto account = co_await ostrel_account::owner_generation(call.app, owner);
  if (!account) co_return std::unexpected(std::move(account.error()));
  Json action = {{"command", "message_history"}, {"source", source}};
  auto result = co_await stored(call.app, *account, owner, std::move(action));
  if (!result) co_return std::unexpected(std::move(result.error()));
  if (!live(call.app, *account, *access)) co_return std::unexpected(std::string(kAccessChangedText));
  co_return std::move(*result);
}

}  // namespace

std::expected<fs::path, std::string> database(const std::optional<fs::path>& home, std::string_view source) {
  if (!home || home->empty()) return std::unexpected(std::string("Home directory unavailable"));
  if (source == "messages") return *home / kMessagesPath;
  if (source == "whatsapp") return *home / kWhatsAppPath;
  return std::unexpected(std::string(kUnsupportedSourceText));
}

std::expected<fs::path, std::string> database(const app::AppHandle& app, std::string_view source) {
  std::optional<fs::path> home = app.options().home;
  if (!home) {
    if (const char* env = std::getenv("HOME")) home = fs::path(env);
  }
  return database(home, source);
}

std::string messages_thread_sql(bool rich_text) {
  return std::string(kMessagesHead) + (rich_text ? kRichTextFallback : "NULL") + kMessagesTail;
}

std::expected<Json, std::string> thread(const fs::path& path, std::string_view source, std::string_view peer) {
  if (!valid_peer(peer)) return std::unexpected(std::string(kChooseConversationText));
  auto db = open(path);
  if (!db) return std::unexpected(db.error());
  std::string sql;
  if (source == "messages") {
    sql = messages_thread_sql(has_rich_text_column(*db));
  } else if (source == "whatsapp") {
    sql = kWhatsAppThread;
  } else {
    return std::unexpected(std::string(kUnsupportedSourceText));
  }
  auto stmt = db->prepare(sql);
  if (!stmt) return std::unexpected(std::string(kUnsupportedSchemaText));
  if (!stmt->bind(1, peer)) return std::unexpected(std::string("Conversation unavailable"));
  Json messages = Json::array();
  for (;;) {
    auto step = stmt->step();
    if (!step) return std::unexpected(std::string(kRowUnreadableText));
    if (*step == sqlite::Step::Done) break;
    auto row = message_row(*stmt);
    if (!row) return std::unexpected(std::move(row.error()));
    messages.push_back(std::move(*row));
  }
  std::reverse(messages.begin(), messages.end());
  return Json{{"source", source}, {"peer", peer}, {"messages", std::move(messages)}, {"coverage", kThreadCoverage}};
}

std::vector<DraftLine> draft_lines(const Json& record) {
  std::vector<DraftLine> lines;
  if (!record.is_object() || !record.contains("messages") || !record["messages"].is_array()) return lines;
  for (const auto& row : record["messages"]) {
    if (!row.is_object()) continue;
    auto text = row.find("text");
    auto at = row.find("at");
    if (text == row.end() || !text->is_string() || at == row.end() || !at->is_number()) continue;
    const std::string& value = text->get_ref<const std::string&>();
    if (local_messages::trim(std::string_view(value)).empty()) continue;
    auto sent = row.find("sent");
    lines.push_back({sent != row.end() && sent->is_boolean() && sent->get<bool>(),
                     at->is_number_integer() ? at->get<std::int64_t>() : whole_seconds(at->get<double>()), value});
  }
  return lines;
}

asio::awaitable<std::expected<std::vector<DraftLine>, std::string>> draft_thread(app::AppHandle app, std::string owner,
                                                                                  std::string source, std::string peer,
                                                                                  std::size_t limit) {
  auto guard = co_await guard_read(app, owner, source);
  if (!guard) co_return std::unexpected(std::move(guard.error()));
  auto path = database(app, source);
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto record = co_await blocking_thread(app, *path, source, peer);
  if (!record) co_return std::unexpected(std::move(record.error()));
  if (!live(app, guard->account, guard->access)) co_return std::unexpected(std::string(kAccessChangedText));
  auto lines = draft_lines(*record);
  if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
  co_return lines;
}

asio::awaitable<std::expected<Json, std::string>> stored(app::AppHandle app, std::uint64_t account_generation,
                                                         std::string owner, Json action) {
  co_return co_await local_store::request(std::move(app), account_generation, std::move(owner), std::move(action));
}

void register_thread_commands(app::CommandTable& table) {
  table.serve("local_message_thread", app::AsyncBody(thread_body));
  table.serve("local_message_history", app::AsyncBody(history_body));
}

}  // namespace ostrel::message_actions
