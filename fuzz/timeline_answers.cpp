// The account service's timeline answer: any body that parses as JSON is
// cleaned into a timeline with status "ok", at most 14 dated days, every
// list within its cap and nothing the canonical writer refuses.
#include "desktop/calendar/ostrel_timeline/timeline_answer.h"
#include "desktop/replies/ostrel_inbox/timeline_fields.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto answer = json::parse_strict(fuzz::text_of(data, size));
  if (!answer) return 0;
  const json::Json cleaned = ostrel_timeline::sanitize_timeline(*answer);
  promise(cleaned.size() == 5 && cleaned["status"] == "ok", "a timeline without its five keys");
  promise(cleaned["days"].size() <= ostrel_timeline::kMaxTimelineDays, "more than fourteen days");
  const std::pair<const char*, std::size_t> caps[] = {{"events", 40}, {"visits", 20}, {"expenses", 30},
                                                      {"purchases", 10}, {"media", 10}, {"people", 30},
                                                      {"photos", 8}};
  for (const auto& day : cleaned["days"]) {
    promise(day["date"].is_string() && ostrel_timeline::is_date(day["date"].get<std::string>()), "an undated day");
    for (const auto& [list, cap] : caps) promise(day[list].size() <= cap, "a list past its cap");
    for (const auto& photo : day["photos"]) {
      promise(ostrel_timeline::https(photo["url"]).has_value(), "a photo without an https link");
    }
  }
  (void)json::dump(cleaned);
  return 0;
}
