#include "desktop/data/action_validation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

namespace ostrel::ostrel_data {

namespace {

using json::Json;
using Refusal = ActionRefusal;

constexpr std::array<std::string_view, kActionRefusalCount> kRefusalTexts = {
    "Choose a calendar, contact or moment action",
    "Invalid action fields",
    "Unsupported action field",
    "Only JPEG previews for a Ostrel moment can be attached",
    "Invalid saved photo attachment",
    "Only JPEG previews can be attached",
    "Choose a photo preview",
    "Photo preview is too large",
    "Invalid photo preview",
    "Invalid JPEG preview",
    "Invalid favorite value",
    "Choose a valid goal number",
    "Choose a positive goal target",
    "Choose a valid reminder time",
    "Choose contact names",
    "Choose up to 25 short contact names",
    "Action fields must be text",
    "Shorten the proposed change",
    "Invalid saved record version",
    "Select an existing Ostrel record",
    "Choose a valid date",
    "Choose a valid time",
    "A title or name is required",
    "Invalid contact priority",
    "Choose a target and the fields to change",
};

constexpr std::size_t kMaxTextBytes = 4000;
constexpr std::size_t kMaxVersionBytes = 64;
constexpr std::uint64_t kMaxReminderMinutes = 10080;
constexpr std::size_t kMaxPeopleNames = 25;
constexpr std::size_t kMaxPersonNameBytes = 120;
constexpr std::size_t kMaxPreviewChars = 1'048'576;
constexpr std::size_t kMinPreviewBytes = 3;
constexpr std::size_t kMaxPreviewBytes = 786'432;

struct KindRule {
  std::string_view kind;
  std::vector<std::string_view> allowed;
  std::vector<std::string_view> required;
};

const std::vector<KindRule>& kind_rules() {
  static const std::vector<KindRule> rules = {
      {"log_event",
       {"title", "event_date", "event_time", "end_date", "end_time", "timezone", "reminder_enabled",
        "reminder_minutes_before", "location", "description"},
       {"title", "event_date"}},
      {"update_event",
       {"event_id", "title", "event_date", "event_time", "end_date", "end_time", "timezone", "reminder_enabled",
        "reminder_minutes_before", "location", "description", "expected_updated_at"},
       {"event_id"}},
      {"delete_event", {"event_id"}, {"event_id"}},
      {"log_moment", {"title", "moment_date", "location_name", "description", "people_names"}, {"title", "moment_date"}},
      {"create_goal",
       {"title", "description", "category", "target_type", "target_value", "target_unit", "current_value",
        "habit_frequency", "habit_target_count", "start_date", "target_date", "priority", "checkin_frequency",
        "motivation", "obstacles"},
       {"title"}},
      {"update_goal",
       {"goal_id", "title", "description", "category", "target_type", "target_value", "target_unit", "current_value",
        "habit_frequency", "habit_target_count", "target_date", "priority", "checkin_frequency", "motivation",
        "obstacles", "status", "note"},
       {"goal_id"}},
      {"create_person", {"name", "relationship", "notes"}, {"name"}},
      {"update_person",
       {"person_id", "name", "relationship", "notes", "tier", "is_favorite", "last_interaction_at",
        "expected_updated_at"},
       {"person_id"}},
      {"upload_photo", {"entity_type", "entity_id", "image_base64", "mime_type", "filename", "role", "asset_id"}, {}},
  };
  return rules;
}

const std::vector<std::string_view> kSavedPhotoRequired = {"entity_type", "entity_id", "asset_id", "role"};
const std::vector<std::string_view> kNewPhotoRequired = {"entity_type", "entity_id", "image_base64",
                                                         "mime_type",   "filename",  "role"};

bool contains(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!is_digit(text[i])) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

bool valid_day(int year, int month, int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return false;
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= last;
}

bool parses_as_time(std::string_view text) {
  if (text.size() != 5 || text[2] != ':') return false;
  auto hour = digits(text, 0, 2);
  auto minute = digits(text, 3, 2);
  return hour && minute && *hour <= 23 && *minute <= 59;
}

// An RFC 3339 date-time with an offset: date "T" time[.fraction] (Z | ±hh:mm).
bool parses_as_rfc3339(std::string_view text) {
  if (text.size() < 20 || !parses_as_date(text.substr(0, 10))) return false;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
  auto hour = digits(text, 11, 2);
  auto minute = digits(text, 14, 2);
  auto second = digits(text, 17, 2);
  if (text[13] != ':' || text[16] != ':' || !hour || !minute || !second || *hour > 23 || *minute > 59 ||
      *second > 60) {
    return false;
  }
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    std::size_t start = ++at;
    while (at < text.size() && is_digit(text[at])) ++at;
    if (at == start) return false;
  }
  std::string_view offset = text.substr(at);
  if (offset == "Z" || offset == "z") return true;
  if (offset.size() != 6 || (offset[0] != '+' && offset[0] != '-') || offset[3] != ':') return false;
  auto offset_hour = digits(offset, 1, 2);
  auto offset_minute = digits(offset, 4, 2);
  return offset_hour && offset_minute && *offset_hour <= 23 && *offset_minute <= 59;
}

// Decodes one UTF-8 character at `at`; nothing for a broken sequence.
std::optional<std::pair<char32_t, std::size_t>> decode_at(std::string_view text, std::size_t at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return std::pair<char32_t, std::size_t>{lead, 1};
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  char32_t value = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return std::nullopt;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  return std::pair<char32_t, std::size_t>{value, length};
}

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Whether the text holds anything but Unicode white space.
bool blank(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    auto decoded = decode_at(text, at);
    if (!decoded || !white_space(decoded->first)) return false;
    at += decoded->second;
  }
  return true;
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (is_digit(c)) return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with required, canonical padding.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    std::size_t padding = 0;
    if (last) padding = (text[at + 3] == '=') + (text[at + 2] == '=' && text[at + 3] == '=');
    std::uint32_t group = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      int value = 0;
      if (i >= 4 - padding) {
        value = 0;
      } else {
        value = base64_value(text[at + i]);
        if (value < 0) return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    // Bits left over beside the padding must be zero in the canonical form.
    if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<std::uint8_t>(group));
  }
  return out;
}

const std::string* text_member(const Json& fields, std::string_view name) {
  auto it = fields.find(std::string(name));
  if (it == fields.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<Refusal> photo_check(const Json& fields, bool& saved_photo) {
  const std::string* entity_type = text_member(fields, "entity_type");
  const std::string* role = text_member(fields, "role");
  if (!entity_type || *entity_type != "moment" || !role || *role != "thumbnail") return Refusal::PhotoNotMomentThumbnail;
  saved_photo = fields.contains("asset_id");
  if (saved_photo) {
    const std::string* asset = text_member(fields, "asset_id");
    if (fields.contains("image_base64") || !asset || !parses_as_uuid(*asset)) return Refusal::SavedPhotoInvalid;
    return std::nullopt;
  }
  const std::string* mime = text_member(fields, "mime_type");
  if (!mime || *mime != "image/jpeg") return Refusal::PhotoNotJpegType;
  const std::string* image = text_member(fields, "image_base64");
  if (!image) return Refusal::PhotoMissing;
  if (image->size() > kMaxPreviewChars) return Refusal::PhotoTooLarge;
  auto bytes = decode_base64(*image);
  if (!bytes) return Refusal::PhotoNotBase64;
  if (bytes->size() < kMinPreviewBytes || bytes->size() > kMaxPreviewBytes || (*bytes)[0] != 0xFF ||
      (*bytes)[1] != 0xD8 || (*bytes)[2] != 0xFF) {
    return Refusal::PhotoNotJpeg;
  }
  return std::nullopt;
}

std::optional<Refusal> text_rules(std::string_view kind, std::string_view name, const std::string& text) {
  if (name == "expected_updated_at") {
    if (text.size() > kMaxVersionBytes || !parses_as_rfc3339(text)) return Refusal::RecordVersionInvalid;
    return std::nullopt;
  }
  bool update_event = kind == "update_event";
  if (one_of(name, {"goal_id", "event_id", "person_id", "entity_id", "asset_id"}) && !parses_as_uuid(text)) {
    return Refusal::RecordIdInvalid;
  }
  if (one_of(name, {"start_date", "target_date", "event_date", "end_date", "moment_date", "last_interaction_at"}) &&
      !parses_as_date(text) && !(update_event && name == "end_date" && text.empty())) {
    return Refusal::DateInvalid;
  }
  if (one_of(name, {"event_time", "end_time"}) && !parses_as_time(text) && !(update_event && text.empty())) {
    return Refusal::TimeInvalid;
  }
  if (one_of(name, {"title", "name"}) && blank(text)) return Refusal::TitleMissing;
  if (name == "tier" && !one_of(text, {"vip", "normal", "low"})) return Refusal::TierInvalid;
  return std::nullopt;
}

std::optional<double> finite_number(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  double number = value.get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<Refusal> value_rules(std::string_view kind, std::string_view name, const Json& value) {
  if (one_of(name, {"is_favorite", "reminder_enabled"})) {
    return value.is_boolean() ? std::nullopt : std::optional(Refusal::NotBoolean);
  }
  if (one_of(name, {"target_value", "current_value", "habit_target_count"})) {
    auto number = finite_number(value);
    if (!number || *number < 0) return Refusal::GoalNumberInvalid;
    if (name == "target_value" && !(*number > 0)) return Refusal::GoalTargetNotPositive;
    if (name == "habit_target_count" && (*number < 1 || std::floor(*number) != *number)) {
      return Refusal::GoalTargetNotPositive;
    }
    return std::nullopt;
  }
  if (name == "reminder_minutes_before") {
    bool whole = value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    if (!whole || value.get<std::uint64_t>() > kMaxReminderMinutes) return Refusal::ReminderInvalid;
    return std::nullopt;
  }
  if (name == "people_names") {
    if (!value.is_array()) return Refusal::PeopleNamesNotArray;
    if (value.size() > kMaxPeopleNames) return Refusal::PeopleNamesInvalid;
    for (const auto& person : value) {
      if (!person.is_string()) return Refusal::PeopleNamesInvalid;
      const auto& text = person.get_ref<const std::string&>();
      if (text.size() > kMaxPersonNameBytes || blank(text) || has_nul(text)) return Refusal::PeopleNamesInvalid;
    }
    return std::nullopt;
  }
  if (name == "image_base64") return std::nullopt;
  if (!value.is_string()) return Refusal::FieldNotText;
  const auto& text = value.get_ref<const std::string&>();
  if (text.size() > kMaxTextBytes || has_nul(text)) return Refusal::FieldTooLong;
  return text_rules(kind, name, text);
}

std::optional<Refusal> check(std::string_view kind, const Json& fields) {
  const auto& rules = kind_rules();
  auto rule = std::find_if(rules.begin(), rules.end(), [&](const KindRule& r) { return r.kind == kind; });
  if (rule == rules.end()) return Refusal::UnknownKind;
  if (!fields.is_object()) return Refusal::FieldsNotObject;
  if (fields.empty()) return Refusal::UnsupportedField;
  for (const auto& [name, value] : fields.items()) {
    if (!contains(rule->allowed, name)) return Refusal::UnsupportedField;
  }

  const std::vector<std::string_view>* required = &rule->required;
  if (kind == "upload_photo") {
    bool saved_photo = false;
    if (auto refused = photo_check(fields, saved_photo)) return refused;
    required = saved_photo ? &kSavedPhotoRequired : &kNewPhotoRequired;
  }
  // The object keeps its members in ascending byte order of their names.
  for (const auto& [name, value] : fields.items()) {
    if (auto refused = value_rules(kind, name, value)) return refused;
  }
  for (auto name : *required) {
    if (!fields.contains(std::string(name))) return Refusal::NothingToChange;
  }
  if (kind.starts_with("update_")) {
    std::size_t count = fields.size() - (fields.contains("expected_updated_at") ? 1 : 0);
    if (count <= 1) return Refusal::NothingToChange;
  }
  return std::nullopt;
}

}  // namespace

std::string_view refusal_text(ActionRefusal refusal) { return kRefusalTexts[static_cast<std::size_t>(refusal)]; }

std::expected<void, std::string> validate_action(std::string_view kind, const Json& fields) {
  if (auto refused = check(kind, fields)) return std::unexpected(std::string(refusal_text(*refused)));
  return {};
}

bool parses_as_uuid(std::string_view text) {
  if (text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  if (text.size() == 32) return std::all_of(text.begin(), text.end(), is_hex);
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

bool parses_as_date(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  auto year = digits(text, 0, 4);
  auto month = digits(text, 5, 2);
  auto day = digits(text, 8, 2);
  return year && month && day && valid_day(*year, *month, *day);
}

}  // namespace ostrel::ostrel_data
