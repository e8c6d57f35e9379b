// Missions read from the worker and upcoming events from the saved life
// context: any text gives a readable mission or none, and option rows that
// keep their limits.
#include "core/json.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/replies/auto_reply/mission.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  if (auto mission = missions::Mission::read(text)) {
    (void)mission->block();
    for (const auto& offer : mission->offers) promise(mission->offer(offer.id).has_value(), "an offer is not found");
  }
  auto parsed = json::parse_strict(text);
  if (!parsed) return 0;
  using namespace date::literals;
  const auto rows = missions::upcoming_events(*parsed, date::sys_days{2025_y / 3 / 14});
  promise(rows.size() <= missions::kMaxUpcomingEvents, "more than thirty rows");
  for (const auto& row : rows) {
    promise(row.size() == 3 && row["id"].is_string() && row["title"].is_string() && row["label"].is_string(),
            "a row of another shape");
    promise(local_messages::char_count(row["title"].get<std::string>()) <= 100, "a title over 100 characters");
    promise(local_messages::char_count(row["label"].get<std::string>()) <= 150, "a label over 150 characters");
  }
  return 0;
}
