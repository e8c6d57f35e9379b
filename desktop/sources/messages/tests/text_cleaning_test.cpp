// The one cleaning rule of the readers and what each reader does with U+FFFD:
// the Messages readers drop it, the WhatsApp readers and the archive keep it.
#include <gtest/gtest.h>

#include "desktop/sources/messages/attributed_body.h"
#include "desktop/sources/messages/imessage_store.h"
#include "desktop/sources/messages/unicode_text.h"
#include "desktop/sources/messages/whatsapp_store.h"

namespace {

using namespace ostrel::local_messages;
using std::nullopt;
using std::optional;
using std::string;

constexpr char kFFFD[] = "\xEF\xBF\xBD";
constexpr char kFFFC[] = "\xEF\xBF\xBC";

TEST(TextCleaning, ReplacementCharacterRule) {
  struct Case {
    const char* name;
    string input;
    optional<string> kept, dropped;
  };
  const Case cases[] = {
      {"inside a word", string("a") + kFFFD + "b", string("a") + kFFFD + "b", "ab"},
      {"beside U+FFFC, which always goes", string("a") + kFFFD + kFFFC + "b", string("a") + kFFFD + "b", "ab"},
      {"alone", kFFFD, kFFFD, nullopt},
      {"between spaces", string(" ") + kFFFD + " x ", string(kFFFD) + " x", "x"},
      {"an invalid sequence counts as one", "a\xC3(b\xF0\x9F\x98", "a\xEF\xBF\xBD(b\xEF\xBF\xBD", "a(b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleaned_text(c.input, 100, ReplacementCharacter::Keep), c.kept) << c.name;
    EXPECT_EQ(cleaned_text(c.input, 100, ReplacementCharacter::Drop), c.dropped) << c.name;
    // Each reader keeps its own rule.
    EXPECT_EQ(ostrel::whatsapp_view::clean(c.input, 100), c.kept) << c.name;
    EXPECT_EQ(ostrel::message_archive_read::clean_text(c.input), c.kept) << c.name;
    EXPECT_EQ(ostrel::imessage_view::clean(c.input, 100), c.dropped) << c.name;
  }
}

TEST(TextCleaning, DroppedCharactersDoNotCountTowardsTheMaximum) {
  const string text = string(kFFFD) + kFFFD + "abc";
  EXPECT_EQ(cleaned_text(text, 2, ReplacementCharacter::Drop), "ab");
  EXPECT_EQ(cleaned_text(text, 2, ReplacementCharacter::Keep), string(kFFFD) + kFFFD);
  EXPECT_EQ(cleaned_line(string("a \n") + kFFFD + "\t b", 100, ReplacementCharacter::Keep),
            string("a ") + kFFFD + " b");
  // The words are joined before cleaning, so a dropped word leaves its two spaces.
  EXPECT_EQ(cleaned_line(string("a \n") + kFFFD + "\t b", 100, ReplacementCharacter::Drop), "a  b");
}

}  // namespace
