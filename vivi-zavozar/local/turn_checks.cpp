#include "local/turn_checks.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "text/text_rules.h"

namespace ostrel::worker::local {

namespace {

using json::Json;

template <std::size_t N>
bool one_of(std::string_view value, const std::array<std::string_view, N>& names) {
  return std::find(names.begin(), names.end(), value) != names.end();
}

bool base64_text(const Json& value) {
  if (!value.is_string()) return false;
  const auto& data = value.get_ref<const std::string&>();
  return !data.empty() && std::all_of(data.begin(), data.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
  });
}

bool valid_image(const Json& image) {
  static constexpr std::array<std::string_view, 4> kMimeTypes = {"image/jpeg", "image/webp", "image/png", "image/gif"};
  if (!image.is_object() || image.size() != 3) return false;
  auto name = image.find("name");
  auto mime = image.find("mimeType");
  auto data = image.find("data");
  if (name == image.end() || mime == image.end() || data == image.end()) return false;
  if (!name->is_string() || name->get_ref<const std::string&>().size() > kMaxImageNameBytes) return false;
  if (!mime->is_string() || !one_of(mime->get_ref<const std::string&>(), kMimeTypes)) return false;
  return base64_text(*data);
}

// One value of a usage object; the top object is at depth 0.
bool usage_leaf(const Json& value, int depth) {
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
      return true;
    case Json::value_t::number_unsigned:
      return value.get<std::uint64_t>() < kUsageNumberLimit;
    case Json::value_t::number_integer:
      return value.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(value.get<std::int64_t>()) < kUsageNumberLimit;
    case Json::value_t::string: {
      const auto& s = value.get_ref<const std::string&>();
      return s.size() <= kMaxUsageTextBytes && text::free_of_controls(s);
    }
    case Json::value_t::object:
      if (depth >= 2 || value.size() > kMaxUsageMembers) return false;
      for (const auto& [key, member] : value.items()) {
        if (key.size() > kMaxUsageKeyBytes || !usage_leaf(member, depth + 1)) return false;
      }
      return true;
    default:  // arrays, fractions
      return false;
  }
}

bool steer_id(const Json& value) {
  if (!value.is_string()) return false;
  const auto& id = value.get_ref<const std::string&>();
  return !id.empty() && id.size() <= kMaxSteerIdBytes && std::all_of(id.begin(), id.end(), [](unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool steer_offset(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= kMaxSteerOffset;
  if (value.is_number_integer()) return value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= static_cast<std::int64_t>(kMaxSteerOffset);
  return false;
}

bool steer_at(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
  return value.is_number_integer() && value.get<std::int64_t>() >= 0;
}

}  // namespace

bool valid_runtime(std::string_view runtime) {
  static constexpr std::array<std::string_view, 4> kRuntimes = {"claude", "codex", "cursor", "local"};
  return one_of(runtime, kRuntimes);
}

bool valid_mode(std::string_view mode) {
  static constexpr std::array<std::string_view, 5> kModes = {"ask", "plan", "agent", "inbox", "build"};
  return one_of(mode, kModes);
}

bool valid_section(std::string_view section) {
  static constexpr std::array<std::string_view, 9> kSections = {
      "identity", "calendar", "relationships", "goals", "mood", "patterns", "memories", "instagram", "recent_interactions"};
  return one_of(section, kSections);
}

bool valid_images(const Json& images) {
  return images.is_array() && std::all_of(images.begin(), images.end(), valid_image);
}

bool valid_usage(const Json& usage) {
  return usage.is_object() && usage_leaf(usage, 0) && json::dump(usage).size() <= kMaxUsageBytes;
}

bool valid_steers(const Json& steers) {
  if (!steers.is_array() || steers.size() > kMaxSteers) return false;
  std::set<std::string> ids;
  for (const auto& steer : steers) {
    if (!steer.is_object()) return false;
    auto id = steer.find("id");
    auto text_value = steer.find("text");
    auto offset = steer.find("offset");
    auto at = steer.find("at");
    if (id == steer.end() || text_value == steer.end() || offset == steer.end() || at == steer.end()) return false;
    if (!steer_id(*id) || !text_value->is_string() || !steer_offset(*offset) || !steer_at(*at)) return false;
    const auto& t = text_value->get_ref<const std::string&>();
    if (text::blank(t) || t.size() > kMaxSteerTextBytes) return false;
    if (!ids.insert(id->get<std::string>()).second) return false;
  }
  return true;
}

}  // namespace ostrel::worker::local
