// The WhatsApp desktop application's store on this computer, as every
// WhatsApp reader sees it: where its databases and files lie, how they are
// opened strictly read-only, which columns this version has, the forms of
// WhatsApp identifiers and which of them are one-to-one chats, how a peer
// chosen in the interface resolves to exactly one direct chat, batched
// key/value reads, text clean-up, path confinement, image sniffing, message
// kinds, the columns that mark disappearing or view-once content, and dates.
//
// Nothing here writes to WhatsApp's files.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/sqlite.h"
#include "desktop/sources/messages/confined_files.h"
#include "desktop/sources/messages/source_database.h"

namespace ostrel::whatsapp_view {

namespace fs = std::filesystem;
using local_messages::ColumnList;
using local_messages::inside_up_to;

inline constexpr char kHomeUnavailableText[] = "Home directory unavailable";
// Linux has no WhatsApp app of its own: the group container is a copy
// brought from a Mac, read where the Mac keeps it under the home folder.
inline constexpr char kDataUnavailableText[] =
    "WhatsApp data is unavailable. Ostrel reads the folder ~/Library/Group "
    "Containers/group.net.whatsapp.WhatsApp.shared on this computer: copy that folder from a macOS computer with "
    "everything in it (ChatStorage.sqlite with its -wal and -shm files, ContactsV2.sqlite and the media folders) to "
    "the same place here.";
inline constexpr char kCannotOpenText[] = "WhatsApp data cannot open. Check that Ostrel can read it.";
inline constexpr char kBusyText[] = "WhatsApp data is busy";
inline constexpr char kUnsupportedText[] = "Unsupported WhatsApp database version";
inline constexpr char kChooseConversationText[] = "Choose a conversation first";
inline constexpr char kConversationUnavailableText[] = "Conversation unavailable";
inline constexpr char kNoDirectChatText[] = "Choose one direct WhatsApp conversation";

inline constexpr char kContainerFolder[] = "Library/Group Containers/group.net.whatsapp.WhatsApp.shared";
// The servers WhatsApp names accounts known by phone number, and groups.
inline constexpr char kPhoneSuffix[] = "@s.whatsapp.net";
inline constexpr char kGroupSuffix[] = "@g.us";
inline constexpr char kLidSuffix[] = "@lid";
inline constexpr std::size_t kMaxJidBytes = 320;
inline constexpr std::size_t kNameChars = 160;
inline constexpr std::uint64_t kMaxPhotoBytes = 1'048'576;
// The message types the views read, and their kinds.
inline constexpr char kListedTypes[] = "0,1,2,3,4,5,7,8,11,15";

struct Store {
  fs::path chat_db;      // ChatStorage.sqlite
  fs::path contacts_db;  // ContactsV2.sqlite
  fs::path root;         // the shared group container

  static std::expected<Store, std::string> local(const std::optional<fs::path>& home);
  static Store at(const fs::path& root);
};

std::expected<sqlite::Database, std::string> open(const fs::path& database);
ColumnList columns(sqlite::Database& db, std::string_view table);

struct SessionColumns {
  ColumnList session;  // ZWACHATSESSION
  ColumnList message;  // ZWAMESSAGE
};
std::expected<SessionColumns, std::string> session_columns(sqlite::Database& db);

// The chat identifier expression over the alias `c`.
std::string identifier(const ColumnList& session);
// " AND COALESCE(c.ZREMOVED,0)=0" and the same for ZHIDDEN, where present.
std::string visibility_filter(const ColumnList& session);

bool direct_jid(std::string_view jid);
std::string display_number(std::string_view jid);
// The part of a JID before its first "@" when it is 1 to 24 ASCII digits.
std::optional<std::string> phone_digits(std::string_view jid);

struct Session {
  std::int64_t pk = 0;
  std::string jid;
  std::string peer;
  std::optional<std::string> name;
};
std::expected<Session, std::string> resolve(sqlite::Database& db, const ColumnList& session, std::string_view peer);

// Key to value for the keys found, read in statements of at most 200 keys.
// Never fails; a missing table or column gives an empty map. Only constant
// table and column names are passed.
std::map<std::string, std::string> lookup(sqlite::Database& db, std::string_view table, std::string_view key_column,
                                          std::string_view value_column, const std::vector<std::string>& keys);

// The readers' cleaning (unicode_text.h) with U+FFFD kept.
std::optional<std::string> clean(std::string_view text, std::size_t max);
std::optional<std::string> one_line(std::string_view text, std::size_t max);
// A trimmed relative path without "..", a leading "/" or control characters.
std::optional<std::string> relative(std::string_view path);

// "image/jpeg", "image/png" or "image/webp" from the leading bytes.
std::optional<std::string> sniff(ByteView bytes);
// A data URL of a JPEG, PNG or WebP file of at most 1 MiB at a canonical path.
std::optional<std::string> image_data_url(const fs::path& path);
// The same for a file already opened and checked.
std::optional<std::string> image_data_url(const local_messages::FileHandle& file);

// The kind name of a message type, or nothing for types the views do not show.
std::optional<std::string> kind_of(std::int64_t type);
std::string kind_label(std::string_view kind);

// Columns that mark disappearing or view-once content.
bool marker_column(std::string_view name);
ColumnList marker_columns(const ColumnList& columns);
// A column name quoted as an SQL identifier.
std::string quoted_name(std::string_view name);

// Unix seconds from WhatsApp's seconds since 2001, truncated and saturating; NaN gives 0.
std::int64_t unix_time(double apple_seconds);

}  // namespace ostrel::whatsapp_view

namespace ostrel::message_archive_read {

// One condition per marker column, set when it holds anything but NULL, 0, '0'
// or ''; joined with " OR "; empty for no columns. Names are quoted as
// identifiers so that an odd column name cannot change the query.
std::string marked(std::string_view alias, const local_messages::ColumnList& columns);

}  // namespace ostrel::message_archive_read
