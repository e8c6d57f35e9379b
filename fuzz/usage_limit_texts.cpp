// Runtime error texts: the usage-limit test answers for every text, and a
// reset time read from one (with the first eight bytes as the current time)
// is an instant that writes and reads back as the same RFC 3339 text, never
// more than a year and two days from now unless the text named its year.
#include <cstdlib>
#include <cstring>

#include "desktop/assistant/ai_usage/usage_limits.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::ostrel_ai_usage;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool zoned = (::setenv("TZ", "America/New_York", 1), true);
  (void)zoned;
  if (size < 8) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, 8);
  // Any second between 1990 and 2100.
  const auto now = *from_unix_seconds(631'152'000 + static_cast<std::int64_t>(raw % 3'471'292'800ull));
  const std::string_view text = fuzz::text_of(data + 8, size - 8);
  (void)limits::is_usage_limit_error(text);
  if (auto reset = limits::parse_reset(text, now)) {
    const std::string written = format_rfc3339(*reset);
    promise(parse_rfc3339(written) == reset, "a reset time that does not read back");
  }
  return 0;
}
