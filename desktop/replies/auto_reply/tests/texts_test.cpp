// Eligibility, candidates and the texts the owner reads.
#include "desktop/replies/auto_reply/texts.h"

#include <gtest/gtest.h>

#include "desktop/replies/auto_reply/auto_reply.h"

namespace ostrel::auto_reply {
namespace {

using json::Json;

TEST(AutoReplyTexts, Eligibility) {
  struct Case {
    const char* source;
    const char* person;
    const char* peer;
    const char* reason;  // null: eligible
  };
  const Case cases[] = {
      {"whatsapp", "", "+15551234567", kMessagesOnlyText},
      {"messages", "", "+15551234567", kContactsOnlyText},
      {"messages", "p", "  +1555123456  ", nullptr},
      {"messages", "p", "\xC2\xA0+1555123456\xE2\x80\x83", nullptr},  // no-break and em spaces
      {"messages", "p", "+1 555 123 4567", kNotAPersonText},
      {"messages", "p", "1234567", kNotAPersonText},
      {"messages", "p", "12345678", nullptr},
      {"messages", "p", "123456789012345", nullptr},
      {"messages", "p", "1234567890123456", kNotAPersonText},
      {"messages", "p", "first.last@example.com", nullptr},
      {"messages", "p", "No.Reply@example.com", kNotAPersonText},
      {"messages", "p", "Do_Not_Reply@example.com", kNotAPersonText},
      {"messages", "p", "Replies@example.com", nullptr},
      {"messages", "p", "ana@localhost", kNotAPersonText},
      {"messages", "p", "a@b@example.com", nullptr},
      {"messages", "p", "urn:biz:abc", kNotAPersonText},
      {"messages", "p", "Apple", kNotAPersonText},
      {"messages", "p", "+15551234567;x", kNotAPersonText},
      {"messages", "p", "", kNotAPersonText},
  };
  for (const auto& c : cases) {
    const auto got = ineligible(c.source, c.person, c.peer);
    if (c.reason == nullptr) {
      EXPECT_FALSE(got) << c.peer;
    } else {
      EXPECT_EQ(got.value_or("eligible"), c.reason) << c.peer;
    }
  }
}

TEST(AutoReplyTexts, Candidates) {
  Json j{{"settings",
          {{"enabled", true}, {"delayMinutes", 5}, {"dailyCap", 10}, {"quietStart", 0}, {"quietEnd", 0}, {"signature", true}}},
         {"people", Json::array({{{"personId", "p"}}})},
         {"items", Json::array()},
         {"sent24h", 0},
         {"managedThreads", Json::array({"t-face"})},
         {"missions", Json::array({{{"id", "m"}, {"threadId", "t-mission"}, {"personId", "p"}, {"peer", "x"},
                                    {"kind", "meeting"}, {"goal", "g"}, {"offers", Json::array()},
                                    {"state", "active"}, {"createdAt", 1}}})}};
  const Snapshot s = *Snapshot::from(j);
  Owed o{"t", "messages", "+15551234567", "p", "Ana", false};
  EXPECT_TRUE(candidate(o, s));
  auto with = [&](auto change) {
    Owed c = o;
    change(c);
    return candidate(c, s);
  };
  EXPECT_FALSE(with([](Owed& c) { c.snoozed = true; }));
  EXPECT_FALSE(with([](Owed& c) { c.person_id = "q"; }));
  EXPECT_FALSE(with([](Owed& c) { c.peer = "12345"; }));
  EXPECT_FALSE(with([](Owed& c) { c.thread_id = "t-mission"; }));
  EXPECT_FALSE(with([](Owed& c) { c.thread_id = "t-face"; }));
}

TEST(AutoReplyTexts, OwnerFacingTexts) {
  EXPECT_EQ(first_name("   "), "them");
  EXPECT_EQ(first_name("  Ana Lopez "), "Ana Lopez");
  EXPECT_EQ(first_name(std::string(70, 'x')), std::string(60, 'x'));

  EXPECT_EQ(hold_reason({"It mentions money"}, std::nullopt), "It mentions money");
  EXPECT_EQ(hold_reason({"A", "B"}, "careful"), "A \xC2\xB7 B \xC2\xB7 Second check: careful");
  EXPECT_EQ(hold_reason({std::string(250, 'w')}, std::nullopt), std::string(200, 'w'));
  const std::string dots = hold_reason({std::string(199, 'w'), "x"}, std::nullopt);
  EXPECT_EQ(dots, std::string(199, 'w') + " ");  // cut by characters, never inside the middle dot

  EXPECT_EQ(countdown_text("", 1000 + 250, 1000).title, "Ostrel will reply to them in 5 min");
  EXPECT_EQ(countdown_text("Ana", 1000 + 3600, 1000).title, "Ostrel will reply to Ana in 1 h 0 min");
  EXPECT_EQ(countdown_text("Ana", 1000 + 3601, 1000).title, "Ostrel will reply to Ana in 1 h 1 min");
  EXPECT_EQ(countdown_text("Ana", 900, 1000).title, "Ostrel will reply to Ana in 1 min");
  EXPECT_EQ(countdown_text("Ana", 900, 1000).body, "Review or cancel before it sends.");

  const auto needs = needs_you_text("Ana", {"A", "B", "C"});
  EXPECT_EQ(needs.title, "Ostrel drafted a reply to Ana \xC2\xB7 needs you");
  EXPECT_EQ(needs.body, "A \xC2\xB7 B. Review it before it goes out.");
  EXPECT_EQ(needs_you_text("", {}).body, "Review it before it goes out.");

  EXPECT_EQ(with_signature("  hi there  ", false), "hi there");
  EXPECT_EQ(with_signature(" hi\n", true), "hi\n\xE2\x80\x94 sent by Ostrel");
}

}  // namespace
}  // namespace ostrel::auto_reply
