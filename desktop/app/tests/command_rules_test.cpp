// The argument rules that the web interface's tests check every call
// against: the kept copy is the command list as it is, and the calls of
// their shared table of refusals are refused by the router with the texts
// that the web tests' stand-in gives.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/json.h"
#include "desktop/app/command_rules.h"
#include "desktop/app/command_table.h"

namespace ostrel::app {
namespace {

using json::Json;

TEST(CommandRules, TheWebTestsReadTheCommandListAsItIs) {
  auto text = command_rules_text();
  ASSERT_TRUE(text) << text.error();
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/" + kCommandRulesPath, std::ios::binary);
  ASSERT_TRUE(in) << kCommandRulesPath << " is missing";
  std::stringstream kept;
  kept << in.rdbuf();
  EXPECT_TRUE(kept.str() == *text) << kCommandRulesPath
                                   << " differs from the command list; write it again with "
                                      "build/bin/ostrel-command-rules > "
                                   << kCommandRulesPath;
}

std::string source_text(const std::string& path) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommandRules, TheRouterRefusesTheSharedCasesWithTheirTexts) {
  auto cases = json::parse_strict(source_text("web/test/command_refusals.json"));
  ASSERT_TRUE(cases && cases->is_array() && !cases->empty()) << "web/test/command_refusals.json";
  CommandTable table;
  for (const auto& c : *cases) {
    const std::string command = c["command"].get<std::string>();
    const Json& expected = c["refusal"];
    std::optional<std::string> refusal;
    if (const auto* entry = table.find(command); entry == nullptr) {
      refusal = "Command " + command + " not found";
    } else if (auto args = extract_args(command, entry->params, c["args"]); !args) {
      refusal = args.error();
    }
    if (expected.is_null()) {
      EXPECT_FALSE(refusal) << c << " was refused: " << refusal.value_or("");
    } else {
      EXPECT_EQ(refusal.value_or("(taken)"), expected.get<std::string>()) << c;
    }
  }
}

TEST(CommandRules, EachKindIsWrittenAsData) {
  const CommandSpec list[] = {
      {"plain", Area::Startup, Execution::Sync, ""},
      {"every_kind", Area::Startup, Execution::Async,
       "a:text b:flag? c:uint32 d:int64 e:json? f:uuid g:word(x|y) h:[text] i:[[text,uint64]] "
       "j:{id:text,note:text?} k:[{n:number}]"},
  };
  auto text = command_rules_text(list);
  ASSERT_TRUE(text) << text.error();
  auto parsed = json::parse_strict(*text);
  ASSERT_TRUE(parsed) << parsed.error();
  auto param = [](const char* key, Json kind, bool optional = false) {
    return Json{{"key", key}, {"kind", std::move(kind)}, {"optional", optional}};
  };
  Json expected = {
      {"plain", {{"execution", "sync"}, {"params", Json::array()}}},
      {"every_kind",
       {{"execution", "async"},
        {"params",
         {param("a", "text"), param("b", "flag", true), param("c", "uint32"), param("d", "int64"),
          param("e", "json", true), param("f", "uuid"), param("g", {{"word", {"x", "y"}}}),
          param("h", {{"array", "text"}}), param("i", {{"array", {{"tuple", {"text", "uint64"}}}}}),
          param("j", {{"object", {param("id", "text"), param("note", "text", true)}}}),
          param("k", {{"array", {{"object", {param("n", "number")}}}}})}}}},
  };
  EXPECT_EQ((*parsed)["commands"], expected);
  // One command a line, in list order, so that a change reads as a change of its line.
  EXPECT_TRUE(text->starts_with("{\"commands\": {\n\"plain\": ")) << *text;
  EXPECT_NE(text->find(",\n\"every_kind\": "), std::string::npos) << *text;

  const CommandSpec bad[] = {{"broken", Area::Startup, Execution::Sync, "a:nothing"}};
  auto refused = command_rules_text(bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("command broken: unknown kind 'nothing'")) << refused.error();
}

}  // namespace
}  // namespace ostrel::app
