#include "desktop/calendar/invitation_tools/reply_timestamp.h"

#include "desktop/sources/messages/imessage_store.h"

namespace ostrel::invitation_tools {

namespace {

bool valid_peer(std::string_view peer) {
  if (peer.empty() || peer.size() > 320) return false;
  for (unsigned char c : peer) {
    if (c < 32 || c == 127) return false;
  }
  // C1 control characters, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
  for (std::size_t i = 0; i + 1 < peer.size(); ++i) {
    if (static_cast<unsigned char>(peer[i]) == 0xC2 && static_cast<unsigned char>(peer[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(peer[i + 1]) <= 0x9F) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::expected<std::int64_t, std::string> reply_timestamp(const std::filesystem::path& database, std::string_view peer,
                                                         std::int64_t since, std::int64_t now) {
  if (!valid_peer(peer) || since <= 0 || now < since) return std::unexpected(std::string(kInvalidReplyWindowText));
  auto unavailable = [] { return std::unexpected(std::string(kReplyCheckUnavailableText)); };
  auto db = imessage_view::open(database);
  if (!db) return unavailable();
  auto schema = imessage_view::schema(*db);
  if (!schema) return unavailable();
  const std::string seconds = imessage_view::kDateSeconds;
  // The chats whose only handle is the peer, kept to iMessage.
  const std::string sql =
      "SELECT MAX(" + seconds + ") FROM message m JOIN chat_message_join j ON j.message_id=m.ROWID "
      "WHERE j.chat_id IN (SELECT d.chat FROM (" + std::string(imessage_view::kDirectChatQuery) +
      ") d JOIN chat c2 ON c2.ROWID=d.chat WHERE d.peer=?1 AND c2.service_name='iMessage') "
      "AND COALESCE(m.is_from_me,0)=0" + imessage_view::Schema::visible(schema->message) +
      " AND " + seconds + ">?2 AND " + seconds + "<=?3";
  auto stmt = db->prepare(sql);
  if (!stmt) return unavailable();
  const std::int64_t since_apple = since - imessage_view::kAppleEpoch;
  const std::int64_t now_apple = now - imessage_view::kAppleEpoch;
  if (!stmt->bind(1, peer) || !stmt->bind(2, since_apple) || !stmt->bind(3, now_apple)) return unavailable();
  auto row = stmt->step();
  if (!row || *row != sqlite::Step::Row) return unavailable();
  if (stmt->is_null(0)) return 0;
  if (stmt->column_type(0) != sqlite::ColumnType::Integer) return unavailable();
  return imessage_view::unix_seconds(stmt->column_int64(0));
}

}  // namespace ostrel::invitation_tools
