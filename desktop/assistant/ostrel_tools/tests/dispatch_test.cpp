// The dispatch of the data tool bridge: methods, routing by name, the
// scope's refusals, the liveness checks, and the tools/list answer.
#include "desktop/assistant/ostrel_tools/dispatch.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "desktop/assistant/agent/life_context_tool.h"
#include "desktop/assistant/ostrel_tools/bridge_attach.h"
#include "desktop/assistant/ostrel_tools/local_areas.h"
#include "desktop/assistant/ostrel_tools/tests/bridge_fixture.h"
#include "desktop/assistant/ostrel_tools/tool_catalog.h"
#include "desktop/assistant/ostrel_tools/tool_results.h"

namespace ostrel::ostrel_tools {
namespace {

using namespace testing;

const ToolScope kAgent{ToolScope::Agent, false};
const ToolScope kAgentLocal{ToolScope::AgentLocal, false};
const ToolScope kInboxCloud{ToolScope::Inbox, true};
const ToolScope kInbox{ToolScope::Inbox, false};
const ToolScope kReader{ToolScope::Reader, false};

Json call(const std::string& name) { return {{"method", "tools/call"}, {"params", {{"name", name}}}}; }

// The family reached, or the error text.
std::string outcome(const JsonResult& result) {
  if (!result) return result.error();
  return result->contains("family") ? (*result)["family"].get<std::string>() : json::dump(*result);
}

TEST(ToolDispatch, RoutesByMethodNameAndScope) {
  struct Case {
    std::string name;
    Json request;
    ToolScope scope;
    bool cancelled;
    std::string outcome;
  };
  const Case cases[] = {
      {"list method with a trailing blank", {{"method", "tools/list "}}, kAgent, false, kUnsupportedMethodText},
      {"list method in capitals", {{"method", "TOOLS/LIST"}}, kAgent, false, kUnsupportedMethodText},
      {"no method", {{"params", {{"name", "x"}}}}, kAgent, false, kUnsupportedMethodText},
      {"not an object", Json::array({"tools/call"}), kAgent, false, kUnsupportedMethodText},
      {"a number as the name", {{"method", "tools/call"}, {"params", {{"name", 7}}}}, kAgent, false, kChooseToolText},
      {"no params", {{"method", "tools/call"}}, kAgent, false, kChooseToolText},
      {"calendar write in ask", call("log_event"), kReader, false, kCalendarReadOnlyText},
      {"calendar write in inbox", call("update_event"), kInboxCloud, false, kCalendarReadOnlyText},
      {"calendar read in ask", call("get_events"), kReader, false, "calendar"},
      {"calendar write in agent without cloud", call("log_event"), kAgentLocal, false, "calendar"},
      {"Gmail read", call("search_gmail"), kReader, false, "gmail"},
      {"Gmail read of a cancelled turn", call("search_gmail"), kAgent, true, kTurnCancelledText},
      {"message lookup", call("local_search_messages"), kInbox, false, "messages"},
      {"artifacts", call("local_get_artifact"), kReader, false, "artifacts"},
      {"AI usage in ask", call("get_ai_usage"), kReader, false, "ai_usage"},
      {"AI usage in inbox, even cancelled", call("get_ai_usage"), kInbox, true, kAiUsageInboxText},
      {"AI usage of a cancelled ask turn", call("get_ai_usage"), kReader, true, kTurnCancelledText},
      {"life context of a cancelled turn", call("get_selected_life_context"), kAgent, true, kTurnCancelledText},
      {"invitation in agent", call("local_create_invitation"), kAgent, false, "invitations"},
      {"invitation in inbox with cloud", call("local_create_invitation"), kInboxCloud, false,
       kInvitationsAgentOnlyText},
      {"invitation in inbox without cloud", call("local_create_invitation"), kInbox, false, kCalendarOnlyText},
      {"unknown tool in agent reaches the cloud path", call("no_such_tool"), kAgent, false, "cloud"},
      {"cloud tool in inbox with cloud", call("search_people"), kInboxCloud, false, "cloud"},
      {"cloud tool in agent without cloud", call("search_people"), kAgentLocal, false, kCalendarOnlyText},
      {"cloud tool in ask", call("search_people"), kReader, false, kCalendarOnlyText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningTurn turn;
    RecordingFamilies recording;
    ToolFamilies families = recording.table();
    turn.cancelled->store(c.cancelled);
    auto result = turn.t.run(handle(c.request, turn.context(c.scope), families));
    EXPECT_EQ(outcome(result), c.outcome);
    // A refusal reaches no family.
    if (!result) EXPECT_TRUE(recording.families_reached().empty());
  }
}

TEST(ToolDispatch, ATurnThatEndedOrMovedAccountIsNotLive) {
  RunningTurn turn;
  ToolFamilies families = RecordingFamilies().table();
  DispatchContext context = turn.context(kReader);
  EXPECT_TRUE(turn.t.run(turn_live(context)));
  turn.bump_generation();
  EXPECT_FALSE(turn.t.run(turn_live(context)));
  EXPECT_TRUE(turn.t.run(active(turn.t.app, kOwner, kRun, turn.generation)));
  EXPECT_FALSE(turn.t.run(active(turn.t.app, "owner-2", kRun, turn.generation)));
  EXPECT_FALSE(turn.t.run(active(turn.t.app, kOwner, kRun, turn.generation + 1)));
  turn.end();
  EXPECT_FALSE(turn.t.run(active(turn.t.app, kOwner, kRun, turn.generation)));
  EXPECT_EQ(outcome(turn.t.run(handle(call("search_gmail"), context, families))), kTurnCancelledText);
}

TEST(ToolDispatch, LifeContextIsServedOnlyForTheRunItWasBoundTo) {
  RunningTurn turn;
  ToolFamilies families = missing_families();
  DispatchContext context = turn.context(kReader);
  const Json selected = {{"people", {{"p1", "Ann"}}}};
  Json request = call("get_selected_life_context");
  auto serve = [&] { return *turn.t.run(handle(request, context, families)); };

  EXPECT_EQ(serve(), chat_context::life_context_result(nullptr, nullptr));
  context.life_context->value.emplace(kRun, selected);
  EXPECT_EQ(serve(), chat_context::life_context_result(&selected, nullptr));
  context.life_context->value.emplace("run-0", selected);
  EXPECT_EQ(serve(), chat_context::life_context_result(nullptr, nullptr));
}

TEST(ToolDispatch, AreasNotBuiltAnswerThatTheyAreNotAvailableYet) {
  RunningTurn turn;
  ToolFamilies families = missing_families();
  auto text = [&](const char* name, ToolScope scope) {
    return outcome(turn.t.run(handle(call(name), turn.context(scope), families)));
  };
  EXPECT_EQ(text("get_events", kReader), "The calendar is not available yet");
  EXPECT_EQ(text("local_last_contact", kReader), "Message lookup is not available yet");
  EXPECT_EQ(text("get_ai_usage", kReader), "AI usage is not available yet");
  EXPECT_EQ(text("local_create_invitation", kAgent), "Invitation handling is not available yet");
  EXPECT_EQ(text("search_people", kAgent), "The Ostrel cloud catalog is not available yet");
  EXPECT_EQ(outcome(turn.t.run(handle({{"method", "tools/list"}}, turn.context(kAgent), families))),
            kCloudMissingText);
}

std::vector<std::string> names(const Json& answer) {
  std::vector<std::string> listed;
  for (const Json& t : answer["tools"]) listed.push_back(t["name"]);
  return listed;
}

// The program's own table lists an area's tools only while the application
// has installed it, and routes their calls to it.
TEST(ProgramFamilies, AreasAreListedAndServedOnlyOnceInstalled) {
  struct Usage : AiUsageReport {
    Json catalog() const override { return Json::array({tool("get_ai_usage", true)}); }
    std::expected<Json, std::string> report(const app::AppHandle&, const Json&) override {
      return Json{{"total", 7}};
    }
  };
  RunningTurn turn;
  auto families = program_families();
  DispatchContext context = turn.context(kAgentLocal);
  auto listed = [&] {
    const Json request = {{"method", "tools/list"}};
    JsonResult answer = turn.t.run(handle(request, context, *families));
    return answer ? names(*answer) : std::vector<std::string>{answer.error()};
  };
  auto usage = [&] { return outcome(turn.t.run(handle(call("get_ai_usage"), context, *families))); };
  auto has = [](const std::vector<std::string>& found, const char* name) {
    return std::find(found.begin(), found.end(), name) != found.end();
  };

  std::vector<std::string> before = listed();
  EXPECT_FALSE(has(before, "get_ai_usage"));
  EXPECT_FALSE(has(before, "get_events"));
  EXPECT_TRUE(has(before, "local_list_artifacts"));
  EXPECT_EQ(usage(), kAiUsageUnavailableText);
  EXPECT_EQ(outcome(turn.t.run(handle(call("get_events"), context, *families))), kCalendarUnavailableText);
  EXPECT_EQ(outcome(turn.t.run(handle(call("local_last_contact"), context, *families))),
            json::dump(tool_error(kMessageLookupsUnavailableText)));

  turn.t.core->states.get<LocalAreas>() = LocalAreas{nullptr, nullptr, nullptr, std::make_shared<Usage>()};
  std::vector<std::string> after = listed();
  EXPECT_TRUE(has(after, "get_ai_usage"));
  EXPECT_FALSE(has(after, "get_events"));
  EXPECT_EQ(usage(), json::dump(text_result(Json{{"total", 7}})));
}


TEST(ToolCatalogue, ScopesWithoutCloudToolsListTheProgramsOwnAndAskNoCloud) {
  struct Case {
    ToolScope scope;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {kReader,
       {"get_events", "search_gmail", "local_last_contact", "local_search_messages", "local_list_artifacts",
        "local_get_artifact", "get_ai_usage", "get_selected_life_context"}},
      {kAgentLocal,
       {"get_events", "log_event", "update_event", "search_gmail", "local_last_contact", "local_search_messages",
        "local_list_artifacts", "local_get_artifact", "get_ai_usage", "get_selected_life_context"}},
      {kInbox,
       {"get_events", "search_gmail", "local_last_contact", "local_search_messages", "local_list_artifacts",
        "local_get_artifact", "get_selected_life_context"}},
  };
  for (const auto& c : cases) {
    RunningTurn turn;
    RecordingFamilies recording;
    *recording.cloud = Json{{"tools", Json::array()}};
    auto answer = turn.t.run(list_tools(turn.context(c.scope), recording.table()));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(names(*answer), c.names);
    EXPECT_EQ(answer->size(), 1u);
    EXPECT_EQ(*recording.catalog_calls, 0);
  }
}

TEST(ToolCatalogue, CloudToolsAreFilteredByScopeAndTheProgramsOwnAppended) {
  const Json cloud = {
      {"nextCursor", "c-2"},
      {"tools", Json::array({tool("search_people", true), tool("update_person"), tool("create_pending_reply"),
                             tool("resolve_pending_reply"), tool("quoted_true", "true"), tool("log_event"),
                             tool("local_secret", true), tool("read_gmail", true),
                             tool("get_selected_life_context", true), Json{{"description", "no name"}}})}};
  struct Case {
    std::string name;
    ToolScope scope;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"agent",
       kAgent,
       {"search_people", "update_person", "create_pending_reply", "resolve_pending_reply", "quoted_true", "",
        "get_events", "log_event", "update_event", "search_gmail", "local_create_invitation", "local_last_contact",
        "local_search_messages", "local_list_artifacts", "local_get_artifact", "get_ai_usage",
        "get_selected_life_context"}},
      {"inbox with cloud",
       kInboxCloud,
       {"search_people", "create_pending_reply", "resolve_pending_reply", "get_events", "search_gmail",
        "local_last_contact", "local_search_messages", "local_list_artifacts", "local_get_artifact",
        "get_selected_life_context"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunningTurn turn;
    RecordingFamilies recording;
    *recording.cloud = cloud;
    auto answer = turn.t.run(list_tools(turn.context(c.scope), recording.table()));
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> listed;
    for (const Json& t : (*answer)["tools"]) listed.push_back(t.value("name", ""));
    EXPECT_EQ(listed, c.names);
    EXPECT_EQ((*answer)["nextCursor"], "c-2");
    EXPECT_EQ((*answer)["tools"].back(), chat_context::life_context_tool());
  }
}

TEST(ToolCatalogue, ACloudCatalogueFailureEndsTheList) {
  struct Case {
    JsonResult cloud;
    std::string text;
  };
  const Case cases[] = {
      {std::unexpected(std::string("Connect this Ostrel permission first")), "Connect this Ostrel permission first"},
      {Json{{"tools", "none"}}, kCatalogUnavailableText},
      {Json::array(), kCatalogUnavailableText},
  };
  for (const auto& c : cases) {
    RunningTurn turn;
    RecordingFamilies recording;
    *recording.cloud = c.cloud;
    auto answer = turn.t.run(list_tools(turn.context(kAgent), recording.table()));
    EXPECT_EQ(answer, std::unexpected(c.text));
  }
}

TEST(ToolScopes, ByteAndCloudRule) {
  EXPECT_EQ(ToolScope::from_byte(0), kInbox);
  EXPECT_EQ(ToolScope::from_byte(1), kInboxCloud);
  EXPECT_EQ(ToolScope::from_byte(2), kAgentLocal);
  EXPECT_EQ(ToolScope::from_byte(3), kAgent);
  EXPECT_EQ(ToolScope::from_byte(4), kReader);
  EXPECT_TRUE(kAgent.allows_cloud("delete_person", false));
  EXPECT_TRUE(kInboxCloud.allows_cloud("update_pending_reply", false));
  EXPECT_TRUE(kInboxCloud.allows_cloud("anything_read", true));
  EXPECT_FALSE(kInboxCloud.allows_cloud("update_person", false));
  EXPECT_FALSE(kInbox.allows_cloud("anything_read", true));
  EXPECT_FALSE(kAgentLocal.allows_cloud("anything_read", true));
  EXPECT_EQ(calendar_grant(kAgent), "qa");
  EXPECT_EQ(calendar_grant(kAgentLocal), "tools");
}

}  // namespace
}  // namespace ostrel::ostrel_tools
