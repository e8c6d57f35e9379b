// The desktop address book's cards: any vCard text gives a contact whose
// every text is UTF-8 (so that one card cannot spoil the list it joins) and
// whose picture stays within its limit.
#include <string>

#include "fuzz/promise.h"
#include "native/contacts_eds.h"

using ostrel::fuzz::promise;

namespace {

constexpr std::size_t kMaxPhoto = 4096;

bool utf8(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string card(reinterpret_cast<const char*>(data), size);
  auto c = ostrel::contacts_eds::from_vcard(card, kMaxPhoto);
  for (const std::string* t : {&c.given, &c.family, &c.org}) promise(utf8(*t), "a name is not UTF-8");
  for (const auto& t : c.phones) promise(utf8(t), "a phone is not UTF-8");
  for (const auto& t : c.emails) promise(utf8(t), "an e-mail address is not UTF-8");
  promise(!c.photo || (!c.photo->empty() && c.photo->size() <= kMaxPhoto), "a picture is over its limit");
  return 0;
}
