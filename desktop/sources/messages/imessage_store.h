// The Messages store of this computer: where `chat.db` and its attachment
// folder lie under the home folder, how a connection to it is opened so that
// it can never write, which of the columns that differ between versions of
// the database are present, and how the text of one message is read (its
// plain text, else the text inside its archived rich-text body).
//
// Every reader of the Messages views builds on this: the chat list, the
// conversation, attachments, search, writing samples.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/sqlite.h"
#include "desktop/sources/messages/source_database.h"

namespace ostrel::imessage_view {

namespace fs = std::filesystem;
using local_messages::ColumnList;

inline constexpr char kHomeUnavailableText[] = "Home directory unavailable";
// Linux has no Messages app of its own: the database is a copy brought from
// a Mac, read where the Mac keeps it under the home folder.
inline constexpr char kDataUnavailableText[] =
    "Messages data is unavailable. Ostrel reads ~/Library/Messages/chat.db on this computer: copy chat.db with its "
    "chat.db-wal and chat.db-shm files and the Attachments folder from ~/Library/Messages on a macOS computer into "
    "that folder.";
inline constexpr char kCannotOpenText[] = "Messages data cannot open. Check that Ostrel can read it.";
inline constexpr char kBusyText[] = "Messages data is busy";
inline constexpr char kUnsupportedText[] = "Unsupported Messages database version";
inline constexpr char kChooseConversationText[] = "Choose a conversation first";
inline constexpr char kConversationUnavailableText[] = "Conversation unavailable";
inline constexpr char kNoDirectChatText[] = "Choose one direct iMessage or SMS conversation";

// Seconds since 2001-01-01 from a `date` that holds seconds or nanoseconds.
inline constexpr char kDateSeconds[] = "(CASE WHEN m.date>1000000000000 THEN m.date/1000000000 ELSE m.date END)";
// Seconds from 1970-01-01 to 2001-01-01.
inline constexpr std::int64_t kAppleEpoch = 978307200;
inline constexpr std::size_t kMaxTextChars = 8000;
inline constexpr std::size_t kMaxPeerBytes = 320;

// One-to-one chats: style 45 with exactly one participant.
inline constexpr char kDirectChatQuery[] =
    "SELECT c.ROWID AS chat, h.id AS peer FROM chat c JOIN chat_handle_join ch ON ch.chat_id=c.ROWID JOIN handle h "
    "ON h.ROWID=ch.handle_id WHERE c.style=45 AND (SELECT COUNT(*) FROM chat_handle_join x WHERE x.chat_id=c.ROWID)=1";

struct Store {
  fs::path database;     // Library/Messages/chat.db
  fs::path attachments;  // Library/Messages/Attachments
  std::optional<fs::path> home;

  // The store under `home`; fails when no home folder is known.
  static std::expected<Store, std::string> local(const std::optional<fs::path>& home);
};

std::expected<sqlite::Database, std::string> open(const fs::path& database);

// Never fails: a missing or unreadable table gives an empty list.
ColumnList columns(sqlite::Database& db, std::string_view table);
bool has(const ColumnList& columns, std::string_view name);

struct Schema {
  ColumnList message;
  ColumnList attachment;
  bool attachments_usable = false;
  // The message joins carry their message's date, so a chat's newest
  // message is found at the end of the join's (chat, date) index.
  bool join_dated = false;

  // "m.<name>" when the column is present, else `fallback`.
  static std::string opt(const ColumnList& columns, std::string_view name, std::string_view fallback);
  // Leaves out reactions, non-message items and retracted messages, each
  // only when its column exists.
  static std::string visible(const ColumnList& message);
  static std::string attachment_filter(const ColumnList& attachment);
};

std::expected<Schema, std::string> schema(sqlite::Database& db);

// The readers' cleaning (unicode_text.h) with U+FFFD dropped.
std::optional<std::string> clean(std::string_view text, std::size_t max);
std::optional<std::string> one_line(std::string_view text, std::size_t max);
// "SMS", "RCS" or "iMessage".
std::string service(const std::optional<std::string>& value);
std::optional<std::string> text_of(const std::optional<std::string>& text, const std::optional<Bytes>& body);
// "image", "video", "audio" or "file".
std::string attachment_kind(const std::optional<std::string>& mime, const std::optional<std::string>& name);

// 1 to 320 bytes without a control character.
bool valid_peer(std::string_view peer);

// The row ids of the peer's direct chats, at most 20.
std::expected<std::vector<std::int64_t>, std::string> direct_chats(sqlite::Database& db, std::string_view peer);

// Seconds since 2001 plus the epoch offset, saturating.
std::int64_t unix_seconds(std::int64_t apple_seconds);

}  // namespace ostrel::imessage_view
