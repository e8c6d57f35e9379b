// The practice commands and the reply-app command as the program runs them:
// the order of their checks, the character's turn through a scripted
// drafting road, and the link handed to the shell's opener.
#include "desktop/replies/practice/practice_commands.h"

#include <gtest/gtest.h>

#include "desktop/account/owner_guard.h"
#include "desktop/account/slots.h"
#include "desktop/account/source_access.h"
#include "desktop/account/tests/account_fixture.h"
#include "desktop/replies/practice/open_reply_app.h"
#include "desktop/replies/reply_drafts/drafting.h"
#include "testing/fake_account_service.h"

namespace ostrel::practice {
namespace {

using json::Json;
using Service = ostrel::testing::FakeAccountService;

constexpr char kOwner[] = "owner-1";

struct SignedIn {
  Service service;
  ostrel_account::testing::AccountApp t{service.issuer()};
  SignedIn() {
    t.store("ostrel-user", ostrel_account::testing::session_for(kOwner, service.issuer() + "/api/v1",
                                                                 {"desktop.session"}, ostrel_account::now() + 3600));
  }
};

// A drafting road that records the prompts it is given and answers from a script.
struct ScriptedRoad {
  std::vector<TurnRequest> asked;
  std::expected<ModelReply, std::string> answer = ModelReply{"hey!", false, "small-1"};

  DraftingRoad road() {
    DraftingRoad r;
    r.bound = [](std::vector<Message> messages) {
      if (messages.size() > 2) messages.erase(messages.begin(), messages.end() - 2);
      return messages;
    };
    r.one_turn = [this](app::AppHandle, TurnRequest request) -> Async<ModelReply> {
      asked.push_back(std::move(request));
      co_return answer;
    };
    return r;
  }
};

std::vector<Turn> chat(std::size_t count) {
  std::vector<Turn> turns;
  for (std::size_t i = 0; i < count; ++i) turns.push_back({i % 2 == 1, "line " + std::to_string(i)});
  return turns;
}

TEST(PracticeCommands, SaveChecksCharacterThenTextThenOwner) {
  ostrel_account::testing::AccountApp nobody;
  auto save = [&](std::string id, std::string text, std::optional<std::string> ostrel = std::nullopt) {
    return nobody.run(practice_save(nobody.app, kOwner, std::move(id), std::move(text), std::move(ostrel)));
  };
  EXPECT_EQ(save("nobody-here", std::string(400, 'x')).error(), kChooseCharacterText);
  EXPECT_EQ(save("maya", std::string(301, 'x')).error(), kReplyLengthText);
  EXPECT_EQ(save("maya", "   \n ").error(), kReplyLengthText);
  EXPECT_EQ(save("maya", "  " + std::string(300, 'x') + "  ").error(), ostrel_account::kSignInFirstText);
  EXPECT_EQ(save("maya", "ok", "ok").error(), ostrel_account::kSignInFirstText);
  EXPECT_EQ(nobody.run(practice_characters(nobody.app, kOwner)).error(), ostrel_account::kSignInFirstText);
  EXPECT_EQ(nobody.run(practice_clear(nobody.app, kOwner)).error(), ostrel_account::kSignInFirstText);
  EXPECT_EQ(nobody.run(practice_export(nobody.app, kOwner)).error(), ostrel_account::kSignInFirstText);

  SignedIn other;
  auto changed = other.t.run(practice_save(other.t.app, "owner-2", "maya", "hi", std::nullopt));
  EXPECT_EQ(changed.error(), ostrel_account::kAccountChangedText);
}

TEST(PracticeCommands, CharacterTurnThroughTheDraftingRoad) {
  SignedIn c;
  ScriptedRoad script;
  auto turn = [&](std::string id, std::vector<Turn> turns) {
    return c.t.run(practice_character(c.t.app, script.road(),
                                      {kOwner, std::move(id), std::move(turns), "claude", std::nullopt, std::nullopt}));
  };
  EXPECT_EQ(turn("nobody-here", chat(41)).error(), kChooseCharacterText);
  EXPECT_EQ(turn("maya", chat(41)).error(), kChatTooLongText);
  EXPECT_EQ(turn("maya", {}).error(), kChatTooLongText);
  EXPECT_TRUE(script.asked.empty());

  script.answer = ModelReply{"  \u201Csee u at 8\tok\u201D ", false, std::nullopt};
  auto got = turn("maya", chat(4));
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, Json({{"owner", kOwner}, {"text", "see u at 8ok"}}));
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].runtime, "claude");
  auto bounded = *clean({chat(4)[2], chat(4)[3]});
  bounded[0].time = kFirstTurnTime + 2 * kTurnSpacing;
  bounded[1].time = kFirstTurnTime + 3 * kTurnSpacing;
  EXPECT_EQ(script.asked[0].prompt, character_prompt(*character("maya"), bounded));

  script.answer = ModelReply{"I looked it up", true, std::nullopt};
  EXPECT_EQ(turn("maya", chat(1)).error(), kToolUsedText);
  script.answer = ModelReply{" \"\" ", false, std::nullopt};
  EXPECT_EQ(turn("maya", chat(1)).error(), kNoReplyText);
  script.answer = std::unexpected(std::string("A reply draft is already being written"));
  EXPECT_EQ(turn("maya", chat(1)).error(), "A reply draft is already being written");
}

TEST(PracticeCommands, SuggestedReplyChecksTheOwnerBeforeTheModel) {
  ostrel_account::testing::AccountApp nobody;
  ScriptedRoad script;
  auto got = nobody.run(practice_ostrel(nobody.app, script.road(),
                                        {kOwner, "maya", chat(2), "claude", std::nullopt, std::nullopt}));
  EXPECT_EQ(got.error(), ostrel_account::kSignInFirstText);
  EXPECT_EQ(nobody.run(practice_ostrel(nobody.app, script.road(),
                                       {kOwner, "nobody-here", chat(2), "claude", std::nullopt, std::nullopt}))
                .error(),
            kChooseCharacterText);
  EXPECT_TRUE(script.asked.empty());
}

TEST(PracticeCommands, TheProgramRoadIsTheDraftingCore) {
  SignedIn c;
  auto got = c.t.run(practice_character(c.t.app, drafting_road(),
                                        {kOwner, "mum", chat(1), "gpt", std::nullopt, std::nullopt}));
  EXPECT_EQ(got.error(), reply_drafts::kChooseRuntimeText);
}

TEST(OpenReplyApp, ChecksThenHandsTheLinkToTheOpener) {
  SignedIn c;
  std::vector<std::string> asked;
  DraftingRoad road = drafting_road();
  road.app_url = [&](std::string_view source, std::string_view peer,
                     std::optional<std::string>) -> std::expected<std::string, std::string> {
    if (peer.find(' ') != std::string_view::npos) return std::unexpected(std::string("Choose a conversation first"));
    asked.push_back(std::string(source) + ":" + std::string(peer));
    return (source == "messages" ? "imessage:" : "whatsapp://send?phone=") + std::string(peer);
  };
  auto open = [&](std::string source, std::string peer) {
    return c.t.run(open_reply_app(c.t.app, road, kOwner, std::move(source), std::move(peer)));
  };
  EXPECT_EQ(open("signal", "+15550100").error(), kChooseAppText);
  EXPECT_EQ(open("messages", "+15550100").error(), kReplyAppNoAccessText);
  EXPECT_TRUE(c.t.shell.opened_urls().empty());

  c.t.app.state<source_access::SourceAccess>().set_mode("messages", "read_only");
  EXPECT_EQ(open("messages", "+1 555").error(), "Choose a conversation first");
  auto opened = open("messages", "+15550100");
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(*opened, Json(nullptr));
  EXPECT_EQ(c.t.shell.opened_urls(), std::vector<std::string>{"imessage:+15550100"});

  // No handler for the app's scheme on this computer.
  c.t.shell.refuse_urls("no handler for imessage");
  EXPECT_EQ(open("messages", "+15550100").error(), kCouldNotOpenText);

  c.t.app.state<source_access::SourceAccess>().set_instagram_inbox(kOwner, true);
  EXPECT_EQ(open("instagram", "12a4").error(), kChooseInstagramText);
  EXPECT_EQ(open("instagram", std::string(81, '1')).error(), kChooseInstagramText);
  EXPECT_EQ(c.t.run(open_reply_app(c.t.app, road, "owner-2", "messages", "+15550100")).error(),
            ostrel_account::kAccountChangedText);
}

TEST(OpenReplyApp, InstagramUserNameOfTheFirstRow) {
  auto rows = [](Json list) { return Json{{"snapshot", {{"rows", std::move(list)}}}}; };
  struct Case {
    const char* name;
    Json answer;
    std::optional<std::string> expected;
  };
  const Case kCases[] = {
      {"usable", rows({{{"peer", "42"}, {"name", "maya.chen_1"}}}), "maya.chen_1"},
      {"31 characters", rows({{{"peer", "42"}, {"name", std::string(31, 'a')}}}), std::nullopt},
      {"hyphen", rows({{{"peer", "42"}, {"name", "maya-chen"}}}), std::nullopt},
      {"first row only", rows({{{"peer", "42"}, {"name", "bad name"}}, {{"peer", "42"}, {"name", "good"}}}),
       std::nullopt},
      {"other thread", rows({{{"peer", "7"}, {"name", "good"}}}), std::nullopt},
      {"no rows", Json{{"snapshot", Json::object()}}, std::nullopt},
      {"not an object", Json::array(), std::nullopt},
  };
  for (const auto& c : kCases) EXPECT_EQ(instagram_username(c.answer, "42"), c.expected) << c.name;
}

}  // namespace
}  // namespace ostrel::practice
