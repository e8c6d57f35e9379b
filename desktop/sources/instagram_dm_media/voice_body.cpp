// The check of a voice message's body, a pure function of the response.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "desktop/sources/instagram_dm_media/message_download.h"

namespace ostrel::instagram_dm_media {

namespace {

constexpr std::array<std::string_view, 5> kVoiceTypes = {"audio/mp4", "audio/m4a", "audio/aac", "video/mp4",
                                                         "audio/x-m4a"};
constexpr std::size_t kLeastMp4 = 12;
constexpr std::size_t kLeastAdts = 7;

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

bool mp4(const Bytes& body) { return body.size() >= kLeastMp4 && std::memcmp(body.data() + 4, "ftyp", 4) == 0; }

bool adts(const Bytes& body) { return body.size() >= kLeastAdts && body[0] == 0xFF && (body[1] & 0xF6) == 0xF0; }

}  // namespace

std::expected<Bytes, std::string> voice_body(instagram::MediaResponse response, std::size_t cap) {
  auto type = instagram::media_type(response.content_type);
  if (!type || std::find(kVoiceTypes.begin(), kVoiceTypes.end(), *type) == kVoiceTypes.end()) {
    return fail(kVoiceFormatText);
  }
  if (response.announced_length && *response.announced_length > cap) return fail(kVoiceTooLargeText);
  if (response.over_cap || response.body.size() > cap) return fail(kVoiceTooLargeText);
  if (response.failed) return fail(kVoiceStoppedText);
  if (!mp4(response.body) && !(*type == "audio/aac" && adts(response.body))) return fail(kVoiceFormatText);
  return std::move(response.body);
}

}  // namespace ostrel::instagram_dm_media
