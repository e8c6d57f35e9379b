// Message media as the desktop filters it: whatever the worker or the store
// handed on, a safe descriptor is one of the fixed kinds with only its own
// keys, every address on it is an allowed one, and filtering it again
// changes nothing; a voice message body passes only as an MP4 or ADTS file
// within its cap.
#include <cstring>
#include <set>

#include "core/json.h"
#include "desktop/sources/instagram/media.h"
#include "desktop/sources/instagram_dm_media/message_download.h"
#include "desktop/sources/instagram_dm_media/safe_media.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;
namespace media = instagram_dm_media;

namespace {

void check(const json::Json& safe) {
  if (safe.is_null()) return;
  static const std::set<std::string> kKinds = {"gif", "link", "photo", "video", "voice", "share", "notice",
                                               "disappearing"};
  promise(safe.is_object() && safe.contains("kind") && kKinds.contains(safe["kind"].get<std::string>()),
          "an unknown kind");
  for (const char* key : {"imageUrl", "posterUrl", "videoUrl", "audioUrl"}) {
    if (!safe.contains(key) || safe[key].is_null()) continue;
    promise(instagram::media_url(safe[key].get<std::string>()).has_value(), "an address off the media CDN");
  }
  if (safe["kind"] == "disappearing") promise(safe.size() == 2, "a disappearing item with more than its label");
  promise(media::safe_media(safe) == safe, "filtering twice changes the media");
}

void check_voice(const std::uint8_t* data, std::size_t size) {
  // The first line is the Content-Type, the rest the body.
  const std::string_view text = fuzz::text_of(data, size);
  const std::size_t line = text.find('\n');
  if (line == std::string_view::npos) return;
  constexpr std::size_t kCap = 64;
  instagram::MediaResponse response{200, std::string(text.substr(0, line)), std::nullopt,
                                    Bytes(data + line + 1, data + size)};
  auto body = media::voice_body(std::move(response), kCap);
  if (!body) return;
  promise(body->size() <= kCap && body->size() >= 7, "a voice body past its cap or too short");
  promise((*body)[0] == 0xFF || (body->size() >= 12 && std::memcmp(body->data() + 4, "ftyp", 4) == 0),
          "a voice body that is neither MP4 nor ADTS");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_voice(data, size);
  auto parsed = json::parse_strict(fuzz::text_of(data, size));
  if (!parsed) return 0;
  check(media::safe_media(*parsed));
  json::Json thread = *parsed;
  media::sanitize_thread(thread);
  if (thread.is_object() && thread.contains("messages") && thread["messages"].is_array()) {
    promise(thread["messages"].size() <= media::kThreadMessages, "more than twenty messages");
    for (const auto& message : thread["messages"]) {
      if (message.is_object()) check(message["media"]);
    }
  }
  return 0;
}
