// The update feed: a release is offered only under a version that reads as
// a semantic version newer than the running one, with the running version
// beside it; a version compares equal to itself.
#include "desktop/updates/update_feed.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::app_update;
using fuzz::promise;

namespace {

constexpr std::string_view kCurrent = "0.1.1";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::text_of(data, size);
  auto offered = newer_release(text, kCurrent, kPlatformKey);
  if (offered && *offered) {
    const PendingUpdate& update = **offered;
    auto version = parse_semantic_version(update.version);
    promise(version.has_value(), "the offered version is not a semantic version");
    promise(compare(*version, *parse_semantic_version(kCurrent)) == std::strong_ordering::greater,
            "the offered version is not newer");
    promise(update.current_version == kCurrent, "the running version is not kept");
  }
  if (auto version = parse_semantic_version(text)) {
    promise(compare(*version, *version) == std::strong_ordering::equal, "a version differs from itself");
  }
  return 0;
}
