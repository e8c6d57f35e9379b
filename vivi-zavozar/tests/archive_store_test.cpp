// The life-graph archive through the real worker: what an export must be,
// that an older export is refused, how complete and partial exports and
// their collections are kept side by side, and the edges of paging.
#include <gtest/gtest.h>

#include "core/json.h"
#include "worker_session.h"
#include "testing/json_edits.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;
using ::ostrel::testing::with;
using ::ostrel::testing::without;

Json rows(int count) {
  Json list = Json::array();
  for (int i = 0; i < count; ++i) list.push_back({{"n", i}});
  return list;
}

Json export_of(const std::string& exported_at, bool complete, Json collections) {
  return {{"owner_id", kOwner},    {"format", "ostrel.life-graph"}, {"format_version", "3.0"},
          {"exported_at", exported_at}, {"complete", complete},      {"unavailable", Json::array()},
          {"collections", std::move(collections)}};
}

Json save(Json archive) { return {{"command", "save_archive"}, {"archive", std::move(archive)}}; }
const Json kStatus = {{"command", "archive_status"}};
Json page(const std::string& collection, Json offset) {
  return {{"command", "archive_rows"}, {"collection", collection}, {"offset", std::move(offset)}};
}

TEST(ArchiveStore, RefusesExportsThatAreNotThisOwnersOrMalformed) {
  TempStore store;
  Json good = export_of("2026-01-01T00:00:00Z", true, {{"people", rows(2)}});
  struct Case {
    const char* name;
    Json archive;
    const char* error;
  };
  const Case cases[] = {
      {"null", nullptr, "OwnerMismatch"},
      {"another owner", with(good, "owner_id", "owner-2"), "OwnerMismatch"},
      {"no owner", without(good, "owner_id"), "OwnerMismatch"},
      {"wrong format", with(good, "format", "ostrel.graph"), "InvalidPage"},
      {"wrong version", with(good, "format_version", "2.0"), "InvalidPage"},
      {"time not a text", with(good, "exported_at", 5), "InvalidPage"},
      {"complete missing", without(good, "complete"), "InvalidPage"},
      {"unavailable not an array", with(good, "unavailable", Json::object()), "InvalidPage"},
      {"collection not an array", with(good, "collections", {{"people", Json::object()}}), "InvalidPage"},
      {"name with a digit", with(good, "collections", {{"a", rows(1)}, {"people2", rows(1)}}), "InvalidPage"},
      {"name with a capital", with(good, "collections", {{"a", rows(1)}, {"People", rows(1)}}), "InvalidPage"},
      {"name of 101 characters", with(good, "collections", {{std::string(101, 'a'), rows(1)}}), "InvalidPage"},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(save(c.archive));
  actions.push_back(kStatus);
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replies[i].error, cases[i].error) << cases[i].name;
  // Nothing of a refused export is kept, not even collections before the bad name.
  EXPECT_EQ(replies.back().result,
            Json({{"owner", kOwner}, {"archive", nullptr}, {"partial", nullptr}, {"available", Json::array()}}));
}

TEST(ArchiveStore, KeepsCompleteAndPartialExportsSideBySide) {
  TempStore store;
  Json full = with(export_of("2026-02-01", true, {{"people", rows(3)}, {"goals", rows(2)}}), "manifest", {{"v", 1}});
  Json older_partial = export_of("2026-01-31", false, {{"people", rows(1)}});
  Json partial = export_of("2026-02-01", false, {{"people", rows(5)}, {"moments", Json::array()}});
  Json newer_full = export_of("2026-03-01", true, {{"goals", rows(1)}});
  auto replies = run_actions(store, {
      save(full), save(full),          // 0-1: the same export twice
      save(older_partial),             // 2: older than the kept one
      save(partial),                   // 3: same time is accepted
      kStatus,                         // 4
      save(newer_full), kStatus,       // 5-6
      save(export_of("2026-02-15", true, Json::object())),  // 7: older than the newest
  });
  EXPECT_EQ(replies[0].result, Json({{"saved", true}}));
  EXPECT_EQ(replies[1].result, Json({{"saved", true}}));
  EXPECT_EQ(replies[2].error, "CursorMismatch");
  EXPECT_EQ(replies[3].result, Json({{"saved", true}}));
  EXPECT_EQ(replies[4].result,
            Json({{"owner", kOwner},
                  {"archive", {{"exportedAt", "2026-02-01"}, {"complete", true}, {"manifest", {{"v", 1}}},
                               {"unavailable", Json::array()}}},
                  {"partial", {{"exportedAt", "2026-02-01"}, {"complete", false}, {"manifest", nullptr},
                               {"unavailable", Json::array()}}},
                  {"available", {{{"collection", "goals"}, {"exportedAt", "2026-02-01"}, {"row_count", 2}, {"sourceComplete", true}},
                                 {{"collection", "moments"}, {"exportedAt", "2026-02-01"}, {"row_count", 0}, {"sourceComplete", false}},
                                 {{"collection", "people"}, {"exportedAt", "2026-02-01"}, {"row_count", 5}, {"sourceComplete", false}}}}}));
  const auto& later = replies[6].result;
  EXPECT_EQ(later.at("archive").at("exportedAt"), "2026-03-01");
  EXPECT_EQ(later.at("partial").at("exportedAt"), "2026-02-01");
  EXPECT_EQ(later.at("available")[0], Json({{"collection", "goals"}, {"exportedAt", "2026-03-01"}, {"row_count", 1},
                                            {"sourceComplete", true}}));
  EXPECT_EQ(later.at("available")[2].at("row_count"), 5);
  EXPECT_EQ(replies[7].error, "CursorMismatch");
}

TEST(ArchiveStore, PagesThroughACollection) {
  TempStore store;
  run_action(store, save(export_of("2026-01-01", true, {{"twentyfive", rows(25)}, {"twentysix", rows(26)}})));
  struct Case {
    const char* name;
    Json action;
    std::size_t rows;
    bool has_more;
    int first;
  };
  const Case cases[] = {
      {"25 rows from 0", page("twentyfive", 0), 25, false, 0},
      {"26 rows from 0", page("twentysix", 0), 25, true, 0},
      {"26 rows from 1", page("twentysix", 1), 25, false, 1},
      {"26 rows from 25", page("twentysix", 25), 1, false, 25},
      {"26 rows from 26", page("twentysix", 26), 0, false, -1},
      {"offset 1,000,000", page("twentysix", 1'000'000), 0, false, -1},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  actions.push_back(page("twentysix", 1'000'001));
  actions.push_back(page("missing", 0));
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& result = replies[i].result;
    ASSERT_EQ(result.at("rows").size(), cases[i].rows) << cases[i].name;
    EXPECT_EQ(result.at("hasMore"), cases[i].has_more) << cases[i].name;
    EXPECT_EQ(result.at("owner"), kOwner);
    EXPECT_EQ(result.at("exportedAt"), "2026-01-01");
    EXPECT_EQ(result.at("sourceComplete"), true);
    if (cases[i].first >= 0) {
      EXPECT_EQ(result.at("rows")[0].at("n"), cases[i].first) << cases[i].name;
    }
  }
  EXPECT_EQ(replies[std::size(cases)].error, "InvalidPage");
  EXPECT_EQ(replies[std::size(cases) + 1].error, "Storage");
}

TEST(ArchiveStore, RequestShapesDecodeAsTheProtocolSays) {
  auto replies = replies_to({
      request("1", {{"command", "archive_status"}, {"collection", "x"}}),
      request("2", {{"command", "archive_rows"}, {"collection", "x"}, {"offset", 0}, {"extra", 1}}),
      request("3", page("x", -1)),
      request("4", page("x", 2.5)),
  });
  ASSERT_EQ(replies.size(), 4u);
  EXPECT_NE(replies[0].find("\"result\""), std::string::npos);
  for (int i : {1, 2, 3}) EXPECT_EQ(replies[i], R"({"error":"invalid_request"})") << i;
}

}  // namespace
}  // namespace ostrel::worker::testing
