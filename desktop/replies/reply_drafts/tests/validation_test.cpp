#include <gtest/gtest.h>

#include "desktop/replies/reply_drafts/validation.h"

namespace ostrel::reply_drafts {
namespace {

Steer steer_with(bool automatic, std::optional<std::string> my_day = {}, std::optional<std::string> mission = {}) {
  Steer s;
  s.automatic = automatic;
  s.my_day = std::move(my_day);
  s.mission = std::move(mission);
  return s;
}

TEST(ValidateSteered, ReadsHeadersAndRefusesWhatIsNotAPlainReply) {
  const std::vector<Message> conversation{{"see HTTPS://WWW.Example.com/menu/ for it", 1, false}};
  struct Case {
    const char* name;
    ModelReply reply;
    Steer steer;
    std::optional<std::string> error;
    std::string text = {};
    std::string summary = {};
    bool confident = true;
    bool used_my_day = false;
    std::optional<std::string> mission = {};
  };
  const std::string max(2'000, 'x');
  const Case cases[] = {
      {"tool use wins", {"SUMMARY: x\nDRAFT:\nhi", {}, true}, {}, kToolDraftText},
      {"plain answer without headers", {"sure, see you", {}, false}, steer_with(true), {}, "sure, see you", "", false,
       false},
      {"summary and draft", {"SUMMARY: Say yes\nDRAFT:\nyes!", {}, false}, {}, {}, "yes!", "Say yes"},
      {"summary lines after DRAFT are text", {"DRAFT:\nhi\nSUMMARY: x", {}, false}, {}, kNotPlainText},
      {"second DRAFT stays in the text", {"DRAFT:\nhi DRAFT: yo", {}, false}, {}, {}, "hi DRAFT: yo"},
      {"High counts as high", {"CONFIDENCE: High\nDRAFT:\nok", {}, false}, steer_with(true), {}, "ok", "", true, false},
      {"high. is not high", {"CONFIDENCE: high.\nDRAFT:\nok", {}, false}, steer_with(true), {}, "ok", "", false, false},
      {"second confidence ignored", {"CONFIDENCE: low\nCONFIDENCE: high\nDRAFT:\nok", {}, false}, steer_with(true), {},
       "ok", "", false, false},
      {"day UNUSED", {"MY_DAY: UNUSED\nDRAFT:\nok", {}, false}, steer_with(true, "x"), {}, "ok", "", false, false},
      {"day no counts as used", {"MY_DAY: no\nDRAFT:\nok", {}, false}, steer_with(true, "x"), {}, "ok", "", false, true},
      {"day only for automatic", {"MY_DAY: used\nDRAFT:\nok", {}, false}, steer_with(false, "x"), {}, "ok", "", true,
       false},
      {"mission outcome", {"MISSION: done:7\nDRAFT:\nok", {}, false}, steer_with(false, {}, "m"), {}, "ok", "", true,
       false, "done:7"},
      {"mission cut to 40", {"MISSION: " + std::string(60, 'm') + "\nDRAFT:\nok", {}, false},
       steer_with(false, {}, "m"), {}, "ok", "", true, false, std::string(40, 'm')},
      {"mission without a line is open", {"DRAFT:\nok", {}, false}, steer_with(false, {}, "m"), {}, "ok", "", true,
       false, "open"},
      {"no mission in the prompt", {"MISSION: stuck\nDRAFT:\nok", {}, false}, {}, {}, "ok"},
      {"typographic quotes dropped", {"DRAFT:\n\u201Chey there\u201D", {}, false}, {}, {}, "hey there"},
      {"exactly 2000", {"DRAFT:\n" + max, {}, false}, {}, {}, max},
      {"2001", {"DRAFT:\n" + max + "y", {}, false}, {}, kLongDraftText},
      {"empty", {"SUMMARY: a\nDRAFT:\n \"\" ", {}, false}, {}, kEmptyDraftText},
      {"markers", {"DRAFT:\nhi >>> there", {}, false}, {}, kNotPlainText},
      {"fence", {"DRAFT:\n```hi```", {}, false}, {}, kNotPlainText},
      {"control character", {"DRAFT:\nhi\u0007", {}, false}, {}, kNotPlainText},
      {"link from the conversation in another spelling", {"DRAFT:\nit's at example.com/menu", {}, false}, {}, {},
       "it's at example.com/menu"},
      {"same host, another path", {"DRAFT:\nexample.com/other", {}, false}, {}, kNewLinkText},
      {"a new link after a byte that is not UTF-8", {"DRAFT:\nsee \xF0 evil.com", {}, false}, {}, kNewLinkText},
      {"long summary dropped", {"SUMMARY: " + std::string(281, 's') + "\nDRAFT:\nok", {}, false}, {}, {}, "ok", ""},
      {"summary with a link dropped", {"SUMMARY: go to x.com\nDRAFT:\nok", {}, false}, {}, {}, "ok", ""},
  };
  for (const auto& c : cases) {
    auto got = validate_steered(c.reply, conversation, c.steer);
    if (c.error) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error(), *c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    EXPECT_EQ(got->text, c.text) << c.name;
    EXPECT_EQ(got->summary, c.summary) << c.name;
    EXPECT_EQ(got->confident, c.confident) << c.name;
    EXPECT_EQ(got->used_my_day, c.used_my_day) << c.name;
    EXPECT_EQ(got->mission, c.mission) << c.name;
  }
}

TEST(ValidateSteered, TheOwnersOwnWordsMayCarryALink) {
  auto steer = Steer::make(std::string("send them shop.example.com/x"), {}, {});
  ASSERT_TRUE(steer);
  auto got = validate_steered({"DRAFT:\nhere: https://shop.example.com/x", std::string("m"), false}, {}, *steer);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->model, "m");
}

}  // namespace
}  // namespace ostrel::reply_drafts
