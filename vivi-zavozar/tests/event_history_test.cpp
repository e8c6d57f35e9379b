// The event history mirror through the real worker: the staged scan, the
// store made before snapshot times were kept, and the text and date search.
#include <gtest/gtest.h>

#include "store/statements.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

Json apply(const Json& cursor, const Json& next, const Json& items, std::int64_t fetched_at = 70) {
  return {{"command", "event_history_apply"}, {"as_of", "snap"}, {"cursor", cursor}, {"next_cursor", next},
          {"items", items},                   {"fetched_at", fetched_at}};
}

const Json kBegin = {{"command", "event_history_begin"}, {"as_of", "snap"}, {"started_at", 60}};
const Json kState = {{"command", "event_history_state"}};

TEST(EventHistoryScan, AStoreWithoutSnapshotTimesGetsTheColumnAndThenRecordsTheScanStart) {
  StoreSession session;
  session.result(kState);
  {
    // The meta table as stores had it before the snapshot time was kept.
    auto replica = session.open_directly();
    ASSERT_TRUE(replica.db().exec("DROP TABLE schema_stamp;DROP TABLE event_history_meta;"
                                  "CREATE TABLE event_history_meta(id INTEGER PRIMARY KEY CHECK(id=1),fetched_at INTEGER NOT NULL);"
                                  "INSERT INTO event_history_meta(id,fetched_at) VALUES(1,500);"));
  }
  EXPECT_EQ(session.result(kState),
            (Json{{"owner", kOwner}, {"total", 0}, {"progress", 0}, {"fetchedAt", 500}, {"snapshotAt", 0}, {"scan", nullptr}}));

  auto replies = session.run({
      kBegin,
      apply(nullptr, "e2", {event("e1", "One", "2024-01-01"), event("e2", "Two", "2024-13-45")}),
      apply(nullptr, "e2", {event("e1", "One", "2024-01-01"), event("e2", "Two", "2024-13-45")}),
      apply("e2", nullptr, Json::array()),
  });
  EXPECT_EQ(replies[1]["result"]["progress"], 2);
  EXPECT_EQ(replies[2]["error"], "CursorMismatch");
  EXPECT_EQ(replies[3]["result"],
            (Json{{"owner", kOwner}, {"total", 2}, {"progress", 0}, {"fetchedAt", 70}, {"snapshotAt", 60}, {"scan", nullptr}}));
  EXPECT_EQ(session.error(apply("e2", nullptr, Json::array())), "Storage");
}

TEST(EventHistoryScan, PagesThatBreakARuleAreRefused) {
  Json many = Json::array();
  for (int i = 0; i < 201; ++i) many.push_back(event(numbered("e", 1000 + i), "t", "2024-01-01"));
  struct Case {
    const char* name;
    Json items;
    Json next;
  };
  const Case cases[] = {
      {"201 items", many, nullptr},
      {"slashes in the day", {event("a", "t", "2024/01/01")}, nullptr},
      {"a nine-byte day", {event("a", "t", "2024-1-01")}, nullptr},
      {"an eleven-byte day", {event("a", "t", "2024-01-011")}, nullptr},
      {"no title", {Json{{"id", "a"}, {"event_date", "2024-01-01"}}}, nullptr},
      {"a title of 2049 bytes", {event("a", std::string(2049, 't'), "2024-01-01")}, nullptr},
      {"continuation not the last id", {event("a", "t", "2024-01-01")}, "b"},
  };
  for (const auto& c : cases) {
    StoreSession session;
    auto replies = session.run({kBegin, apply(nullptr, c.next, c.items), kState});
    EXPECT_EQ(replies[1]["error"], "InvalidPage") << c.name;
    EXPECT_EQ(replies[2]["result"]["progress"], 0) << c.name;
  }
  StoreSession session;
  EXPECT_EQ(session.error(apply(nullptr, nullptr, Json::array())), "Storage");
}

Json rows(const std::string& query, Json from = nullptr, Json to = nullptr, std::uint64_t offset = 0) {
  return {{"command", "event_history_rows"}, {"query", query}, {"offset", offset}, {"from", from}, {"to", to}};
}

std::vector<std::string> ids(const Json& result) {
  std::vector<std::string> out;
  for (const auto& item : result["items"]) out.push_back(item["id"]);
  return out;
}

TEST(EventHistorySearch, SearchesTitleDescriptionAndLocationNewestFirst) {
  StoreSession session;
  scan_events(session, {
                           event("a", "Lunch", "2024-03-01", {{"event_time", "12:00"}}),
                           event("b", "Dinner", "2024-03-01", {{"event_time", "19:00"}, {"location", "Cafe 50%"}}),
                           event("c", "Walk", "2024-03-01"),
                           event("d", "Call", "2024-02-01", {{"description", "about the lunch plan"}}),
                           event("e", "Trip", "2024-04-01"),
                       });
  struct Case {
    const char* name;
    Json action;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"all, later time first, no time last", rows(""), {"e", "b", "a", "c", "d"}},
      {"title or description, any case", rows("LUNCH"), {"a", "d"}},
      {"location, percent literal", rows("50%"), {"b"}},
      {"day bounds inclusive", rows("", "2024-02-01", "2024-03-01"), {"b", "a", "c", "d"}},
      {"from after to", rows("", "2024-05-01", "2024-01-01"), {}},
      {"ten arbitrary bytes compare as text", rows("", "2024-03-0x"), {"e"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(session.result(c.action)), c.ids) << c.name;

  auto page = session.result(rows("", nullptr, nullptr, 4));
  EXPECT_EQ(page["matched"], 5);
  EXPECT_EQ(page["hasMore"], false);
  EXPECT_EQ(page["state"]["total"], 5);
  for (const Json& bad : {rows("", "2024-3-01"), rows("", nullptr, "2024-03-011"), rows(std::string(201, 'q')),
                          rows("", nullptr, nullptr, 1'000'001)}) {
    EXPECT_EQ(session.error(bad), "InvalidPage") << bad.dump();
  }
}

}  // namespace
}  // namespace ostrel::worker::testing
