#include "desktop/sources/photos/photo_answers.h"

#include <cstdlib>
#include <memory>

#include "desktop/account/account_commands.h"

namespace ostrel::photos {

using json::Json;

namespace {

bool whole_in_range(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(kLatestFilterMs);
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    return n >= 0 && n <= kLatestFilterMs;
  }
  return false;
}

bool member_allowed(const std::string& key, const Json& value) {
  if (key == "favorites" || key == "screenshots") return value.is_boolean();
  if (key == "kind") return value.is_string() && (value == "photo" || value == "video");
  if (key == "from" || key == "to") return whole_in_range(value);
  if (key == "album") {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    return !text.empty() && text.size() <= kMaxAlbumBytes && text.find('\0') == std::string::npos;
  }
  return false;
}

}  // namespace

std::expected<std::uint32_t, std::string> preview_edge(std::string_view operation,
                                                       std::optional<std::uint32_t> target) {
  const bool thumbnail = operation == "thumbnail" || operation == "thumbnail_network";
  const std::uint32_t low = thumbnail ? 160 : 640, high = thumbnail ? 1024 : 2048;
  if (!target) return thumbnail ? 640u : 1280u;
  if (*target < low || *target > high) return std::unexpected(std::string(kPreviewSizeText));
  return *target;
}

std::expected<std::string, std::string> query_filter(const Json* filter) {
  if (filter == nullptr || !filter->is_object()) return std::unexpected(std::string(kChooseViewText));
  // nlohmann's object keeps its keys sorted, so equal filters dump equally.
  for (const auto& [key, value] : filter->items()) {
    if (!member_allowed(key, value)) return std::unexpected(std::string(kUnsupportedViewText));
  }
  if (filter->contains("from") && filter->contains("to") &&
      (*filter)["from"].get<std::int64_t>() >= (*filter)["to"].get<std::int64_t>()) {
    return std::unexpected(std::string(kEndDateText));
  }
  return json::dump(*filter);
}

Json saved_preview(const Json& value) {
  Json kept = Json::object();
  if (!value.is_object()) return kept;
  for (const char* key : {"id", "thumbnail", "previewStatus", "previewPixels"}) {
    if (value.contains(key)) kept[key] = value[key];
  }
  return kept;
}

std::string authorization_name(std::int32_t status) {
  // The system's access levels are those of its address book, and below
  // them the states in which no level could be read.
  if (status == -3) return "unsupported_os";
  if (status < 0) return "unavailable";
  return ostrel_account::contacts_status_name(static_cast<std::uint32_t>(status));
}

std::expected<Json, std::string> bridge_result(char* text) {
  std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
  if (!owned) return std::unexpected(std::string(kUnavailableText));
  auto parsed = json::parse_strict(owned.get());
  if (!parsed) return std::unexpected(std::string(kResponseUnavailableText));
  return std::move(*parsed);
}

}  // namespace ostrel::photos
