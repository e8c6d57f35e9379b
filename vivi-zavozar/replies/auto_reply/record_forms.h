// The shared pieces of the auto-reply store: the input rules for handles,
// contact ids, reply texts and one-line fields, the settings record with its
// defaults, the JSON forms of one automatic reply, mission, turn mark,
// shadow person and shadow run, the relationship classifier of voice
// examples, and three small look-ups. Every JSON object here is written with
// its keys in ascending byte order. Nothing keeps state; the readers work on
// the caller's statement, the look-ups on the caller's connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/sqlite.h"
#include "store/error.h"

namespace ostrel::worker {
class Replica;
}

namespace ostrel::worker::auto_reply {

inline constexpr std::size_t kMaxReplyChars = 2200;

// Not blank, at most 2,200 characters in all, no NUL.
bool valid_text(std::string_view text);

// One line of a request: null or absent gives nothing; a string has every
// run of white space made one space and its ends trimmed, and gives nothing
// when that leaves it empty; more than `max_chars` characters after that, or
// a value of another JSON type, is InvalidPage.
Result<std::optional<std::string>> line(const json::Json& value, std::size_t max_chars);

// `family`, `work`, `new` or `friends` for a free-text relationship.
std::string_view voice_bucket(std::string_view relationship);

// The owner's automatic-reply settings; the defaults stand while nothing
// is saved.
struct AutoReplySettings {
  std::int64_t delay_minutes = 5;
  std::int64_t daily_cap = 10;
  std::int64_t quiet_start = 1380;
  std::int64_t quiet_end = 480;
  bool enabled = false;
  bool signature = true;

  json::Json json() const;
};

// The select lists the readers below expect, in column order.
inline constexpr char kItemColumns[] =
    "id,thread_id,person_id,name,peer,received_at,owner_out_at,text,state,reason,due_at,forced,edited,"
    "claimed_at,sent_at,created_at,updated_at,context_hash";
inline constexpr char kMissionColumns[] =
    "id,thread_id,person_id,name,peer,kind,goal,offers,state,outcome,opened,created_at,updated_at";

// One automatic reply, one mission, one turn mark, one shadow person, one
// shadow run; Storage when a column is not of its type.
Result<json::Json> row_json(const sqlite::Statement& row);
Result<json::Json> mission_json(const sqlite::Statement& row);
Result<json::Json> turn_json(const sqlite::Statement& row);
Result<json::Json> shadow_person_json(const sqlite::Statement& row);
Result<json::Json> shadow_run_json(const sqlite::Statement& row);

// Whether the conversation has an active mission.
Result<bool> has_active_mission(Replica& replica, std::string_view thread_id);

// Whether the contact mirror holds this contact.
Result<bool> contact_exists(Replica& replica, std::string_view person_id);

// Whether some offer of the array has this id as its text `id`.
bool offer_listed(const json::Json& offers, std::string_view offer_id);

}  // namespace ostrel::worker::auto_reply
