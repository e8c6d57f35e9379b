// The rules every persona face shares: the profile record with its limits
// and stored form, the audience entry of one conversation, the disclosure
// choice, the revision a change names, and the shapes of thread keys and
// peers. The public face, the clone faces, their activity log and their
// review queue all read their arguments through these rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"
#include "store/replica.h"

namespace ostrel::worker::faces {

inline constexpr std::size_t kMaxAudience = 200;
inline constexpr std::string_view kClonedReason = "This conversation uses a reviewed clone face";

// One conversation to put into or take out of a face's audience.
struct Audience {
  std::string thread_id;
  std::string peer;
  bool allowed = false;
};

// Exactly 64 characters, each 0 to 9 or a to f.
bool thread_key(std::string_view text);

// 1 to 320 bytes of UTF-8 without white space or control characters.
bool peer_handle(std::string_view text);

// `text` keeps a character after trimming white space, has at most `limit`
// characters and no control character other than a line feed.
bool bounded(std::string_view text, std::size_t limit);

// Reads an `Audience` (exactly the three keys, of their types);
// nothing otherwise.
std::optional<Audience> read_audience(const json::Json& value);

// The thread key and peer of an entry pass their rules.
bool audience_ok(const Audience& entry);

// Reads and checks args.audience; InvalidPage when it fails.
Result<Audience> audience_argument(const json::Json& args);

// Validates `value` as a `Profile` and returns its stored text (compact,
// keys bio, faqs, links, each faq question then answer); InvalidPage.
Result<std::string> profile_text(const json::Json& value);

// The empty profile in its stored form.
std::string empty_profile_text();

// args.disclosure as a switch: true turns it on; false needs
// args.acknowledged true (OperationConflict otherwise); InvalidPage for a
// disclosure that is not a boolean.
Result<bool> disclosure_choice(const json::Json& args);

// args.revision: a JSON integer from 0 to the signed 64-bit limit, written
// without fraction or exponent; InvalidPage otherwise.
Result<std::int64_t> revision_argument(const json::Json& args);

// A JSON integer within the signed 64-bit range; nothing otherwise.
std::optional<std::int64_t> whole_number(const json::Json& value);

// Adds a column the table lacks, unless the store's schema stamp says it
// is there. Table, column and declaration are the callers' own constants,
// never input.
Result<void> add_missing_column(Replica& replica, std::string_view table, std::string_view column,
                                std::string_view declaration);

// The arguments of the activity log's `record`, read with their types (a
// key given twice, an unknown key or a wrong type reads as nothing); the
// rules on their values are the log's.
struct DraftEvent {
  std::string id;
  std::string face;
  std::string thread_id;
  std::string peer;
  std::int64_t revision = 0;
  std::string decision;
  std::vector<std::string> facts;
  bool background = false;
  std::optional<std::string> turn_hash;
};
std::optional<DraftEvent> read_draft_event(const json::Json& args);

// 36 bytes, each a hyphen or a hexadecimal digit of either case.
bool draft_id_shape(std::string_view id);

// The index after `prefix` of a fact id: unsigned decimal, a leading plus
// allowed.
std::optional<std::uint64_t> fact_index(std::string_view fact, std::string_view prefix);

// The members of a draft object the review queue reads, checked: a face
// that is not one of the four and another owner are OwnerMismatch, every
// other broken rule InvalidPage.
struct QueuedDraft {
  std::string face;
  std::string thread_id;
  std::string peer;
  std::int64_t revision = 0;
  std::string activity_id;
  std::string turn_hash;
  std::string kind;  // the face event kind: "review" or "needs_you"
  std::string text;  // the whole object, compact
};
Result<QueuedDraft> read_queued_draft(const json::Json& draft, std::string_view owner);

// The audience entries of a face, {threadId, peer} per row of a query of
// (thread_id, peer); Storage for a row that does not read.
Result<json::Json> audience_entries(sqlite::Statement& rows);

// Ends the automatic replies held for a thread that a face takes, and its
// active reply missions when `missions`.
Result<void> cancel_automatic(sqlite::Database& db, const std::string& thread_id, bool missions);

// The topic labels as the log stores them: a compact JSON array text.
std::string topics_text(const json::Json& topics);

}  // namespace ostrel::worker::faces
