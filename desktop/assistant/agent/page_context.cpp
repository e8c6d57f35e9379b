#include "desktop/assistant/agent/page_context.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "core/ascii.h"
#include "desktop/assistant/agent/characters.h"

namespace ostrel::ostrel_agent {

using json::Json;

namespace {

struct Page {
  std::string_view id;
  std::string_view title;
  std::string_view section;  // the section that lets the page's selection through; empty for none
};

constexpr std::array<Page, 14> kPages = {{
    {"today", "Today", ""},
    {"inbox", "Inbox", ""},
    {"photos", "Photos", ""},
    {"signal", "Signal", ""},
    {"timeline", "Timeline", ""},
    {"calendar", "Calendar", "calendar"},
    {"contacts", "Contacts", "relationships"},
    {"messages", "iMessage", ""},
    {"whatsapp", "WhatsApp", ""},
    {"telegram", "Telegram", ""},
    {"settings", "Settings", ""},
    {"instagram", "Instagram", "instagram"},
    {"artifacts", "Artifacts", ""},
    {"integrations", "Integrations", ""},
}};

constexpr std::array<std::string_view, 3> kItemTypes = {"instagram_account", "instagram_plan", "event"};
constexpr std::array<std::string_view, 2> kRecordKinds = {"story", "post"};
constexpr std::string_view kViewIdPunctuation = "-._";

const Page* find_page(std::string_view id) {
  auto found = std::ranges::find(kPages, id, &Page::id);
  return found == kPages.end() ? nullptr : &*found;
}

const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const std::string* text_member(const Json& object, const char* key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// A whole JSON number from 0 to `max`; floats never count.
std::optional<std::int64_t> bounded_integer(const Json* value, std::int64_t max) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(max)) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    if (number < 0 || number > max) return std::nullopt;
    return number;
  }
  return std::nullopt;
}

bool digits(std::string_view text, std::size_t min, std::size_t max, unsigned& out) {
  if (text.size() < min || text.size() > max) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// A calendar date written year-month-day: a year of up to four digits, a
// month and a day of one or two.
std::optional<std::chrono::sys_days> parse_date(std::string_view text) {
  std::size_t first = text.find('-');
  std::size_t second = first == std::string_view::npos ? first : text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  unsigned year = 0, month = 0, day = 0;
  if (!digits(text.substr(0, first), 1, 4, year) || !digits(text.substr(first + 1, second - first - 1), 1, 2, month) ||
      !digits(text.substr(second + 1), 1, 2, day)) {
    return std::nullopt;
  }
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(year)), std::chrono::month(month),
                                   std::chrono::day(day)};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

std::optional<Json> selected_date(const Json& page) {
  const std::string* date = text_member(page, "selectedDate");
  if (date == nullptr || !parse_date(*date)) return std::nullopt;
  return Json(*date);
}

std::optional<Json> selected_item(const Json& page) {
  const Json* item = member(page, "selectedItem");
  if (item == nullptr) return std::nullopt;
  const std::string* type = text_member(*item, "type");
  const std::string* id = text_member(*item, "id");
  if (type == nullptr || std::ranges::find(kItemTypes, *type) == kItemTypes.end()) return std::nullopt;
  if (id == nullptr || id->empty() || id->size() > kMaxItemIdBytes || holds_control(*id)) return std::nullopt;
  return Json{{"id", *id}, {"type", *type}};
}

std::optional<Json> selected_window(const Json& page) {
  const Json* window = member(page, "window");
  if (window == nullptr) return std::nullopt;
  const std::string* from = text_member(*window, "from");
  const std::string* to = text_member(*window, "to");
  if (from == nullptr || to == nullptr) return std::nullopt;
  auto first = parse_date(*from), last = parse_date(*to);
  if (!first || !last || *last < *first || (*last - *first).count() > kMaxWindowDays) return std::nullopt;
  return Json{{"from", *from}, {"to", *to}};
}

Json text_or_null(const std::string* text, std::size_t max_bytes) {
  return text != nullptr && text->size() <= max_bytes ? Json(*text) : Json(nullptr);
}

std::optional<Json> visible_record(const Json& entry) {
  const std::string* id = text_member(entry, "id");
  const std::string* title = text_member(entry, "title");
  if (id == nullptr || id->size() > kMaxItemIdBytes || title == nullptr) return std::nullopt;
  const std::string* kind = text_member(entry, "kind");
  auto media = bounded_integer(member(entry, "mediaCount"), kMaxMediaCount);
  return Json{
      {"date", text_or_null(text_member(entry, "date"), kMaxRecordDateBytes)},
      {"id", *id},
      {"kind", kind != nullptr && std::ranges::find(kRecordKinds, *kind) != kRecordKinds.end() ? Json(*kind)
                                                                                                 : Json(nullptr)},
      {"mediaCount", media ? Json(*media) : Json(nullptr)},
      {"time", text_or_null(text_member(entry, "time"), kMaxRecordTimeBytes)},
      {"title", std::string(first_characters(*title, kMaxRecordTitleCharacters))},
  };
}

// The first ten entries are looked at; those dropped still count.
Json visible_records(const Json& page) {
  Json records = Json::array();
  const Json* sent = member(page, "visibleRecords");
  if (sent == nullptr || !sent->is_array()) return records;
  std::size_t examined = 0;
  for (const auto& entry : *sent) {
    if (examined++ == kMaxVisibleRecords) break;
    if (auto record = visible_record(entry)) records.push_back(std::move(*record));
  }
  return records;
}

bool view_id(const std::string& text) {
  return text.size() <= kMaxViewIdBytes && std::ranges::all_of(text, [](char c) {
           return ascii_alnum(c) || kViewIdPunctuation.find(c) != std::string_view::npos;
         });
}

}  // namespace

std::optional<std::string_view> page_title(std::string_view page_id) {
  const Page* page = find_page(page_id);
  if (page == nullptr) return std::nullopt;
  return page->title;
}

std::expected<std::optional<Json>, std::string> selected_page(const Json& page, std::span<const std::string> sections) {
  if (page.is_null()) return std::nullopt;
  if (json::dump(page).size() > kMaxPageBytes) return std::unexpected(std::string(kPageTooLargeText));
  const std::string* page_id = text_member(page, "pageId");
  if (page_id == nullptr) return std::unexpected(std::string(kInvalidPageText));
  const Page* known = find_page(*page_id);
  if (known == nullptr) return std::unexpected(std::string(kUnsupportedPageText));

  auto captured_at = bounded_integer(member(page, "capturedAt"), kMaxCapturedAt);
  Json context = {
      {"capturedAt", captured_at ? Json(*captured_at) : Json(nullptr)},
      {"page", *page_id},
      {"schemaVersion", 1},
      {"source", "ostrel_desktop_ui"},
      {"timestampUnit", "unix_milliseconds"},
      {"title", known->title},
  };
  if (const std::string* view = text_member(page, "viewId"); view != nullptr && view_id(*view)) {
    context["viewId"] = *view;
  }

  bool section_selected = !known->section.empty() && std::ranges::find(sections, known->section) != sections.end();
  if (section_selected) {
    if (auto date = selected_date(page)) context["selectedDate"] = std::move(*date);
    if (auto item = selected_item(page)) context["selectedItem"] = std::move(*item);
    if (auto window = selected_window(page)) context["window"] = std::move(*window);
    if (known->id == "calendar" || known->id == "instagram") context["visibleRecords"] = visible_records(page);
  }
  return context;
}

}  // namespace ostrel::ostrel_agent
