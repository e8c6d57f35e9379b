#include "desktop/assistant/chat_artifacts/image_validation.h"

#include <array>
#include <string_view>

#include "core/base64.h"

namespace ostrel::chat_artifacts {

namespace {

using json::Json;

struct ImageType {
  std::string_view mime;
  std::size_t min_bytes;
  bool (*signed_as)(std::string_view bytes);
};

bool png(std::string_view b) { return b.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)); }
bool jpeg(std::string_view b) { return b.starts_with("\xff\xd8\xff"); }
bool gif(std::string_view b) { return b.starts_with("GIF87a") || b.starts_with("GIF89a"); }
// Bytes 4 to 7 hold the file size, which is not examined.
bool webp(std::string_view b) { return b.starts_with("RIFF") && b.substr(8, 4) == "WEBP"; }

constexpr std::array<ImageType, 4> kTypes = {{
    {"image/png", 8, png},
    {"image/jpeg", 3, jpeg},
    {"image/gif", 6, gif},
    {"image/webp", 12, webp},
}};

const std::string* text_member(const Json& image, const char* key) {
  if (!image.is_object()) return nullptr;
  auto it = image.find(key);
  if (it == image.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

bool has_signature(const Json& image, std::string_view bytes) {
  const std::string* mime = text_member(image, "mimeType");
  if (!mime) return false;
  for (const auto& type : kTypes) {
    if (*mime == type.mime) return bytes.size() >= type.min_bytes && type.signed_as(bytes);
  }
  return false;
}

}  // namespace

std::optional<std::string> validate_images(const std::vector<Json>& images) {
  if (images.size() > kMaxImages) return kTooManyImages;
  std::size_t total = 0;
  for (const auto& image : images) {
    const std::string* name = text_member(image, "name");
    if (!name) return kInvalidName;
    const std::string* data = text_member(image, "data");
    if (!data) return kInvalidData;
    if (image.size() != 3 || name->size() > kMaxNameBytes || data->size() > kMaxDataChars) return kInvalidAttachment;
    auto bytes = base64::decode(*data);
    if (!bytes) return kInvalidEncoding;
    total += bytes->size();
    if (!has_signature(image, *bytes) || total > kMaxTotalBytes) return kUnsupportedImage;
  }
  return std::nullopt;
}

}  // namespace ostrel::chat_artifacts
