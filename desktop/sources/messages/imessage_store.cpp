#include "desktop/sources/messages/imessage_store.h"

#include <limits>

#include "desktop/sources/messages/attributed_body.h"
#include "desktop/sources/messages/row_values.h"
#include "desktop/sources/messages/unicode_text.h"

namespace ostrel::imessage_view {

namespace {

using namespace local_messages;

constexpr local_messages::OpenTexts kOpenTexts{kDataUnavailableText, kCannotOpenText, kBusyText,
                                               local_messages::kReadOnlyUnavailableText};
constexpr int kMaxDirectChats = 20;

std::string extension_of(const std::optional<std::string>& name) {
  if (!name) return {};
  std::string_view n = *name;
  if (auto slash = n.rfind('/'); slash != std::string_view::npos) n = n.substr(slash + 1);
  auto dot = n.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return ascii_lower(n.substr(dot + 1));
}

bool one_of(const std::string& value, std::initializer_list<std::string_view> options) {
  for (auto o : options) {
    if (value == o) return true;
  }
  return false;
}

}  // namespace

std::expected<Store, std::string> Store::local(const std::optional<fs::path>& home) {
  if (!home || home->empty()) return std::unexpected(std::string(kHomeUnavailableText));
  return Store{*home / "Library/Messages/chat.db", *home / "Library/Messages/Attachments", *home};
}

std::expected<sqlite::Database, std::string> open(const fs::path& database) {
  return open_source(database, kOpenTexts);
}

ColumnList columns(sqlite::Database& db, std::string_view table) { return columns_or_empty(db, table); }

bool has(const ColumnList& columns, std::string_view name) { return has_column(columns, name); }

std::string Schema::opt(const ColumnList& columns, std::string_view name, std::string_view fallback) {
  return has(columns, name) ? "m." + std::string(name) : std::string(fallback);
}

std::string Schema::visible(const ColumnList& message) {
  std::string out;
  if (has(message, "associated_message_type")) out += " AND COALESCE(m.associated_message_type,0)=0";
  if (has(message, "item_type")) out += " AND COALESCE(m.item_type,0)=0";
  if (has(message, "date_retracted")) out += " AND COALESCE(m.date_retracted,0)=0";
  return out;
}

std::string Schema::attachment_filter(const ColumnList& attachment) {
  return has(attachment, "hide_attachment") ? " AND COALESCE(a.hide_attachment,0)=0" : "";
}

std::expected<Schema, std::string> schema(sqlite::Database& db) {
  Schema s;
  s.message = columns(db, "message");
  ColumnList chat = columns(db, "chat");
  ColumnList handle = columns(db, "handle");
  ColumnList joined = columns(db, "chat_message_join");
  bool supported = has(s.message, "rowid") && has(s.message, "text") && has(s.message, "is_from_me") &&
                   has(s.message, "date") && has(chat, "rowid") && has(chat, "style") && has(handle, "rowid") &&
                   has(handle, "id") && !columns(db, "chat_handle_join").empty() &&
                   !joined.empty();
  if (!supported) return std::unexpected(std::string(kUnsupportedText));
  s.join_dated = has(joined, "message_date");
  s.attachment = columns(db, "attachment");
  s.attachments_usable = has(s.attachment, "filename") && !columns(db, "message_attachment_join").empty();
  return s;
}

std::optional<std::string> clean(std::string_view text, std::size_t max) {
  return cleaned_text(text, max, ReplacementCharacter::Drop);
}

std::optional<std::string> one_line(std::string_view text, std::size_t max) {
  return cleaned_line(text, max, ReplacementCharacter::Drop);
}

std::string service(const std::optional<std::string>& value) {
  if (!value) return "iMessage";
  std::string v = ascii_lower(*value);
  if (v == "sms") return "SMS";
  if (v == "rcs") return "RCS";
  return "iMessage";
}

std::optional<std::string> text_of(const std::optional<std::string>& text, const std::optional<Bytes>& body) {
  if (text) {
    if (auto cleaned = clean(*text, kMaxTextChars)) return cleaned;
  }
  if (body) {
    if (auto decoded = message_archive_read::decode_attributed_body(*body)) return clean(*decoded, kMaxTextChars);
  }
  return std::nullopt;
}

std::string attachment_kind(const std::optional<std::string>& mime, const std::optional<std::string>& name) {
  std::string type = mime ? ascii_lower(*mime) : std::string();
  std::string ext = extension_of(name);
  if (type.starts_with("image/") || one_of(ext, {"jpg", "jpeg", "png", "gif", "heic", "heif", "webp"})) return "image";
  if (type.starts_with("video/") || one_of(ext, {"mov", "mp4", "m4v"})) return "video";
  if (type.starts_with("audio/") || one_of(ext, {"caf", "m4a", "amr", "mp3"})) return "audio";
  return "file";
}

bool valid_peer(std::string_view peer) {
  return !peer.empty() && peer.size() <= kMaxPeerBytes && valid_utf8(peer) && !has_control(peer);
}

std::expected<std::vector<std::int64_t>, std::string> direct_chats(sqlite::Database& db, std::string_view peer) {
  if (!valid_peer(peer)) return std::unexpected(std::string(kChooseConversationText));
  auto stmt = db.prepare("SELECT chat FROM (" + std::string(kDirectChatQuery) + ") WHERE peer=?1 LIMIT " +
                         std::to_string(kMaxDirectChats));
  if (!stmt) return std::unexpected(std::string(kUnsupportedText));
  if (!stmt->bind(1, peer)) return std::unexpected(std::string(kConversationUnavailableText));
  std::vector<std::int64_t> chats;
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::string(kConversationUnavailableText));
    if (*row == sqlite::Step::Done) break;
    auto id = int_at(*stmt, 0);
    if (!id) return std::unexpected(std::string(kConversationUnavailableText));
    chats.push_back(*id);
  }
  if (chats.empty()) return std::unexpected(std::string(kNoDirectChatText));
  return chats;
}

std::int64_t unix_seconds(std::int64_t apple_seconds) {
  std::int64_t out;
  if (__builtin_add_overflow(apple_seconds, kAppleEpoch, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

}  // namespace ostrel::imessage_view
