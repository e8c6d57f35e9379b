// Minisign keys and signatures. The input is read both as the base64 text
// the feed gives and as the file it encodes. A signature that verifies for
// the content must not verify for any other content.
#include <string>

#include "core/base64.h"
#include "desktop/updates/minisign.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

namespace {

// A key made for these runs; fuzz/seeds/minisign holds its signature of
// kContent.
constexpr std::string_view kPublicKeyFile =
    "untrusted comment: minisign public key 5B1B8C50BF85463E\n"
    "RWQ+RoW/UIwbW4vyzJjquMUZZc0aL+yQ7XWT5SNTBkKnNcx3vXFXBwv3\n";
constexpr std::string_view kContent = "ostrel update archive";

ByteView bytes_of(std::string_view text) { return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}; }

void check_signature(const minisign::PublicKey& key, std::string_view signature) {
  if (!minisign::verify(key, bytes_of(kContent), signature)) return;
  std::string other = std::string(kContent) + ".";
  promise(!minisign::verify(key, bytes_of(other), signature), "the signature verifies for other content");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const minisign::PublicKey key = *minisign::parse_public_key(base64::encode(kPublicKeyFile));
  std::string_view text = fuzz::text_of(data, size);
  std::string encoded = base64::encode(text);
  (void)minisign::parse_public_key(text);
  (void)minisign::parse_public_key(encoded);
  check_signature(key, text);
  check_signature(key, encoded);
  return 0;
}
