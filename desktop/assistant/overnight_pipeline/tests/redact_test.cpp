#include "desktop/assistant/overnight_pipeline/redact.h"

#include <string>

#include <gtest/gtest.h>

namespace ostrel::overnight::redact {
namespace {

struct Case {
  const char* name;
  std::string text;
  std::string redacted;
};

const Case kCases[] = {
    {"nothing to redact", "Lunch with Ann at noon", "Lunch with Ann at noon"},
    {"www link", "see www.example.com/menu now", "see [link] now"},
    {"bare domain stays", "see example.com now", "see example.com now"},
    {"e-mail", "write to ann.lee@example.co.uk today", "write to [email] today"},
    {"link holding an address", "https://x.example/?u=ann@example.com", "[link]"},
    {"card with spaces", "card 4111 1111 1111 1111 ok", "card [card] ok"},
    {"card with dashes", "4111-1111-1111-1111", "[card]"},
    {"card failing Luhn stays whole", "4111 1111 1111 1112", "4111 1111 1111 1112"},
    {"card failing Luhn without separators", "4111111111111112", "[number]"},
    {"code after colon", "code: 4821", "code: [code]"},
    {"code after is", "Your verification is 48AB21 now", "Your verification is [code] now"},
    {"code of three characters stays", "pin 123", "pin 123"},
    {"code of eleven digits is a number", "pin 12345678901", "pin [number]"},
    {"phone with country and area code", "call +1 (415) 555-2671", "call [phone]"},
    {"iso date stays", "on 2024-05-01", "on 2024-05-01"},
    {"dotted date stays", "on 01.05.2024", "on 01.05.2024"},
    {"date with an hour stays", "2024-05-01 09:30", "2024-05-01 09:30"},
    {"seven plain digits", "ref 1234567", "ref [number]"},
    {"six plain digits stay", "ref 123456", "ref 123456"},
    {"local number of seven digits stays", "555-2671", "555-2671"},
    {"separated number of eight digits", "5555-2671 or 020 7946 0000", "[phone] or [phone]"},
    {"iban", "DE89370400440532013000", "[account]"},
    {"iban with spaces", "DE89 3704 0044 0532 0130 00", "[account]"},
    {"iban in small letters stays", "de89370400440532013000", "de89370400440532013000"},
    {"payment key", "key sk_live_abcdefghijkl", "key [secret]"},
    {"word with a key prefix", "skateboarding_lessons", "[secret]"},
    {"code-hosting token", "ghp_ABCDEFGHIJKLmnop", "[secret]"},
    {"cloud key id", "AKIAIOSFODNN7EXAMPLE", "[secret]"},
    {"long digest", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "[secret]"},
    {"social security shape", "ssn 123-45-6789", "ssn [id]"},
    {"identity card shape", "S1234567D", "[id]"},
};

TEST(Redact, ReplacesEachKindOfPersonalDetail) {
  for (const auto& c : kCases) EXPECT_EQ(redact(c.text), c.redacted) << c.name;
}

TEST(RedactLine, CollapsesWhiteSpaceAndControls) {
  EXPECT_EQ(line("  a  b\tc\nd\r\n", 100), "a b c d");
  EXPECT_EQ(line(std::string("x\x01y\x7Fz"), 100), "x y z");
  EXPECT_EQ(line("", 10), "");
}

TEST(RedactLine, CutsByCharactersWithAnEllipsis) {
  std::string eighty;
  for (int i = 0; i < 40; ++i) eighty += "a.";
  EXPECT_EQ(line(eighty, 80), eighty);
  EXPECT_EQ(line(eighty + "b", 80), eighty.substr(0, 79) + "\u2026");
  std::string accented;
  for (int i = 0; i < 80; ++i) accented += "\u00E9";
  EXPECT_EQ(line(accented, 80), accented);
  EXPECT_EQ(line("abc", 0), "\u2026");
}

TEST(RedactLine, RedactsBeforeCutting) {
  EXPECT_EQ(line("mail ann@example.com\nnow", 20), "mail [email] now");
}

}  // namespace
}  // namespace ostrel::overnight::redact
