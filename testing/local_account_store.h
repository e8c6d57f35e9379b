// What the local account service keeps: one SQLite file, "account.db", in
// its state folder (the folder 0700, the file 0600). It holds the service's
// settings (its port, the sign-in service's clients, accounts and tokens,
// the owner's small documents) and the owner's records by kind: contacts,
// events, timeline days and everything the desktop uploaded.
//
// Every write is one transaction. A state.json of an earlier version of the
// service is taken in once, when the database is first made, and removed
// after the commit. A file that is not a database of this service (or a
// damaged one) is refused with a sentence saying so; it is never replaced.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"

namespace ostrel::testing {

inline constexpr char kLocalAccountDatabase[] = "account.db";

// The record kinds the service keeps.
namespace kind {
inline constexpr char kContact[] = "contact";
inline constexpr char kEvent[] = "event";
inline constexpr char kTimelineDay[] = "timeline_day";
inline constexpr char kInteraction[] = "interaction";
inline constexpr char kPendingReply[] = "pending_reply";
inline constexpr char kOvernightDigest[] = "overnight_digest";
inline constexpr char kPersonPhoto[] = "person_photo";
inline constexpr char kSourceAvatar[] = "source_avatar";
inline constexpr char kStoredObject[] = "stored_object";
inline constexpr char kMessageConsent[] = "message_consent";
inline constexpr char kMessageRow[] = "message_row";
inline constexpr char kMessageMedia[] = "message_media";
inline constexpr char kAiUsageDay[] = "ai_usage_day";
inline constexpr char kToolAnswer[] = "tool_answer";
}  // namespace kind

struct StoredRecord {
  std::string id;
  std::string sort;  // the order key of its kind (a contact's id, an event's day)
  json::Json body;
};

class LocalAccountStore {
 public:
  // Opens (or makes) the database in `folder`; the error is a sentence for
  // the person who started the service.
  static std::expected<LocalAccountStore, std::string> open(const std::filesystem::path& folder);

  LocalAccountStore(LocalAccountStore&&) noexcept;
  ~LocalAccountStore();

  std::optional<json::Json> setting(const std::string& key);
  bool put_setting(const std::string& key, const json::Json& value);

  // One write transaction: `write` gets the store and says whether to commit.
  // Calls inside it take no second transaction.
  bool write(const std::function<bool(LocalAccountStore&)>& write);

  bool put(const std::string& kind, const StoredRecord& record);
  bool remove(const std::string& kind, const std::string& id);
  std::optional<StoredRecord> get(const std::string& kind, const std::string& id);
  // Records of a kind in id order after `after`, at most `limit`.
  std::vector<StoredRecord> page(const std::string& kind, const std::string& after, std::size_t limit);
  // The same page as `page`, each record as its id and its body's stored JSON
  // text, for answers that pass bodies on unchanged.
  std::vector<std::pair<std::string, std::string>> page_texts(const std::string& kind, const std::string& after,
                                                              std::size_t limit);
  // Records of a kind whose order key lies in [from, to], in id order after `after`.
  std::vector<StoredRecord> range(const std::string& kind, const std::string& from, const std::string& to,
                                  const std::string& after, std::size_t limit);
  std::vector<StoredRecord> all(const std::string& kind);
  std::int64_t count(const std::string& kind);
  // A number that moves on every change of a kind: the checkpoint of its lists.
  std::int64_t version(const std::string& kind);

 private:
  LocalAccountStore(sqlite::Database db, std::filesystem::path file);
  bool bump(const std::string& kind);
  std::vector<StoredRecord> rows(sqlite::Statement& statement);

  std::unique_ptr<std::recursive_mutex> lock_;
  sqlite::Database db_;
  std::filesystem::path file_;
  int depth_ = 0;
};

}  // namespace ostrel::testing
