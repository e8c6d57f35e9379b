// Reading, strictly read-only, the Messages and WhatsApp databases that those
// applications keep under the owner's home folder, and turning their last 30
// days into a source activity document.
//
// `guarded_read` refuses with "ACCESS_OFF" before it touches anything when
// the owner switched the source off. It reads metadata only (partner handle,
// time, direction; never message text and never group chats), scans at most
// 50,000 messages, newest first, and answers at most 200 partners of at most
// 30 local days each:
//   {"schemaVersion":2,"source","checkedAt","windowDays":30,"partial",
//    "rows":[{"peer","name","lastAt","lastFromMe","sent","received",
//             "lastInboundAt"?,"lastOutboundAt"?,"days":[{"day","in","out",
//             "firstInAt","firstOutAt"}]}],"coverage"}
// A row with a null handle, name or flag is skipped, as a flag other than 0
// or 1 is; a value of the wrong kind fails the read. Each
// read opens and closes its own connection; it blocks and runs on a thread
// meant for blocking work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "desktop/app/app_handle.h"
#include "desktop/app/async_lock.h"

namespace ostrel::source_access {
class SourceAccess;
}

namespace ostrel::recent_interactions {

inline constexpr char kAccessOffText[] = "ACCESS_OFF";
inline constexpr char kUnsupportedSourceText[] = "Unsupported message source";
inline constexpr char kHomeUnavailableText[] = "Home directory unavailable";
// Linux has neither app: each database is a copy brought from a macOS
// computer, so a missing one says which copy to bring and where it goes.
inline constexpr char kMessagesUnavailableText[] =
    "Source database is unavailable. Ostrel reads ~/Library/Messages/chat.db on this computer: copy chat.db with "
    "its chat.db-wal and chat.db-shm files and the Attachments folder from ~/Library/Messages on a macOS computer "
    "into that folder.";
inline constexpr char kWhatsAppUnavailableText[] =
    "Source database is unavailable. Ostrel reads ChatStorage.sqlite in the folder ~/Library/Group "
    "Containers/group.net.whatsapp.WhatsApp.shared on this computer: copy that folder from a macOS computer with "
    "everything in it to the same place here.";
inline constexpr char kOtherUnavailableText[] = "Source database is unavailable";
// What a read covers, as the card says under it.
inline constexpr char kMessagesCoverage[] =
    "Direct iMessage and SMS conversations of the last 30 days in the Messages files copied to this computer: who and "
    "when, never message text. Group chats are excluded.";
inline constexpr char kWhatsAppCoverage[] =
    "Direct chats of the last 30 days in the WhatsApp files copied to this computer: who and when, never message "
    "text. Groups are excluded.";
inline constexpr char kOtherCoverage[] = "Direct conversations of the last 30 days on this computer.";
inline constexpr char kCannotOpenText[] = "Source database cannot open. Check that Ostrel can read its files.";
inline constexpr char kBusyText[] = "Source database is busy";
inline constexpr char kReadOnlyText[] = "Read-only source unavailable";
inline constexpr char kUnsupportedDatabaseText[] = "Unsupported source database";
inline constexpr char kUnsupportedMessagesText[] = "Unsupported Messages database version";
inline constexpr char kUnsupportedWhatsAppText[] = "Unsupported WhatsApp database version";
inline constexpr char kUnsupportedVersionText[] =
    "Unsupported source database version; no message data was imported";
inline constexpr char kMetadataUnreadableText[] = "Source metadata could not be read";
inline constexpr char kCoordinatorUnavailableText[] = "Ingestion coordinator unavailable";

inline constexpr int kSchemaVersion = 2;
inline constexpr int kWindowDays = 30;
inline constexpr std::int64_t kWindowSeconds = 2'592'000;
inline constexpr std::int64_t kMaxScannedRows = 50'000;
inline constexpr std::size_t kMaxPeers = 200;
inline constexpr std::size_t kMaxDays = 30;
inline constexpr std::size_t kMaxNameChars = 160;
inline constexpr std::size_t kMaxPeerBytes = 320;
// Seconds from 1970-01-01 to 2001-01-01, where both apps count from.
inline constexpr std::int64_t kAppleEpochOffset = 978'307'200;

using ReadResult = std::expected<json::Json, std::string>;

// The database file of "messages" or "whatsapp" under $HOME.
std::expected<std::filesystem::path, std::string> source_database(std::string_view source);
// The same under a given home folder (the program's configured one).
std::expected<std::filesystem::path, std::string> source_database_in(std::string_view source,
                                                                    const std::filesystem::path& home);

// The sentence of what a read of `source` covers.
const char* coverage_text(std::string_view source);

// The text of a source whose database file is not there.
const char* database_unavailable_text(std::string_view source);

// The 30-day activity document of `source`, in the Mac's local time zone.
ReadResult guarded_read(source_access::SourceAccess& access, const std::filesystem::path& path,
                        std::string_view source, std::int64_t now);

// The calendar day ("%Y-%m-%d") of Unix seconds in some time zone.
using DayOf = std::function<std::optional<std::string>(std::int64_t)>;
// The day in the process's local time zone (TZ).
std::optional<std::string> local_day(std::int64_t seconds);

// The scanning step: places each message on a day given by `day_of`.
// `statement` yields (handle, name, seconds since 2001, from-owner flag),
// newest first.
ReadResult read_in_zone(sqlite::Statement& statement, std::string_view source, std::int64_t now,
                        const std::set<std::string>& own_keys, const DayOf& day_of);

// The column names of a fixed table, or "Unsupported source database".
std::expected<std::vector<std::string>, std::string> columns(sqlite::Database& db, std::string_view table);

// The communication keys of the owner's own Messages handles; never fails.
std::set<std::string> own_message_handles(sqlite::Database& db);

// The ingestion lane of one owner and source: an asynchronous lock held for
// a whole import, shared by every caller while one of them holds it.
using Lane = std::shared_ptr<app::AsyncLock>;
std::expected<Lane, std::string> source_lane(const app::AppHandle& app, std::string_view owner,
                                             std::string_view source);

}  // namespace ostrel::recent_interactions
