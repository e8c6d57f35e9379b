// The Instagram media checks: an address they accept is https on a CDN
// host without user, password or port, and reads back the same; a body
// they accept keeps to its cap and type.
#include <cstring>

#include "desktop/sources/instagram/media.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::text_of(data, size);
  std::string_view url = fuzz::take_line(input);
  if (auto address = instagram::media_url(url)) {
    promise(address->scheme == "https" && address->host && !address->port, "an accepted address is not plain https");
    promise(address->username.empty() && address->password.empty(), "an accepted address carries a user");
    auto again = instagram::media_url(address->serialise());
    promise(again.has_value() && again->serialise() == address->serialise(), "an accepted address reads back differently");
    (void)instagram::media_expired(*address, 1'800'000'000);
  }
  std::string_view type = fuzz::take_line(input);
  (void)instagram::live_story(type, 1'800'000'000);
  constexpr std::size_t kCap = 64;
  instagram::MediaResponse response;
  response.status = 200;
  response.content_type = std::string(type);
  response.body.assign(input.begin(), input.end());
  response.over_cap = response.body.size() > kCap;
  if (auto image = instagram::image_body(response, kCap)) {
    promise(image->bytes.size() <= kCap, "an image past its cap was accepted");
    promise(image->type == "image/png" || image->type == "image/jpeg" || image->type == "image/webp",
            "an image of another type was accepted");
  }
  if (auto video = instagram::video_body(std::move(response), kCap)) {
    promise(video->size() >= 12 && video->size() <= kCap && std::memcmp(video->data() + 4, "ftyp", 4) == 0,
            "a video that is not an MP4 within its cap was accepted");
  }
  return 0;
}
