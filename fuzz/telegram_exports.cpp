// Telegram Desktop exports: any bytes give activity or one of the reader's
// sentences, never a throw; activity keeps at most 200 rows of personal
// chats, each with its counts and at most 30 days, newest first.
#include "desktop/sources/telegram/export_reader.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  const std::int64_t now = 1'760'000'000;
  auto result = telegram::project(text, now);
  if (!result) {
    const std::string& error = result.error();
    promise(error == telegram::kNotExportText || error == telegram::kDamagedText ||
                error == telegram::kUnsupportedText ||
                error == telegram::kTooManyText || error == telegram::kTooLargeText,
            "a refused export has another sentence");
    return 0;
  }
  const auto& rows = (*result)["rows"];
  promise(rows.is_array() && rows.size() <= telegram::kMaxActivityRows, "too many rows");
  std::int64_t previous = INT64_MAX;
  for (const auto& row : rows) {
    const std::string& peer = row["peer"].get_ref<const std::string&>();
    promise(peer.starts_with("telegram:user:") && peer.size() > 14, "a row names no Telegram user");
    std::int64_t last = row["lastAt"].get<std::int64_t>();
    promise(last <= previous, "rows are not newest first");
    promise(last <= now && last >= now - telegram::kWindowSeconds, "a row lies outside the window");
    previous = last;
    promise(row["sent"].get<std::uint64_t>() + row["received"].get<std::uint64_t>() >= 1, "a row counts nothing");
    const auto& days = row["days"];
    promise(days.is_array() && !days.empty() && days.size() <= 30, "a row's days are off");
    for (std::size_t i = 1; i < days.size(); ++i) {
      promise(days[i - 1]["day"].get<std::string>() > days[i]["day"].get<std::string>(), "days are not newest first");
    }
  }
  return 0;
}
