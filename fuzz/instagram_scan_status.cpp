// The worker's scan projection as the scan task reads it: whatever the
// worker printed, a parsed progress holds only times in range, known names,
// short codes and budget values within their bounds, and writes back as the
// same progress.
#include <cmath>

#include "core/json.h"
#include "desktop/sources/instagram_scan/progress.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
using instagram_scan::KindProgress;
using instagram_scan::Progress;

namespace {

void check_time(const std::optional<double>& at) {
  if (at) promise(std::isfinite(*at) && *at >= 0 && *at <= instagram_scan::kLatestTime, "a time out of range");
}

void check_kind(const KindProgress& kind) {
  check_time(kind.last_completed_at);
  check_time(kind.retry_at);
  check_time(kind.next_page_at);
  if (kind.next_mode) {
    promise(*kind.next_mode == "continue" || *kind.next_mode == "rescan" || *kind.next_mode == "delta",
            "an unknown mode");
  }
  if (kind.hold) {
    promise(*kind.hold == "fresh" || *kind.hold == "trickle" || *kind.hold == "paused" || *kind.hold == "budget",
            "an unknown hold");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  auto progress = Progress::parse(*parsed);
  if (!progress) {
    promise(progress.error() == instagram_scan::kInvalidStatusText, "an unnamed refusal");
    return 0;
  }
  check_kind(progress->followers);
  check_kind(progress->following);
  check_time(progress->retry_at);
  if (progress->retry_code) promise(progress->retry_code->size() <= 80, "a long code");
  if (progress->budget) {
    for (const auto& [key, value] : progress->budget->items()) {
      promise(value.is_null() || (value.is_number_integer() && value.get<std::int64_t>() >= 0 &&
                                  value.get<std::int64_t>() <= instagram_scan::kMaxBudgetValue),
              "a budget value out of range");
    }
    promise(progress->budget->size() == 4, "budget keys beyond the four");
  }
  // Written back with its two lists inside a worker-like projection, the
  // progress reads the same.
  json::Json written = progress->json();
  json::Json scan{{"kinds", {{"followers", written["followers"]}, {"following", written["following"]}}},
                  {"retryAt", written["retryAt"]},
                  {"retryCode", written["retryCode"]},
                  {"budget", written["budget"]},
                  {"throttled", written["throttled"]}};
  auto again = Progress::parse(scan);
  promise(again.has_value() && json::dump(again->json()) == json::dump(written), "a progress that does not round-trip");
  return 0;
}
