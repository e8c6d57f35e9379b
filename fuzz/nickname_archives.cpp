// A Messages nickname record's keyed archive, in any property-list form: the
// reader never follows a reference outside the object table, and the names
// it makes are valid UTF-8 of at most 80 characters with single spaces and
// none at the start.
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/source_avatars/nickname_store.h"
#include "fuzz/promise.h"

using namespace ostrel;
using namespace ostrel::source_avatars;
using fuzz::promise;

namespace {

void check_name(const std::string& name) {
  auto chars = local_messages::decode_utf8(name);
  promise(chars.has_value(), "the name is not valid UTF-8");
  promise(chars->size() <= kDisplayNameChars, "the name is longer than 80 characters");
  promise(name.empty() || name.front() != ' ', "the name begins with a space");
  promise(name.find("  ") == std::string::npos, "the name holds two spaces in a row");
  promise(display_name(name) == name || name.ends_with(' '), "tidying the name again changes it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_name(display_name(fuzz::text_of(data, size)));
  auto archive = Archive::parse(ByteView(data, size));
  if (!archive) return 0;
  for (const char* name : {"dn", "fn", "ln", "rid"}) {
    if (auto text = archive->text(archive->root, name)) check_name(display_name(*text));
  }
  if (auto ai = archive->get(archive->root, "ai")) {
    (void)archive->text(*ai, "imageFilePath");
    (void)archive->boolean(*ai, "contentIsSensitive");
  }
  return 0;
}
