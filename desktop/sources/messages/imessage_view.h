// The read operations of the Messages views: each opens its own read-only
// connection to the Messages store, reads, and answers a JSON value for the
// web interface or one short sentence for the owner. They block; the command
// frame runs them on a blocking thread behind the owner's access checks.
//
// Nothing read here is written anywhere or given to the assistant.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/sources/messages/imessage_store.h"
#include "desktop/sources/messages/reader_services.h"

namespace ostrel::imessage_view {

using json::Json;
template <typename T>
using ReadResult = std::expected<T, std::string>;

inline constexpr char kConversationsUnavailableText[] = "Conversations unavailable";
inline constexpr char kChatsCoverage[] =
    "Newest 200 direct iMessage and SMS conversations in the Messages files copied to this computer. Group chats are "
    "excluded. Shown on this computer only; never sent to the assistant or uploaded.";

// The newest direct conversations, one entry per peer.
ReadResult<Json> chats(const Store& store);
// Adds `contactName` and `sharedName` to each chat whose peer has a communication key.
void add_chat_names(Json& list, const local_messages::NameMap& contacts, const local_messages::NameMap& shared,
                    const std::function<std::optional<std::string>(std::string_view)>& communication_key);

inline constexpr char kConversationViewUnsupportedText[] =
    "This Messages database version does not support the conversation view";
inline constexpr char kConversationCoverage[] =
    "Latest 200 messages with this person in the Messages files copied to this computer, iMessage and SMS together. "
    "Group chats are excluded. Photos show as small local previews. This view is not sent to the assistant.";

// The latest 200 messages with one peer, oldest first, with reactions folded in.
ReadResult<Json> conversation(const Store& store, std::string_view peer);
// The GUID a reaction points at: the part after the last "/", without "bp:".
std::optional<std::string> target_guid(std::string_view value);

struct ReactionRow {
  std::string target;
  std::int64_t type = 0;
  bool from_me = false;
  std::optional<std::string> emoji;
};
// Reaction entries by target GUID, each side's latest reaction only.
std::unordered_map<std::string, Json> tapbacks(const std::vector<ReactionRow>& rows);

struct Attachment {
  std::int64_t rowid = 0;
  std::optional<std::string> filename;
  std::optional<std::string> mime_type;
  std::optional<std::string> transfer_name;
};
using AttachmentMap = std::unordered_map<std::int64_t, std::vector<Attachment>>;

inline constexpr char kChooseAttachmentText[] = "Choose an attachment first";

// The attachments of messages by message row id, at most 10 each; never fails.
AttachmentMap attachments_for(sqlite::Database& db, const Schema& schema, const std::vector<std::int64_t>& messages);
// Why a picture attachment has no preview here. The folder of the copy was
// not brought, the row names no file, the file is not in the copied folder,
// is too large, lies outside the folder (or is a link), is a folder or
// another thing that is not a file, is not a picture, or could not be read.
enum class PhotoGap { FolderNotCopied, NoFile, Absent, TooLarge, Outside, NotAFile, NotImage, Unreadable };
// The code the interface reads in an entry's `missing`.
std::string_view photo_gap_code(PhotoGap gap);

// The attachment entry shown in a conversation: a picture without a preview
// says why in `missing`.
Json attachment_entry(const Attachment& attachment, const Store& store);
// The canonical path of a picture that may be shown, checked by its path and
// size, or why not.
std::expected<std::filesystem::path, PhotoGap> picture_file(const Store& store, const Attachment& attachment);
// The same path, or nothing.
std::optional<std::filesystem::path> thumbnail_file(const Store& store, const Attachment& attachment);
// As `picture_file`, and its first bytes are those of a picture this program knows.
std::expected<std::filesystem::path, PhotoGap> showable_picture(const Store& store, const Attachment& attachment);
// A data URL of the picture itself when small enough, else of a JPEG thumbnail.
std::optional<std::string> thumbnail_data_url(const std::filesystem::path& path);
// One picture of the peer's direct chats by attachment id.
ReadResult<std::optional<std::string>> attachment_thumbnail(const Store& store, std::string_view peer,
                                                            std::string_view id);

inline constexpr char kSearchLengthText[] = "Search for 2 to 100 characters";
inline constexpr char kSearchUnavailableText[] = "Search unavailable";
inline constexpr char kSearchCoverage[] =
    "Newest 50 matching messages among your latest 60,000 messages in the Messages files copied to this computer. Search "
    "stays on this computer.";

ReadResult<Json> search(const Store& store, std::string_view query);

inline constexpr char kChangesUnavailableText[] = "Messages changes unavailable. Check Messages access.";
inline constexpr char kChangeTimeUnavailableText[] = "Messages change time unavailable";

// 64 hexadecimal digits that change whenever the database or its log changes on disk.
ReadResult<std::string> change_revision(const std::filesystem::path& database);

inline constexpr std::size_t kMaxSamples = 40;

// The owner's own short sent messages, newest first, without links or repeats.
ReadResult<std::vector<std::string>> sent_samples(const Store& store, std::size_t limit);

// The statements the reads run, for tools that time them beside SQLite's own shell.
std::string chat_list_sql(const Schema& schema);
std::string conversation_sql(const Schema& schema, std::size_t chats);
std::string search_sql(const Schema& schema);

// Signed 64-bit decimal with an optional sign, digits only.
std::optional<std::int64_t> parse_id(std::string_view text);

}  // namespace ostrel::imessage_view
