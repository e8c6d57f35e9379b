// LinkedIn profile keys: any text gives a key of the canonical form or
// none, and a key's own address gives the key back.
#include "desktop/shell/linkedin_profile_key.h"
#include "fuzz/promise.h"

using namespace ostrel;
using fuzz::promise;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto key = linkedin::profile_key(fuzz::text_of(data, size));
  if (!key) return 0;
  const bool in = key->starts_with("in/");
  promise(in || key->starts_with("pub/"), "a key of another section");
  const std::string_view slug = std::string_view(*key).substr(in ? 3 : 4);
  promise(!slug.empty() && slug.size() <= linkedin::kMaxSlugBytes, "a slug of another length");
  promise(slug.find('/') == std::string_view::npos, "a slug with a slash");
  for (unsigned char c : slug) promise(c >= 0x20 && c != 0x7F && !(c >= 'A' && c <= 'Z'), "a control or upper-case byte");
  if (slug.find_first_of("%?#") == std::string_view::npos) {
    promise(linkedin::profile_key(linkedin::profile_url(*key)) == key, "the address does not give the key back");
  }
  return 0;
}
