// Source snapshots through the real worker: the version 1 and 2 checks, the
// Instagram single-message rows, the kept text form, and that an older
// snapshot never replaces a newer one.
#include <gtest/gtest.h>

#include "core/json.h"
#include "store/statements.h"
#include "worker_session.h"
#include "testing/json_edits.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;
using ::ostrel::testing::with;

constexpr std::int64_t T = 1'700'000'000;
constexpr std::int64_t kWindow = 2'592'000;

Json v1_row(const std::string& peer, std::int64_t last_at = T - 100) {
  return {{"peer", peer}, {"name", "Ann"}, {"lastAt", last_at}, {"sent", 1}, {"received", 2}};
}

Json day(const std::string& date, Json first_in, Json first_out) {
  return {{"day", date}, {"in", !first_in.is_null()}, {"out", !first_out.is_null()},
          {"firstInAt", std::move(first_in)}, {"firstOutAt", std::move(first_out)}};
}

Json v2_row(const std::string& peer) {
  Json row = v1_row(peer);
  row["lastInboundAt"] = T - 100;
  row["lastOutboundAt"] = T - 200;
  row["days"] = Json::array({day("2023-11-14", T - 300, T - 200), day("2023-11-13", T - 90'000, nullptr)});
  return row;
}

Json instagram_row(const std::string& peer = "1234567", const std::string& name = "ann.lee_1") {
  return {{"peer", peer}, {"name", name}, {"lastAt", T - 50}, {"sent", 0}, {"received", 1},
          {"lastInboundAt", T - 50}, {"days", Json::array({day("2023-11-14", T - 50, nullptr)})}};
}

Json snapshot(const std::string& source, Json rows, Json version = 2, std::int64_t checked_at = T) {
  Json s = {{"source", source}, {"checkedAt", checked_at}, {"windowDays", 30}, {"partial", false}, {"rows", std::move(rows)}};
  if (!version.is_null()) s["schemaVersion"] = std::move(version);
  return s;
}

Json save(Json s) { return {{"command", "save_source_snapshot"}, {"snapshot", std::move(s)}}; }
Json read(const std::string& source) { return {{"command", "source_snapshot"}, {"source", source}}; }

TEST(SourceSnapshots, ChecksEveryRuleOfBothVersions) {
  Json many = Json::array();
  for (int i = 0; i < 201; ++i) many.push_back(v1_row(numbered("+1555", i)));
  Json thirty_one = Json::array();
  for (int d = 31; d >= 1; --d) thirty_one.push_back(day(d < 10 ? numbered("2023-10-0", d) : numbered("2023-10-", d), T - 300, nullptr));
  std::string name160;
  for (int i = 0; i < 160; ++i) name160 += "\xc3\xa9";  // 160 two-byte characters
  Json in_without_time = with(v2_row("p"), "days", Json::array({{{"day", "2023-11-14"}, {"in", true}, {"out", false},
                                                                 {"firstInAt", nullptr}, {"firstOutAt", nullptr}}}));
  struct Case {
    const char* name;
    Json snapshot;
    bool accepted;
  };
  const Case cases[] = {
      {"version 1 without a version", snapshot("messages", Json::array({v1_row("a")}), nullptr), true},
      {"version 2", snapshot("whatsapp", Json::array({v2_row("a"), v2_row("b")})), true},
      {"as an array of values", Json::array({1, "telegram", T, 30, true, Json::array(), nullptr}), true},
      {"version 3", snapshot("messages", Json::array(), 3), false},
      {"unknown source", snapshot("imessage", Json::array()), false},
      {"29 days", with(snapshot("messages", Json::array()), "windowDays", 29), false},
      {"31 days", with(snapshot("messages", Json::array()), "windowDays", 31), false},
      {"checked at 0", snapshot("messages", Json::array(), 2, 0), false},
      {"201 rows", snapshot("messages", many, nullptr), false},
      {"coverage of 2,001 bytes", with(snapshot("messages", Json::array()), "coverage", std::string(2'001, 'c')), false},
      {"coverage of 2,000 bytes", with(snapshot("signal", Json::array()), "coverage", std::string(2'000, 'c')), true},
      {"unknown key", with(snapshot("messages", Json::array()), "extra", 1), false},
      {"null", nullptr, false},
      {"a number", 5, false},
      {"last at the window's start", snapshot("messages", Json::array({v1_row("a", T - kWindow)}), 1), true},
      {"last before the window", snapshot("messages", Json::array({v1_row("a", T - kWindow - 1)}), 1), false},
      {"last after the check", snapshot("messages", Json::array({v1_row("a", T + 1)}), 1), false},
      {"two rows of one peer", snapshot("messages", Json::array({v1_row("a"), v1_row("a")}), 1), false},
      {"empty peer", snapshot("messages", Json::array({v1_row("")}), 1), false},
      {"peer of 321 bytes", snapshot("messages", Json::array({v1_row(std::string(321, 'p'))}), 1), false},
      {"peer with a zero byte", snapshot("messages", Json::array({v1_row(std::string("a\0b", 3))}), 1), false},
      {"name of 160 characters", snapshot("messages", Json::array({with(v1_row("a"), "name", name160)}), 1), true},
      {"name of 161 characters", snapshot("messages", Json::array({with(v1_row("a"), "name", name160 + "e")}), 1), false},
      {"100,001 sent", snapshot("messages", Json::array({with(v1_row("a"), "sent", 100'001)}), 1), false},
      {"version 1 with days", snapshot("messages", Json::array({with(v1_row("a"), "days", v2_row("a").at("days"))}), 1), false},
      {"version 2 without days", snapshot("messages", Json::array({with(v2_row("a"), "days", nullptr)})), false},
      {"version 2 with 31 days", snapshot("messages", Json::array({with(v2_row("a"), "days", thirty_one)})), false},
      {"days ascending", snapshot("messages", Json::array({with(v2_row("a"), "days", Json::array({day("2023-11-13", T - 300, nullptr), day("2023-11-14", T - 300, nullptr)}))})), false},
      {"the 31st of February", snapshot("messages", Json::array({with(v2_row("a"), "days", Json::array({day("2023-02-31", T - 300, nullptr)}))})), true},
      {"month 13", snapshot("messages", Json::array({with(v2_row("a"), "days", Json::array({day("2023-13-01", T - 300, nullptr)}))})), false},
      {"one-digit month", snapshot("messages", Json::array({with(v2_row("a"), "days", Json::array({day("2023-2-011", T - 300, nullptr)}))})), false},
      {"in without its time", snapshot("messages", Json::array({in_without_time})), false},
      {"first in after the last inbound", snapshot("messages", Json::array({with(v2_row("a"), "days", Json::array({day("2023-11-14", T - 99, nullptr)}))})), false},
      {"no last inbound or outbound", snapshot("messages", Json::array({with(with(v2_row("a"), "lastInboundAt", nullptr), "lastOutboundAt", nullptr)})), false},
      {"last inbound after last at", snapshot("messages", Json::array({with(v2_row("a"), "lastInboundAt", T - 99)})), false},
      {"neither in nor out", snapshot("messages", Json::array({with(v2_row("a"), "days", Json::array({day("2023-11-14", nullptr, nullptr)}))})), false},
      {"instagram message", snapshot("instagram", Json::array({instagram_row()})), true},
      {"instagram outbound message",
       snapshot("instagram", Json::array({{{"peer", "99"}, {"name", "bo"}, {"lastAt", T - 5}, {"sent", 1}, {"received", 0},
                                           {"lastOutboundAt", T - 5}, {"days", Json::array({day("2023-11-14", nullptr, T - 5)})}}})),
       true},
      {"instagram version 1 without rows", snapshot("instagram", Json::array(), 1), false},
      {"instagram name with a hyphen", snapshot("instagram", Json::array({instagram_row("1", "ann-lee")})), false},
      {"instagram name of 31 bytes", snapshot("instagram", Json::array({instagram_row("1", std::string(31, 'a'))})), false},
      {"instagram peer not numeric", snapshot("instagram", Json::array({instagram_row("12a")})), false},
      {"instagram peer of 81 digits", snapshot("instagram", Json::array({instagram_row(std::string(81, '1'))})), false},
      {"instagram two messages", snapshot("instagram", Json::array({with(instagram_row(), "received", 2)})), false},
      {"instagram first in differs", snapshot("instagram", Json::array({with(instagram_row(), "days", Json::array({day("2023-11-14", T - 60, nullptr)}))})), false},
  };
  TempStore store;
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(save(c.snapshot));
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(replies[i].error, cases[i].accepted ? "" : "InvalidPage") << cases[i].name;
  }
}

TEST(SourceSnapshots, AnOlderSnapshotNeverReplacesANewerOne) {
  TempStore store;
  Json newer = snapshot("messages", Json::array({v1_row("a", 90)}), 1, 100);
  Json older = snapshot("messages", Json::array({v1_row("b", 80)}), 1, 90);
  Json same_time = snapshot("messages", Json::array({v1_row("c", 95)}), 1, 100);
  auto replies = run_actions(store, {read("messages"), read("instagram"), read("imessage"), read(""), save(newer), save(older),
                                     read("messages"), save(same_time), save(nullptr), read("messages")});
  EXPECT_EQ(replies[0].result, Json({{"snapshot", nullptr}}));
  EXPECT_EQ(replies[1].result, Json({{"snapshot", nullptr}}));
  EXPECT_EQ(replies[2].error, "InvalidPage");
  EXPECT_EQ(replies[3].error, "InvalidPage");
  EXPECT_EQ(replies[4].result, Json({{"snapshot", newer}}));
  EXPECT_EQ(replies[5].result, Json({{"snapshot", newer}}));
  EXPECT_EQ(replies[6].result, Json({{"snapshot", newer}}));
  EXPECT_EQ(replies[7].result, Json({{"snapshot", same_time}}));
  EXPECT_EQ(replies[8].error, "InvalidPage");
  EXPECT_EQ(replies[9].result, Json({{"snapshot", same_time}}));
}

TEST(SourceSnapshots, KeepsTheRecordsOwnOrderAndAnswersSorted) {
  TempStore store;
  Json s = with(snapshot("whatsapp", Json::array({v2_row("a")})), "coverage", "all chats");
  auto reply = run_actions(store, {save(s)});
  EXPECT_EQ(reply[0].result.at("snapshot"), s);
  auto db = open_store_directly(store);
  auto stmt = prepare(db, "SELECT body FROM local_source_snapshots WHERE source='whatsapp'");
  ASSERT_TRUE(stmt && *step_row(*stmt));
  EXPECT_EQ(stmt->column_text(0),
            R"({"schemaVersion":2,"source":"whatsapp","checkedAt":1700000000,"windowDays":30,"partial":false,"rows":[)"
            R"({"peer":"a","name":"Ann","lastAt":1699999900,"sent":1,"received":2,"lastInboundAt":1699999900,)"
            R"("lastOutboundAt":1699999800,"days":[{"day":"2023-11-14","in":true,"out":true,"firstInAt":1699999700,)"
            R"("firstOutAt":1699999800},{"day":"2023-11-13","in":true,"out":false,"firstInAt":1699910000,"firstOutAt":null}]}],)"
            R"("coverage":"all chats"})");
}

}  // namespace
}  // namespace ostrel::worker::testing
