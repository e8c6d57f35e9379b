// The address book's JSON lists: any text gives either the records or
// "unavailable", and a thumbnail is read only from canonical base64.
#include "core/base64.h"
#include "desktop/sources/source_avatars/contacts_book.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::source_avatars;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text_of(data, size);
  auto photos = photos_from_json(text);
  if (!photos) {
    promise(photos.error() == kContactsUnavailableText, "a failed photo list says something else");
  } else {
    for (const auto& c : *photos) {
      promise(base64::decode(base64::encode(c.thumb)) == c.thumb, "a thumbnail does not round-trip");
    }
  }
  auto names = names_from_json(text);
  promise(names.has_value() || names.error() == kContactsUnavailableText, "a failed name list says something else");
  return 0;
}
