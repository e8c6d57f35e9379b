// The local assistant's own calendar: dated entries (appointments and goals)
// that the interface and the assistant's tools add, list, change, search and
// delete. Times are stored as the caller gives them and compared as text;
// only the upcoming list reads them as instants, a time without a zone as
// this computer's local time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/json.h"
#include "desktop/assistant/local_db/plain_db.h"

namespace ostrel::local_db {

inline constexpr char kDefaultCategory[] = "Work";
inline constexpr char kDefaultPriority[] = "medium";

// The eleven values an entry is written with.
struct CalendarEntry {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::string start_time;
  std::string end_time;
  bool all_day = false;
  std::string category;
  std::optional<std::string> priority;  // absent: "medium"
  bool is_goal = false;
  std::optional<std::string> recurrence;
  std::optional<std::int32_t> reminder_minutes;
};

// Creates the table and adds the columns an older layout lacks.
Status init_calendar_db(const std::filesystem::path& db);
Result<std::int32_t> add_calendar_event(const std::filesystem::path& db, const CalendarEntry& entry);
// `CalendarEvent`s by start text.
Result<json::Json> get_calendar_events(const std::filesystem::path& db);
// Entries whose start text lies between the two texts, both included.
Result<json::Json> get_events_in_range(const std::filesystem::path& db, const std::string& start_date,
                                       const std::string& end_date);
// Entries starting now or later, soonest first; a negative limit gives all.
Result<json::Json> get_upcoming_events(const std::filesystem::path& db, std::int64_t limit);
// Replaces all eleven values of the entry; an unknown id changes nothing.
Status update_calendar_event(const std::filesystem::path& db, std::int64_t id, const CalendarEntry& entry);
Status delete_calendar_event(const std::filesystem::path& db, std::int64_t id);
// Entries whose title, description or location is LIKE %query%.
Result<json::Json> search_calendar_events(const std::filesystem::path& db, const std::string& query);

}  // namespace ostrel::local_db
