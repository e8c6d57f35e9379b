// The worker's message-activity reply as the desktop reads it: whatever the
// worker printed, a failure name is short and plain, a retry time lies in
// range, a snapshot holds at most one row per person inside the window, and
// no route survives for a person named ambiguous.
#include <cmath>
#include <set>

#include "core/json.h"
#include "desktop/sources/instagram_dm_activity/activity_reply.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
namespace activity = instagram_dm_activity;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  for (bool succeeded : {true, false}) {
    auto reply = activity::parse_reply(*parsed, succeeded);
    if (auto* failed = std::get_if<activity::reply::Failed>(&reply)) {
      promise(failed->error.size() <= activity::kMaxErrorBytes, "a long failure name");
    } else if (auto* skipped = std::get_if<activity::reply::Skipped>(&reply)) {
      if (skipped->retry_at) {
        promise(std::isfinite(*skipped->retry_at) && *skipped->retry_at >= 0 &&
                    *skipped->retry_at <= activity::kLatestTime,
                "a retry time out of range");
      }
    } else {
      promise(succeeded, "activity from a failed run");
    }
  }
  const json::Json& value = parsed->is_object() && parsed->contains("activity") ? (*parsed)["activity"] : *parsed;
  constexpr std::int64_t kNow = 1'800'000'000;
  if (auto snapshot = activity::snapshot_in_zone(value, kNow, date::locate_zone("UTC"))) {
    std::set<std::string> people;
    for (const auto& row : (*snapshot)["rows"]) {
      promise(people.insert(row["peer"].get<std::string>()).second, "two rows for one person");
      const auto at = row["lastAt"].get<std::int64_t>();
      promise(at > 0 && at <= kNow && at >= kNow - activity::kWindowSeconds, "a row outside the window");
    }
  }
  if (auto found = activity::routes(value)) {
    std::set<std::string> ambiguous(found->ambiguous.begin(), found->ambiguous.end());
    for (const auto& [person, thread] : found->routes) {
      promise(!ambiguous.contains(person), "a route for an ambiguous person");
    }
  }
  return 0;
}
