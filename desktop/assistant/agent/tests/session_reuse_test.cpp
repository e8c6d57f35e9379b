#include "desktop/assistant/agent/session_reuse.h"

#include <functional>

#include <gtest/gtest.h>

namespace ostrel::ostrel_agent {
namespace {

using runtimes::ChatMode;
using runtimes::acp::Approvals;

struct ChoiceCase {
  std::string name;
  SessionLoad load;
  bool continues;
  bool same_fingerprint;
  SessionChoice expected;
};

TEST(SessionReuse, ChoosesBetweenReuseAndAFreshSession) {
  const ChoiceCase cases[] = {
      {"fresh session, same configuration", {0, 0, 0}, false, true, SessionChoice::Reuse},
      {"fresh session, other configuration", {0, 0, 0}, false, false, SessionChoice::Reconfigured},
      {"continued conversation", {3, 1000, 0}, true, true, SessionChoice::Reuse},
      {"edited conversation", {3, 1000, 0}, false, true, SessionChoice::Discontinued},
      {"edited conversation outweighs the limits", {24, 1000, 0}, false, true, SessionChoice::Discontinued},
      {"23 turns still serve", {23, 1000, 0}, true, true, SessionChoice::Reuse},
      {"24 turns are too many", {24, 1000, 0}, true, true, SessionChoice::OverLimit},
      {"159,999 text bytes still serve", {5, 159'999, 0}, true, true, SessionChoice::Reuse},
      {"160,000 text bytes are too many", {5, 160'000, 0}, true, true, SessionChoice::OverLimit},
      {"600,000 attachment bytes still serve", {5, 10, 600'000}, true, true, SessionChoice::Reuse},
      {"600,001 attachment bytes are too many", {5, 10, 600'001}, true, true, SessionChoice::OverLimit},
      {"a limit is reported before a changed configuration", {24, 10, 0}, true, false, SessionChoice::OverLimit},
      {"changed configuration within the limits", {5, 10, 0}, true, false, SessionChoice::Reconfigured},
  };
  for (const ChoiceCase& c : cases) {
    EXPECT_EQ(choose_session(c.load, c.continues, c.same_fingerprint), c.expected) << c.name;
  }
}

SessionConfig full_config() {
  SessionConfig config;
  config.owner = "owner-1";
  config.generation = 7;
  config.runtime = "claude";
  config.model = "sonnet";
  config.computer_access = true;
  config.project_directory = "/home/me/project";
  config.web_access = true;
  config.browser_ready = false;
  config.data_tools = false;
  config.linear_tools = false;
  config.linear_generation = 3;
  config.sections = {"calendar", "goals"};
  config.local_app_access = json::Json::parse(R"({"whatsapp":true,"messages":false})");
  config.gmail_in_chat = true;
  config.approvals = Approvals{Approvals::ReadOnly};
  config.mode = ChatMode::Plan;
  config.effort = "high";
  config.hosted_ids = {"gmail"};
  config.hosted_blocked = {"claude.ai Notion"};
  return config;
}

TEST(SessionReuse, FingerprintIsTheNineteenValuesInOrder) {
  EXPECT_EQ(fingerprint(full_config()),
            R"(["owner-1",7,"claude","sonnet",true,"/home/me/project",true,false,false,false,3,["calendar","goals"],)"
            R"({"messages":false,"whatsapp":true},true,"read_only","plan","high",["gmail"],["claude.ai Notion"]])");

  SessionConfig bare;
  bare.runtime = "codex";
  EXPECT_EQ(fingerprint(bare), R"(["",0,"codex",null,false,null,false,false,false,false,0,[],null,false,"ask",)"
                               R"("agent",null,[],[]])");
}

TEST(SessionReuse, EveryConfigurationValueChangesTheFingerprint) {
  const std::pair<std::string, std::function<void(SessionConfig&)>> changes[] = {
      {"owner", [](SessionConfig& c) { c.owner = "owner-2"; }},
      {"generation", [](SessionConfig& c) { c.generation = 8; }},
      {"runtime", [](SessionConfig& c) { c.runtime = "codex"; }},
      {"model", [](SessionConfig& c) { c.model.reset(); }},
      {"computer access", [](SessionConfig& c) { c.computer_access = false; }},
      {"project", [](SessionConfig& c) { c.project_directory = "/home/me/other"; }},
      {"web access", [](SessionConfig& c) { c.web_access = false; }},
      {"browser", [](SessionConfig& c) { c.browser_ready = true; }},
      {"data tools", [](SessionConfig& c) { c.data_tools = true; }},
      {"linear tools", [](SessionConfig& c) { c.linear_tools = true; }},
      {"linear generation", [](SessionConfig& c) { c.linear_generation = 4; }},
      {"sections", [](SessionConfig& c) { c.sections = {"calendar"}; }},
      {"section order", [](SessionConfig& c) { c.sections = {"goals", "calendar"}; }},
      {"local app access", [](SessionConfig& c) { c.local_app_access["whatsapp"] = false; }},
      {"gmail", [](SessionConfig& c) { c.gmail_in_chat = false; }},
      {"approvals", [](SessionConfig& c) { c.approvals = Approvals{Approvals::Project}; }},
      {"mode", [](SessionConfig& c) { c.mode = ChatMode::Ask; }},
      {"effort", [](SessionConfig& c) { c.effort = "low"; }},
      {"hosted ids", [](SessionConfig& c) { c.hosted_ids.push_back("google_drive"); }},
      {"hosted blocked", [](SessionConfig& c) { c.hosted_blocked.clear(); }},
  };
  const std::string base = fingerprint(full_config());
  for (const auto& [name, change] : changes) {
    SessionConfig changed = full_config();
    change(changed);
    EXPECT_NE(fingerprint(changed), base) << name;
  }
  EXPECT_EQ(fingerprint(full_config()), base);
}

TEST(SessionReuse, ToolScopeByModeAndDataTools) {
  const struct {
    ChatMode mode;
    bool data_tools;
    std::uint8_t scope;
  } cases[] = {
      {ChatMode::Agent, false, 2}, {ChatMode::Agent, true, 3}, {ChatMode::Inbox, false, 0},
      {ChatMode::Inbox, true, 1},  {ChatMode::Ask, true, 4},   {ChatMode::Plan, false, 4},
      {ChatMode::Build, true, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tool_scope(c.mode, c.data_tools), c.scope) << c.mode.text() << " " << c.data_tools;
  }
}

json::Json receipt(std::string_view kind) {
  json::Json value = json::Json::object();
  value["kind"] = kind;
  value["title"] = "Dentist";
  return value;
}

TEST(SessionReuse, TurnEndingKeepsAnswersAndCalendarResults) {
  const std::vector<json::Json> none;
  const std::vector<json::Json> one = {receipt("create")};
  const std::string block = "\n\n```ostrel-event\n{\"kind\":\"create\",\"title\":\"Dentist\"}\n```";

  TurnEnding plain = end_turn(std::string("Done."), none, false);
  EXPECT_EQ(plain.result, std::string("Done."));
  EXPECT_TRUE(plain.keep_session);

  TurnEnding forged = end_turn(std::string("Done.\n```ostrel-event\n{\"kind\":\"fake\"}\n```"), none, false);
  EXPECT_EQ(forged.result, std::string("Done.\n"));

  TurnEnding with_receipt = end_turn(std::string("Booked."), one, false);
  EXPECT_EQ(with_receipt.result, "Booked." + block);
  EXPECT_TRUE(with_receipt.keep_session);

  TurnEnding restarted = end_turn(std::string("Booked."), one, true);
  EXPECT_EQ(restarted.result, "Booked." + block);
  EXPECT_FALSE(restarted.keep_session);

  TurnEnding failed_after_change = end_turn(std::unexpected(std::string("Your assistant disconnected. Try again.")), one, false);
  EXPECT_EQ(failed_after_change.result, std::string(kCalendarStoppedText) + block);
  EXPECT_TRUE(failed_after_change.keep_session);

  // A restarted turn still reports what it saved: the receipts were read
  // before its session was let go.
  TurnEnding restarted_failure = end_turn(std::unexpected(std::string("Turn cancelled")), one, true);
  EXPECT_EQ(restarted_failure.result, std::string(kCalendarStoppedText) + block);
  EXPECT_FALSE(restarted_failure.keep_session);

  TurnEnding failed = end_turn(std::unexpected(std::string("Turn cancelled")), none, false);
  EXPECT_EQ(failed.result, std::unexpected(std::string("Turn cancelled")));
  EXPECT_FALSE(failed.keep_session);
}

TEST(SessionReuse, UsageLimitRetryOnlyWhenNothingWasDone) {
  const std::string limit = "You've hit your usage limit";
  EXPECT_TRUE(usage_limit_retry(limit, false, true, false, false));
  EXPECT_FALSE(usage_limit_retry("Your assistant stopped before finishing", false, true, false, false));
  EXPECT_FALSE(usage_limit_retry(limit, true, true, false, false)) << "a steer was recorded";
  EXPECT_FALSE(usage_limit_retry(limit, false, false, false, false)) << "no session";
  EXPECT_FALSE(usage_limit_retry(limit, false, true, true, false)) << "tool activity";
  EXPECT_FALSE(usage_limit_retry(limit, false, true, false, true)) << "restarted";
}

}  // namespace
}  // namespace ostrel::ostrel_agent
