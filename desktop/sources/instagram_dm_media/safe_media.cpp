#include "desktop/sources/instagram_dm_media/safe_media.h"

#include <algorithm>
#include <array>

#include "core/ascii.h"
#include "desktop/shell/web_address.h"
#include "desktop/sources/instagram/media.h"

namespace ostrel::instagram_dm_media {

namespace {

using json::Json;

constexpr std::array<std::string_view, 5> kNoticeLabels = {"Sent a like", "GIF or sticker", "Shared a Story",
                                                           "Replied to a Story", kUnsupportedLabel};
constexpr std::array<std::string_view, 3> kDisappearingLabels = {"Disappearing message", "Disappearing photo",
                                                                 "Disappearing video"};
constexpr char kDisappearingLabel[] = "Disappearing message";
constexpr std::string_view kInstagramOrigin = "https://www.instagram.com/";

const Json& field(const Json& object, const char* key) {
  static const Json kNull = nullptr;
  if (!object.is_object()) return kNull;
  auto found = object.find(key);
  return found == object.end() ? kNull : *found;
}

template <std::size_t N>
std::string label_from(const Json& value, const std::array<std::string_view, N>& labels, std::string_view fallback) {
  if (value.is_string()) {
    const auto& given = value.get_ref<const std::string&>();
    if (std::find(labels.begin(), labels.end(), given) != labels.end()) return given;
  }
  return std::string(fallback);
}

bool code_char(char c) { return ascii_alnum(c) || c == '_' || c == '-'; }

// The length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

Json duration(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto ms = value.get<std::uint64_t>();
    return ms >= 1 && ms <= static_cast<std::uint64_t>(kMaxDurationMs) ? Json(ms) : Json(nullptr);
  }
  if (value.is_number_integer()) {
    const auto ms = value.get<std::int64_t>();
    return ms >= 1 && ms <= kMaxDurationMs ? Json(ms) : Json(nullptr);
  }
  return nullptr;
}

Json link_media(const Json& media) {
  const Json& url = field(media, "url");
  if (!url.is_string() || url.get_ref<const std::string&>().size() > kMaxLinkBytes) return nullptr;
  auto parsed = web_address::parse(url.get_ref<const std::string&>());
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host || parsed->host->empty() ||
      !parsed->username.empty() || !parsed->password.empty()) {
    return nullptr;
  }
  return Json{{"kind", "link"},
              {"url", parsed->serialise()},
              {"title", text(field(media, "title"), 300)},
              {"summary", text(field(media, "summary"), 500)},
              {"imageUrl", cdn(field(media, "imageUrl"))}};
}

}  // namespace

Json cdn(const Json& value) {
  if (!value.is_string()) return nullptr;
  const auto& address = value.get_ref<const std::string&>();
  if (address.size() > kMaxAddressBytes || !instagram::media_url(address)) return nullptr;
  return address;
}

std::string text(const Json& value, std::size_t limit) {
  if (!value.is_string()) return {};
  const auto& whole = value.get_ref<const std::string&>();
  std::size_t at = 0;
  for (std::size_t taken = 0; at < whole.size() && taken < limit; ++taken) {
    at += sequence_length(static_cast<unsigned char>(whole[at]));
  }
  return whole.substr(0, std::min(at, whole.size()));
}

Json username(const Json& value) {
  if (!value.is_string()) return nullptr;
  const auto& name = value.get_ref<const std::string&>();
  const bool valid = !name.empty() && name.size() <= 30 &&
                     std::all_of(name.begin(), name.end(), [](char c) { return ascii_alnum(c) || c == '.' || c == '_'; });
  return valid ? Json(name) : Json(nullptr);
}

Json instagram_link(const Json& value) {
  if (!value.is_string()) return nullptr;
  const auto& address = value.get_ref<const std::string&>();
  if (address.size() > kMaxLinkBytes || !address.starts_with(kInstagramOrigin)) return nullptr;
  auto parsed = web_address::parse(address);
  if (!parsed || parsed->serialise() != address || parsed->query || parsed->fragment) return nullptr;
  std::string_view path = std::string_view(address).substr(kInstagramOrigin.size() - 1);
  for (std::string_view prefix : {"/p/", "/reel/"}) {
    if (!path.starts_with(prefix) || !path.ends_with('/')) continue;
    const auto code = path.substr(prefix.size(), path.size() - prefix.size() - 1);
    if (!code.empty() && code.size() <= 80 && std::all_of(code.begin(), code.end(), code_char)) return address;
  }
  return nullptr;
}

Json notice(std::string_view label) { return Json{{"kind", "notice"}, {"label", label}}; }

Json safe_media(const Json& media) {
  if (media.is_null()) return nullptr;
  const Json& kind_value = field(media, "kind");
  const std::string kind = kind_value.is_string() ? kind_value.get<std::string>() : std::string();
  if (kind == "gif") {
    Json image = cdn(field(media, "imageUrl"));
    return image.is_null() ? notice("GIF or sticker") : Json{{"kind", "gif"}, {"imageUrl", image}};
  }
  if (kind == "photo") {
    Json image = cdn(field(media, "imageUrl"));
    return image.is_null() ? notice(kUnsupportedLabel) : Json{{"kind", "photo"}, {"imageUrl", image}};
  }
  if (kind == "video") {
    return Json{{"kind", "video"}, {"posterUrl", cdn(field(media, "posterUrl"))},
                {"videoUrl", cdn(field(media, "videoUrl"))}};
  }
  if (kind == "voice") {
    return Json{{"kind", "voice"}, {"audioUrl", cdn(field(media, "audioUrl"))},
                {"durationMs", duration(field(media, "durationMs"))}};
  }
  if (kind == "share") {
    return Json{{"kind", "share"},
                {"shareType", field(media, "shareType") == Json("reel") ? "reel" : "post"},
                {"imageUrl", cdn(field(media, "imageUrl"))},
                {"author", username(field(media, "author"))},
                {"caption", text(field(media, "caption"), 1'000)},
                {"sourceUrl", instagram_link(field(media, "sourceUrl"))}};
  }
  if (kind == "link") return link_media(media);
  if (kind == "notice") return notice(label_from(field(media, "label"), kNoticeLabels, kUnsupportedLabel));
  if (kind == "disappearing") {
    return Json{{"kind", "disappearing"},
                {"label", label_from(field(media, "label"), kDisappearingLabels, kDisappearingLabel)}};
  }
  return notice(kUnsupportedLabel);
}

void sanitize_thread(Json& thread) {
  if (!thread.is_object()) return;
  auto messages = thread.find("messages");
  if (messages == thread.end() || !messages->is_array()) return;
  if (messages->size() > kThreadMessages) messages->erase(messages->begin() + kThreadMessages, messages->end());
  for (auto& message : *messages) {
    if (!message.is_object()) continue;
    message["media"] = message.contains("media") ? safe_media(message["media"]) : Json(nullptr);
  }
}

}  // namespace ostrel::instagram_dm_media
