// A `get_people` tool result as the birthday view reads it: whatever the
// result holds, every row made of it has its six keys, a ten-byte birthday,
// a precision of the two known, texts within their lengths and a photo that
// is an https link or null.
#include "desktop/calendar/birthdays/birthday_rows.h"
#include "desktop/sources/messages/unicode_text.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto result = json::parse_strict(fuzz::text_of(data, size));
  if (!result) return 0;
  auto page = birthdays::tool_data(*result);
  if (!page || !page->is_object() || !page->contains("people") || !(*page)["people"].is_array()) return 0;
  for (const auto& person : (*page)["people"]) {
    auto row = birthdays::birthday_row(person);
    if (!row) continue;
    promise(row->size() == 6, "a row without its six keys");
    promise((*row)["birthday"].get<std::string>().size() == 10, "a birthday not of ten bytes");
    promise((*row)["precision"] == "full" || (*row)["precision"] == "month_day", "an unknown precision");
    promise(local_messages::char_count((*row)["id"].get<std::string>()) <= birthdays::kMaxIdCharacters, "a long id");
    promise(local_messages::char_count((*row)["name"].get<std::string>()) <= birthdays::kMaxNameCharacters,
            "a long name");
    const auto& photo = (*row)["photo"];
    promise(photo.is_null() || birthdays::https(photo).has_value(), "a photo that is not an https link");
    (void)json::dump(*row);
  }
  return 0;
}
