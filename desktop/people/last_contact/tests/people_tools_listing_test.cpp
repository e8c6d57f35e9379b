// The people tools as a turn of the program sees them: once the application
// has its states and the people tools attached, the bridge lists the two
// people tools, while the areas not built yet stay unlisted.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/people/last_contact/people_tools.h"
#include "desktop/assistant/ostrel_tools/bridge_attach.h"
#include "desktop/assistant/ostrel_tools/tests/bridge_fixture.h"

namespace ostrel::last_contact {
namespace {

using json::Json;
using ostrel_tools::testing::RunningTurn;

std::vector<std::string> listed(RunningTurn& turn, ostrel_tools::ToolScope scope) {
  auto families = ostrel_tools::program_families();
  auto answer = turn.t.run(ostrel_tools::handle(Json{{"method", "tools/list"}}, turn.context(scope), *families));
  if (!answer) return {answer.error()};
  std::vector<std::string> names;
  for (const Json& tool : (*answer)["tools"]) names.push_back(tool["name"]);
  return names;
}

TEST(PeopleToolsListing, ATurnListsThePeopleToolsAndNoUnbuiltArea) {
  RunningTurn turn;
  const ostrel_tools::ToolScope scope{ostrel_tools::ToolScope::AgentLocal, false};
  auto has = [](const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  EXPECT_FALSE(has(listed(turn, scope), "local_last_contact")) << "not before the tools are attached";

  attach(turn.t.app);
  std::vector<std::string> names = listed(turn, scope);
  EXPECT_TRUE(has(names, "local_last_contact"));
  EXPECT_TRUE(has(names, "local_search_messages"));
  for (const char* unbuilt : {"get_events", "log_event", "update_event", "get_ai_usage", "local_send_invitation",
                              "local_get_invitation", "local_list_invitations"}) {
    EXPECT_FALSE(has(names, unbuilt)) << unbuilt;
  }
  const ostrel_tools::LocalAreas areas = ostrel_tools::installed_areas(turn.t.app);
  EXPECT_FALSE(areas.calendar || areas.invitations || areas.ai_usage) << "only built areas are installed";
}

}  // namespace
}  // namespace ostrel::last_contact
