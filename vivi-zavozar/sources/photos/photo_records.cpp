#include "sources/photos/photo_records.h"

#include <array>
#include <limits>
#include <string_view>

#include "store/values.h"

namespace ostrel::worker::photos {

namespace {

using json::Json;

constexpr std::array<std::string_view, 14> kRecordKeys = {
    "id",        "kind",       "width",        "height",        "duration",      "favorite",      "filename",
    "location",  "createdAt",  "thumbnail",    "modifiedAt",    "isScreenshot",  "previewPixels", "previewStatus",
};
constexpr std::array<std::string_view, 3> kPreviewKeys = {"thumbnail", "previewPixels", "previewStatus"};
constexpr std::string_view kJpegDataUrl = "data:image/jpeg;base64,";

std::unexpected<Error> invalid() { return std::unexpected(Error::InvalidPage); }

template <std::size_t N>
bool one_of(std::string_view key, const std::array<std::string_view, N>& keys) {
  for (auto k : keys) {
    if (k == key) return true;
  }
  return false;
}

bool base64_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '/' ||
         c == '=';
}

bool thumbnail_ok(const Json& value) {
  if (!value.is_string()) return false;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.starts_with(kJpegDataUrl)) return false;
  auto payload = text.substr(kJpegDataUrl.size());
  if (payload.empty() || payload.size() > kMaxThumbnailChars) return false;
  for (char c : payload) {
    if (!base64_char(c)) return false;
  }
  return true;
}

}  // namespace

Result<void> validate(const Json& record) {
  if (!record.is_object()) return invalid();
  for (const auto& [key, value] : record.items()) {
    if (!one_of(key, kRecordKeys)) return invalid();
  }
  auto id = record.find("id");
  if (id == record.end() || !id->is_string()) return invalid();
  const auto& id_text = id->get_ref<const std::string&>();
  if (id_text.empty() || id_text.size() > kMaxPhotoIdBytes || id_text.find('\0') != std::string::npos) return invalid();
  auto kind = record.find("kind");
  if (kind == record.end() || !(*kind == "photo" || *kind == "video")) return invalid();
  auto text = encode(record);
  if (!text) return std::unexpected(text.error());
  if (text->size() > kMaxPhotoRecordBytes) return invalid();
  if (auto thumb = record.find("thumbnail"); thumb != record.end() && !thumbnail_ok(*thumb)) return invalid();
  return {};
}

Result<void> check_catalog_batch(const Json& items) {
  for (const auto& record : items) {
    if (auto r = validate(record); !r) return r;
    if (json::dump(record).size() > kMaxCatalogRecordBytes) return invalid();
    for (auto key : kPreviewKeys) {
      if (record.contains(key)) return invalid();
    }
  }
  return {};
}

std::int64_t captured_of(const Json& record) {
  auto created = record.find("createdAt");
  if (created == record.end()) return 0;
  if (created->is_number_unsigned()) {
    auto value = created->get<std::uint64_t>();
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(value)
                                                                                         : 0;
  }
  if (created->is_number_integer()) return created->get<std::int64_t>();
  return 0;
}

}  // namespace ostrel::worker::photos
