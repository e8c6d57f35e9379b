#include "desktop/sources/instagram_relationships_sync/plan.h"

#include <gtest/gtest.h>

namespace ostrel::instagram_relationships_sync {
namespace {

using json::Json;

Json followers(Json generation, Json completed = 1'700'000'000.5) {
  return Json{{"lists", {{"followers", {{"generation", generation}, {"completedAt", completed}}}}}};
}

Json comparisons(std::initializer_list<std::pair<const char*, Json>> pairs) {
  Json list = Json::array();
  for (const auto& [kind, to] : pairs) list.push_back(Json{{"kind", kind}, {"fromGeneration", 1}, {"toGeneration", to}});
  return Json{{"comparisons", list}};
}

Entry stored(const char* kind, const char* list, std::uint64_t generation) {
  Entry e;
  e.kind = kind;
  e.list = list;
  e.generation = generation;
  return e;
}

struct Case {
  const char* name;
  Json summary;
  Counts uploaded;
  Counts changes_uploaded;
  std::vector<Entry> stored;
  std::vector<std::string> new_keys;
  std::vector<std::string> obsolete;
};

TEST(RelationshipPlan, QueuesWhatTheCloudLacks) {
  Json both = followers(7);
  both["lists"]["following"] = {{"generation", 3}, {"completedAt", 5}};
  Json with_previous = followers(7);
  const Case cases[] = {
      {"empty summary", Json::object(), {}, {}, {}, {}, {}},
      {"generation already uploaded", followers(7), {{"followers", 7}}, {}, {}, {}, {}},
      {"newer generation", followers(7), {{"followers", 6}}, {}, {}, {"scan:followers:7"}, {}},
      {"followers before following", both, {}, {}, {}, {"scan:followers:7", "scan:following:3"}, {}},
      {"generation written 7.0", followers(7.0), {}, {}, {}, {}, {}},
      {"generation as a text", followers("7"), {}, {}, {}, {}, {}},
      {"generation 0", followers(0), {}, {}, {}, {}, {}},
      {"no completion time", followers(7, nullptr), {}, {}, {stored("scan", "followers", 5)}, {}, {}},
      {"completion time 0", followers(7, 0), {}, {}, {}, {}, {}},
      {"negative completion time", followers(7, -4), {}, {}, {}, {}, {}},
      {"completion time as a text", followers(7, "1700000000"), {}, {}, {}, {}, {}},
      {"older scans obsolete, changes kept",
       followers(7),
       {},
       {},
       {stored("scan", "followers", 5), stored("changes", "followers", 6), stored("scan", "followers", 6),
        stored("scan", "following", 2)},
       {"scan:followers:7"},
       {"scan:followers:5", "scan:followers:6"}},
      {"already queued, older still obsolete",
       followers(7),
       {},
       {},
       {stored("scan", "followers", 4), stored("scan", "followers", 7)},
       {},
       {"scan:followers:4"}},
      {"changes ending twice at 9, once at the uploaded 4",
       comparisons({{"followers", 9}, {"followers", 4}, {"followers", 9}}),
       {},
       {{"followers", 4}},
       {},
       {"changes:followers:9"},
       {}},
      {"changes ordered by generation", comparisons({{"following", 8}, {"followers", 6}}), {}, {}, {},
       {"changes:followers:6", "changes:following:8"}, {}},
      {"other kinds and fractions ignored", comparisons({{"follower", 8}, {"followers", 6.5}, {"following", 0}}), {}, {}, {},
       {}, {}},
      {"changes already stored", comparisons({{"followers", 6}}), {}, {}, {stored("changes", "followers", 6)}, {}, {}},
  };
  for (const auto& c : cases) {
    Settings settings;
    settings.uploaded = c.uploaded;
    settings.changes_uploaded = c.changes_uploaded;
    Plan p = plan(c.summary, settings, c.stored);
    std::vector<std::string> keys;
    for (const Entry& e : p.entries) keys.push_back(e.key());
    EXPECT_EQ(keys, c.new_keys) << c.name;
    EXPECT_EQ(p.obsolete_keys, c.obsolete) << c.name;
  }
}

TEST(RelationshipPlan, ScanEntriesCarryTheirTimesAndABaselineBelowThem) {
  const std::pair<Json, std::optional<std::uint64_t>> previous[] = {{5, 5}, {7, std::nullopt}, {8, std::nullopt},
                                                                    {0, std::nullopt}, {nullptr, std::nullopt}};
  for (const auto& [given, kept] : previous) {
    Json summary = followers(7, 1.5);
    summary["lists"]["followers"]["previousGeneration"] = given;
    summary["lists"]["followers"]["previousCompletedAt"] = 2.25;
    Plan p = plan(summary, Settings{}, {});
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_EQ(p.entries[0].previous_generation, kept) << given;
    EXPECT_EQ(p.entries[0].completed_at, "1970-01-01T00:00:01.500Z");
    EXPECT_EQ(p.entries[0].previous_completed_at, "1970-01-01T00:00:02.250Z");
    EXPECT_EQ(p.entries[0].offset, 0u);
    EXPECT_FALSE(p.entries[0].done);
  }
}

}  // namespace
}  // namespace ostrel::instagram_relationships_sync
