// The read operations of the WhatsApp views: the chat list with names, about
// texts and photos, one chat's photo, a conversation with its downloaded and
// confirmed photos, one message's picture and the search. Each opens its own
// query-only connection and answers a JSON value or one short sentence.
//
// Photos and media reach the interface only as data URLs; no file is copied,
// and disappearing or view-once content is never shown.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "desktop/sources/messages/whatsapp_store.h"

namespace ostrel::whatsapp_view {

using json::Json;
template <typename T>
using ReadResult = std::expected<T, std::string>;

inline constexpr char kChatsUnavailableText[] = "Chats unavailable";
inline constexpr char kChatsCoverage[] =
    "Newest 200 direct chats in the WhatsApp files copied to this computer. Groups, status, removed and locked chats are "
    "excluded. "
    "Shown on this computer only; never sent to the assistant or uploaded.";

ReadResult<Json> chats(const Store& store);
ReadResult<std::optional<std::string>> avatar(const Store& store, std::string_view peer);

// JID to about text from WhatsApp's address book; never fails.
std::map<std::string, std::string> abouts(const fs::path& contacts_db, const std::vector<std::string>& jids);
// Phone number digits to the canonical path of the newest profile photo file.
std::map<std::string, fs::path> profile_index(const fs::path& root, const std::optional<std::string>& digits);
std::optional<fs::path> picture_from_table(const fs::path& root, const std::optional<std::string>& zpath);
std::map<std::string, fs::path> picture_paths(const fs::path& root, const std::vector<std::string>& jids,
                                              const std::map<std::string, std::string>& picture_items,
                                              const std::map<std::string, fs::path>& index);
// Rows of two text columns, the second possibly NULL; empty when the SQL does not prepare.
std::vector<std::pair<std::string, std::optional<std::string>>> pairs(sqlite::Database& db, std::string_view sql);
// The phone JID of a phone or LID JID.
std::optional<std::string> phone_jid(const std::map<std::string, std::optional<std::string>>& lid_to_phone,
                                     std::string_view jid);

inline constexpr char kConversationViewUnsupportedText[] =
    "This WhatsApp database version does not support the conversation view";
inline constexpr char kChooseMessageText[] = "Choose a message first";
inline constexpr char kConversationCoverage[] =
    "Latest 200 messages in the WhatsApp files copied to this computer. Photos show only when the copied files hold them "
    "and Ostrel can confirm they aren't view-once; Ostrel never asks WhatsApp for them. Other media "
    "shows as a placeholder, and disappearing and view-once media are never shown. This view is not sent to the "
    "assistant.";

struct ThreadRow {
  std::int64_t key = 0;
  std::optional<std::string> text;
  std::int64_t from_me = -1;
  std::optional<double> date;  // nothing when the copy lost the message's time
  std::int64_t type = -1;
  std::optional<std::string> title;
  std::optional<std::string> thumbnail_path;
  std::optional<std::string> media_path;
  std::optional<bool> hidden;  // nothing: no marker column to tell
};

std::string thread_sql(sqlite::Database& db, const ColumnList& message, const ColumnList& chat,
                       std::string_view filter, std::size_t limit);
ReadResult<std::vector<ThreadRow>> thread_rows(sqlite::Database& db, const std::string& sql,
                                               const std::vector<std::int64_t>& parameters);
ReadResult<Json> conversation(const Store& store, std::string_view peer);
std::optional<fs::path> media_on_disk(const fs::path& root, const ThreadRow& row);
ReadResult<std::optional<std::string>> media_thumbnail(const Store& store, std::string_view peer,
                                                       std::string_view id);

inline constexpr char kSearchLengthText[] = "Search for 2 to 100 characters";
inline constexpr char kSearchUnavailableText[] = "Search unavailable";
inline constexpr char kSearchCoverage[] =
    "Newest 50 matching messages among your latest 100,000 WhatsApp messages on this computer. Search stays on this computer.";

ReadResult<Json> search(const Store& store, std::string_view query);
// The text around the first match of `query`, white space tidied.
std::string snippet(std::string_view text, std::string_view query);
// The query trimmed, when it holds 2 to 100 characters and no control character.
std::optional<std::string> search_query(std::string_view query);
// "%" + the query with "%", "_" and "\" escaped by "\" + "%".
std::string like_pattern(std::string_view query);

}  // namespace ostrel::whatsapp_view
