#include "desktop/assistant/agent/saved_context.h"

#include <gtest/gtest.h>

#include "desktop/assistant/agent/request_checks.h"

namespace ostrel::ostrel_agent {
namespace {

using json::Json;

Json snapshot(Json context, Json owner = "owner-1") {
  return {{"owner", std::move(owner)}, {"fetchedAt", 1741343400}, {"context", std::move(context)}, {"source", "cache"}};
}

Json status(Json fetched_at = 1741343400) {
  return {{"fetchedAt", std::move(fetched_at)}, {"notice", kSavedContextNotice}, {"source", "saved_summary"}};
}

TEST(SelectedCachedContext, CopiesTheRequestedSections) {
  const Json saved = {{"name", "Ada"},          {"zodiac", "leo"},         {"latest_mood", 4},
                      {"upcoming_events", {1}}, {"inner_circle", {"Bo"}},  {"built_at", "2025-03-01"},
                      {"version", 3},           {"unrelated", "dropped"},  {"recent_memories", "m"}};
  struct Case {
    std::string name;
    Json snapshot;
    std::vector<std::string> sections;
    std::optional<Json> expected;  // nothing: no saved context
    std::string error;
  };
  const Case cases[] = {
      {"identity and mood", snapshot(saved), {"mood", "identity"},
       Json{{"name", "Ada"}, {"zodiac", "leo"}, {"latest_mood", 4}, {"built_at", "2025-03-01"}, {"version", 3},
            {"_ostrelContextStatus", status()}},
       ""},
      {"calendar and instagram", snapshot(saved), {"calendar", "instagram"},
       Json{{"upcoming_events", {1}}, {"built_at", "2025-03-01"}, {"version", 3}, {"_ostrelContextStatus", status()}},
       ""},
      {"nothing found", snapshot(Json::object()), {"goals"}, Json{{"_ostrelContextStatus", status()}}, ""},
      {"no fetch time", Json{{"owner", "owner-1"}, {"context", Json::object()}}, {},
       Json{{"_ostrelContextStatus", status(nullptr)}}, ""},
      {"no snapshot", nullptr, {"mood"}, std::nullopt, ""},
      {"context not an object", snapshot("text"), {"mood"}, std::nullopt, ""},
      {"another owner", snapshot(saved, "owner-2"), {"mood"}, std::nullopt, kSnapshotOwnerChangedText},
      {"owner missing", Json{{"context", saved}}, {"mood"}, std::nullopt, kSnapshotOwnerChangedText},
      {"bad section", snapshot(saved), {"Mood"}, std::nullopt, kChooseSectionsText},
  };
  for (const auto& c : cases) {
    auto result = selected_cached_context(c.snapshot, "owner-1", c.sections);
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(*result, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::ostrel_agent
