#include "desktop/sources/source_avatars/declare_answers.h"

#include "core/percent.h"
#include "desktop/sources/social_mirror/storage_upload.h"
#include "desktop/sources/source_avatars/avatar_roads.h"

namespace ostrel::source_avatars {
namespace {

using json::Json;

const std::string* text(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

}  // namespace

std::optional<std::string> unhex(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = percent::hex_value(text[i]);
    int low = percent::hex_value(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
  }
  return out;
}

AnswerStep answer_step(const Json& element, const std::vector<Json>& due, std::string_view storage_host) {
  const std::string* source = text(element, "source");
  const std::string* sha = text(element, "sha256");
  if (source == nullptr || sha == nullptr) return {};
  const Json* match = nullptr;
  for (const Json& item : due) {
    const std::string* s = text(item, "source");
    const std::string* d = text(item, "sha256");
    if (s != nullptr && d != nullptr && *s == *source && *d == *sha) {
      match = &item;
      break;
    }
  }
  if (match == nullptr) return {};
  const std::string* state = text(element, "state");
  Json finished = {{"source", *source}, {"sha256", *sha}};
  if (state != nullptr && *state == "stored") return StoredPhoto{std::move(finished)};
  if (state == nullptr || *state != "upload") return {};
  const std::string* address = text(element, "signedUrl");
  if (address == nullptr) return {};
  auto url = social_mirror::upload_url(*address, storage_host);
  const std::string* jpeg = text(*match, "jpeg");
  auto bytes = jpeg != nullptr ? unhex(*jpeg) : std::nullopt;
  if (!url || !bytes) return {};
  auto hash = match->find("handleHash");
  Json completion = {{"source", *source}, {"sha256", *sha}, {"handleHash", hash != match->end() ? *hash : Json()}};
  return UploadPhoto{std::move(finished), std::move(*url), std::move(*bytes), std::move(completion)};
}

}  // namespace ostrel::source_avatars
