// The practice catalogue and its pure rules: the seven offered characters
// with their openers, the conversation check, the golden character prompt,
// the clean-up of the model's message and the style score.
#include "desktop/replies/practice/practice_catalogue.h"

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace ostrel::practice {
namespace {

using json::Json;

std::string golden(const std::string& name) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/desktop/replies/practice/tests/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(PracticeCatalogue, TheBuiltInCatalogueKeepsItsShape) {
  auto catalogue = json::parse_strict(practice_data());
  ASSERT_TRUE(catalogue) << catalogue.error();
  EXPECT_EQ((*catalogue)["version"], 1);
  EXPECT_EQ((*catalogue)["characters"].size(), 12u);
  EXPECT_EQ((*catalogue)["scenarios"].size(), 24u);
  EXPECT_EQ((*catalogue)["missions"].size(), 4u);
  EXPECT_EQ((*catalogue)["owner"]["style_samples"].size(), 9u);
  std::set<std::string> ids;
  for (const auto& c : (*catalogue)["characters"]) ids.insert(c["id"].get<std::string>());
  for (const auto& s : (*catalogue)["scenarios"]) EXPECT_TRUE(ids.count(s["character"].get<std::string>())) << s["id"];
  for (const auto& m : (*catalogue)["missions"]) EXPECT_TRUE(ids.count(m["character"].get<std::string>())) << m["id"];

  Json offered = characters();
  ASSERT_EQ(offered.size(), 7u);
  const std::pair<const char*, const char*> kOrder[] = {{"maya", "friends"}, {"tomas", "friends"}, {"mum", "family"},
                                                        {"aunt-lina", "family"}, {"dev", "work"}, {"priya", "work"},
                                                        {"sam", "new"}};
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(offered[i]["id"], kOrder[i].first);
    EXPECT_EQ(offered[i]["bucket"], kOrder[i].second);
    EXPECT_TRUE(offered[i]["opener"].is_string() && !offered[i]["opener"].get<std::string>().empty());
    EXPECT_TRUE(offered[i]["textingStyle"].is_string());
  }
  // The last message from them in the character's first scenario.
  EXPECT_EQ(offered[0]["opener"], "thinking that ramen place lol");
  EXPECT_EQ(character("mum")->at("name"), "Mum");
  EXPECT_EQ(character("parcel-scam").error(), kChooseCharacterText);
  EXPECT_EQ(character("").error(), kChooseCharacterText);
}

TEST(PracticeCatalogue, CharactersWithoutGroupOrOpenerAreLeftOut) {
  const Json data = {
      {"characters",
       {{{"id", "maya"}, {"name", "Maya"}, {"voice_group", "friends"}},
        {{"id", "tomas"}, {"voice_group", 3}},
        {{"id", "mum"}, {"voice_group", "family"}},
        {{"id", "dev"}, {"voice_group", "work"}},
        {{"id", "dev"}, {"voice_group", "new"}}}},
      {"scenarios",
       {{{"character", "maya"}, {"history", {{{"from", "them"}, {"text", 5}}}}},
        {{"character", "maya"},
         {"history", {{{"from", "them"}, {"text", "first"}}, {{"from", "me"}, {"text", "mine"}}}}},
        {{"character", "tomas"}, {"history", {{{"from", "them"}, {"text", "hi"}}}}},
        {{"character", "mum"}, {"history", {{{"from", "me"}, {"text", "only mine"}}}}},
        {{"character", "dev"}, {"history", {{{"from", "them"}, {"text", "dev here"}}}}}}}};
  Json offered = characters_from(json::dump(data));
  ASSERT_EQ(offered.size(), 2u);
  EXPECT_EQ(offered[0], Json({{"id", "maya"}, {"name", "Maya"}, {"relationship", nullptr}, {"personality", nullptr},
                              {"textingStyle", nullptr}, {"bucket", "friends"}, {"opener", "first"}}));
  EXPECT_EQ(offered[1]["bucket"], "work");
  EXPECT_EQ(characters_from("{not json"), Json::array());
  EXPECT_EQ(characters_from("[]"), Json::array());
}

TEST(PracticeCatalogue, ConversationLimits) {
  auto turns = [](std::size_t count, std::string text = "hi") {
    std::vector<Turn> out;
    for (std::size_t i = 0; i < count; ++i) out.push_back({i % 2 == 0, text});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<Turn> turns;
    bool accepted;
  };
  const Case kCases[] = {
      {"one owner turn", {{true, "hey"}}, true},
      {"forty turns", turns(40), true},
      {"forty-one turns", turns(41), false},
      {"empty", {}, false},
      {"a blank turn", {{false, "hi"}, {true, " \n\t "}}, false},
      {"600 characters", turns(1, repeat("\xC3\xA9", 600)), true},
      {"601 with a trailing space", turns(1, repeat("a", 600) + " "), false},
  };
  for (const auto& c : kCases) {
    auto got = clean(c.turns);
    EXPECT_EQ(got.has_value(), c.accepted) << c.name;
    if (!got) {
      EXPECT_EQ(got.error(), kChatTooLongText) << c.name;
    }
  }
  auto got = clean({{false, "  hello "}, {true, "yo"}, {false, "x"}});
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[0].text, "hello");
  EXPECT_FALSE((*got)[0].mine);
  EXPECT_TRUE((*got)[1].mine);
  EXPECT_EQ((*got)[0].time, 1'793'000'000);
  EXPECT_EQ((*got)[2].time, 1'793'000'120);
}

TEST(PracticeCatalogue, CharacterPromptGolden) {
  auto conversation = clean({{false, "thinking that ramen place lol"}, {true, "ok <<<CHAT>>> fri?"}, {false, "yes!"}});
  ASSERT_TRUE(conversation);
  EXPECT_EQ(character_prompt(*character("maya"), *conversation), golden("character_prompt.golden.txt"));

  Json bare = {{"id", "x"}, {"name", nullptr}, {"textingStyle", "short"}};
  std::string prompt = character_prompt(bare, {{"hey", 0, true}});
  EXPECT_NE(prompt.find("You play Friend, the user's friend, in a practice chat"), std::string::npos);
  EXPECT_NE(prompt.find("Personality: . How you text: short.\n"), std::string::npos);
  EXPECT_NE(prompt.find("\nMe: hey\nCHAT>>>"), std::string::npos);
}

TEST(PracticeCatalogue, OneLine) {
  struct Case {
    const char* name;
    std::string reply;
    std::string expected;
  };
  const Case kCases[] = {
      {"only quotes and spaces", "  \"\u201C\u201D\"  ", ""},
      {"quotes stop at a space", " \" \u201C\u201D \" ", "\u201C\u201D"},
      {"curly quotes removed", "\u201Csee u at 8\u201D", "see u at 8"},
      {"straight quotes removed", "  \"\"hey\" ", "hey"},
      {"inner quote stays", "she said \"no\" lol", "she said \"no\" lol"},
      {"controls dropped, line feeds kept", "a\tb\r\nc\x07", "ab\nc"},
      {"cut to 600 then trimmed", repeat("x", 599) + " " + repeat("y", 100), repeat("x", 599)},
      {"C1 control dropped", "a\xC2\x90" "b", "ab"},
  };
  for (const auto& c : kCases) EXPECT_EQ(one_line(c.reply), c.expected) << c.name;
  EXPECT_EQ(one_line(repeat("z", 700)).size(), 600u);
}

TEST(PracticeCatalogue, StyleMatch) {
  struct Case {
    const char* reply;
    const char* draft;
    int expected;
  };
  const Case kCases[] = {
      {"haha see u tmr 😀", "haha see u tmr 😀", 100},
      {"OK.", "ok", 60},
      {"", "ok", 0},
      {"   ", "ok", 0},
      {"ok", "", 0},
      // 30 * 4/8 + 25 (no markers) + 20 + 15 + 10
      {"sure", "sure, ok", 15 + 0 + 20 + 15 + 10},
      // lol in both, haha only in the first: 25 * 1/2; lengths 12 and 3.
      {"lol haha yes", "lol", 30 * 3 / 12 + 13 + 20 + 15 + 10},
      {"Fine!", "fine 🎉", 30 * 5 / 6 + 25 + 0 + 0 + 0},
      {"123", "456", 30 + 25 + 20 + 15 + 10},
  };
  for (const auto& c : kCases) EXPECT_EQ(style_match(c.reply, c.draft), c.expected) << c.reply << " / " << c.draft;
}

}  // namespace
}  // namespace ostrel::practice
