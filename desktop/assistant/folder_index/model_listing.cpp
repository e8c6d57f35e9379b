#include "desktop/assistant/folder_index/model_listing.h"

#include <nlohmann/json.hpp>

namespace ostrel::folder_index {

namespace {

constexpr char kBadListingText[] = "The model repository's listing cannot be read";
constexpr std::size_t kSha256Digits = 64;
constexpr std::size_t kGitBlobDigits = 40;

std::optional<std::uint64_t> size_of(const nlohmann::json& object) {
  auto it = object.find("size");
  if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<std::uint64_t>();
}

std::string hex_member(const nlohmann::json& object, const char* key, std::size_t digits) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return "";
  std::string text = it->get<std::string>();
  return lower_hex(text, digits) ? text : "";
}

}  // namespace

bool lower_hex(std::string_view text, std::size_t digits) {
  if (text.size() != digits) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

Result<std::map<std::string, FileDigest>> read_listing(std::string_view text) {
  if (text.size() > kMaxListingBytes) return std::unexpected(std::string(kBadListingText));
  auto listing = nlohmann::json::parse(text, nullptr, false);
  if (listing.is_discarded() || !listing.is_array()) return std::unexpected(std::string(kBadListingText));
  std::map<std::string, FileDigest> out;
  for (const auto& entry : listing) {
    if (!entry.is_object()) continue;
    auto type = entry.find("type");
    auto path = entry.find("path");
    if (type == entry.end() || *type != "file" || path == entry.end() || !path->is_string()) continue;
    FileDigest digest;
    digest.size = size_of(entry);
    digest.git_blob = hex_member(entry, "oid", kGitBlobDigits);
    if (auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
      // The blob id of a large file is that of its pointer, not its content.
      digest.git_blob.clear();
      digest.sha256 = hex_member(*lfs, "oid", kSha256Digits);
      digest.size = size_of(*lfs);
    }
    if (digest.sha256.empty() && digest.git_blob.empty()) continue;
    if (!digest.size) continue;
    out.emplace(path->get<std::string>(), std::move(digest));
  }
  return out;
}

}  // namespace ostrel::folder_index
