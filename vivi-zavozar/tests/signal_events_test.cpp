// Signal events through the real worker: the batch checks, the 30-day
// partner summary with its days, the partial marks, and the bounds of 500
// events a batch, 200 partners and 100,000 events kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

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

std::string event_id(unsigned long long n) {
  char id[65];
  std::snprintf(id, sizeof id, "%064llx", n);
  return id;
}

Json event(unsigned long long n, const std::string& peer, std::int64_t at, bool sent, const std::string& name = "Ann") {
  return {{"id", event_id(n)}, {"peer", peer}, {"name", name}, {"at", at}, {"sent", sent}};
}

Json save(Json events, std::int64_t observed_at, Json partial = nullptr) {
  Json action = {{"command", "save_signal_events"}, {"events", std::move(events)}, {"observed_at", observed_at}};
  if (!partial.is_null()) action["partial"] = std::move(partial);
  return action;
}

// The local calendar day of `at` as the worker sees it: its environment
// carries no TZ, so the system's zone applies.
std::string local_day(std::int64_t at) {
  ::unsetenv("TZ");
  ::tzset();
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

std::int64_t stored_events(const TempStore& store) {
  auto db = open_store_directly(store);
  auto count = sqlite::query_int64(db, "SELECT COUNT(*) FROM local_signal_events");
  return count && *count ? **count : -1;
}

TEST(SignalEvents, ChecksTheBatchBeforeWriting) {
  TempStore store;
  Json five_hundred = Json::array(), five_hundred_one = Json::array();
  for (int i = 0; i < 501; ++i) {
    (i < 500 ? five_hundred : five_hundred_one).push_back(event(1'000 + i, "+1555", T - i, false));
  }
  five_hundred_one.insert(five_hundred_one.begin(), five_hundred.begin(), five_hundred.end());
  std::string name160;
  for (int i = 0; i < 160; ++i) name160 += "\xc3\xa9";
  std::string upper = event_id(0xabc);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string not_hex = event_id(1);
  not_hex[0] = 'g';
  struct Case {
    const char* name;
    Json action;
    const char* error;
  };
  const Case cases[] = {
      {"observed at 0", save(Json::array(), 0), "InvalidPage"},
      {"observed before 1970", save(Json::array(), -1), "InvalidPage"},
      {"observed after 9999", save(Json::array(), 253'402'300'800), "InvalidPage"},
      {"observed at the largest integer", save(Json::array(), INT64_MAX), "InvalidPage"},
      {"observed at the smallest integer", save(Json::array({event(1, "p", T, true)}), INT64_MIN), "InvalidPage"},
      {"501 events", save(five_hundred_one, T), "InvalidPage"},
      {"id of 63 characters", save(Json::array({with(event(1, "p", T, true), "id", event_id(1).substr(1))}), T), "InvalidPage"},
      {"id of 65 characters", save(Json::array({with(event(1, "p", T, true), "id", event_id(1) + "0")}), T), "InvalidPage"},
      {"id with a g", save(Json::array({with(event(1, "p", T, true), "id", not_hex)}), T), "InvalidPage"},
      {"empty peer", save(Json::array({event(1, "", T, true)}), T), "InvalidPage"},
      {"peer of 321 bytes", save(Json::array({event(1, std::string(321, 'p'), T, true)}), T), "InvalidPage"},
      {"name of 161 characters", save(Json::array({event(1, "p", T, true, name160 + "e")}), T), "InvalidPage"},
      {"before the window", save(Json::array({event(1, "p", T - kWindow - 1, true)}), T), "InvalidPage"},
      {"after the read", save(Json::array({event(1, "p", T + 1, true)}), T), "InvalidPage"},
      {"500 events", save(five_hundred, T), ""},
      {"edges of the window, longest texts",
       save(Json::array({event(2, "edge", T - kWindow, true, name160), event(3, std::string(320, 'p'), T, false),
                         with(event(0xabc, "case", T, true), "id", upper), event(0xabc, "case", T, true)}),
            T),
       ""},
  };
  std::vector<Json> actions;
  for (const auto& c : cases) actions.push_back(c.action);
  auto replies = run_actions(store, actions);
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(replies[i].error, cases[i].error) << cases[i].name;
  // The refused batches wrote nothing; upper and lower case ids are two events.
  EXPECT_EQ(stored_events(store), 504);
}

TEST(SignalEvents, SummarisesEachPartnerOverThirtyDays) {
  TempStore store;
  const std::int64_t day = 86'400;
  Json batch = Json::array({
      event(1, "+1555A", T - 3 * day, false, "Ann Old"),
      event(2, "+1555A", T - 3 * day + 60, true),
      event(3, "+1555A", T - 100, false, "Ann"),
      event(4, "signal:b", T - 2 * day, false, "Bo"),
      event(5, "signal:b", T - 2 * day + 10, false, "Bo"),
  });
  auto replies = run_actions(store, {save(batch, T), save(batch, T), save(Json::array(), T + 10, nullptr)});
  EXPECT_EQ(replies[0].result, replies[1].result);
  const auto& summary = replies[0].result;
  EXPECT_EQ(summary.at("schemaVersion"), 2);
  EXPECT_EQ(summary.at("source"), "signal");
  EXPECT_EQ(summary.at("checkedAt"), T);
  EXPECT_EQ(summary.at("windowDays"), 30);
  EXPECT_EQ(summary.at("partial"), false);
  EXPECT_EQ(summary.at("coverage"),
            "Direct events received by this Ostrel linked device only; not Signal Desktop history. Gaps before linking or "
            "while unavailable are unknown. Delivery receipts are sent by the Signal protocol; read receipts are not requested.");
  ASSERT_EQ(summary.at("rows").size(), 2u);
  Json ann_days = Json::array();
  if (local_day(T - 100) != local_day(T - 3 * day)) {
    ann_days.push_back({{"day", local_day(T - 100)}, {"in", true}, {"out", false}, {"firstInAt", T - 100}, {"firstOutAt", nullptr}});
  }
  ann_days.push_back({{"day", local_day(T - 3 * day)}, {"in", true}, {"out", true}, {"firstInAt", T - 3 * day},
                      {"firstOutAt", T - 3 * day + 60}});
  EXPECT_EQ(summary.at("rows")[0], Json({{"peer", "+1555A"}, {"name", "Ann"}, {"lastAt", T - 100}, {"sent", 1}, {"received", 2},
                                         {"lastInboundAt", T - 100}, {"lastOutboundAt", T - 3 * day + 60}, {"days", ann_days}}));
  const auto& bo = summary.at("rows")[1];
  EXPECT_EQ(bo.at("sent"), 0);
  EXPECT_EQ(bo.at("received"), 2);
  EXPECT_TRUE(bo.at("lastOutboundAt").is_null());
  for (const auto& d : bo.at("days")) {
    EXPECT_EQ(d.at("out"), false);
    EXPECT_TRUE(d.at("firstOutAt").is_null());
  }
  // An empty batch later still answers the stored window.
  EXPECT_EQ(replies[2].result.at("rows").size(), 2u);
}

TEST(SignalEvents, EventsLeaveTheWindowAndPartialMarksLastThirtyDays) {
  TempStore store;
  auto replies = run_actions(store, {
      save(Json::array({event(1, "a", T - 10, true)}), T, true),  // 0: partial batch
      save(Json::array(), T + kWindow - 11),                       // 1: still marked, event still in window
      save(Json::array(), T + kWindow - 20, true),                 // 2: a second mark, running further
      save(Json::array(), T + kWindow),                            // 3: event dropped, second mark holds
      save(Json::array(), T + kWindow + 5),                        // 4
  });
  EXPECT_EQ(replies[0].result.at("partial"), true);
  EXPECT_EQ(replies[1].result.at("partial"), true);
  EXPECT_EQ(replies[1].result.at("rows").size(), 1u);
  EXPECT_EQ(replies[2].result.at("partial"), true);
  EXPECT_EQ(replies[3].result.at("partial"), true);
  EXPECT_EQ(replies[3].result.at("rows").size(), 0u);
  EXPECT_EQ(stored_events(store), 0);

  TempStore other;
  auto plain = run_actions(other, {save(Json::array(), T, true), save(Json::array(), T + kWindow - 1), save(Json::array(), T + kWindow)});
  EXPECT_EQ(plain[1].result.at("partial"), true);
  EXPECT_EQ(plain[2].result.at("partial"), false);

  auto refused = replies_to({request("1", with(save(Json::array(), T), "partial", nullptr))});
  EXPECT_EQ(refused.at(0), R"({"error":"invalid_request"})");
}

TEST(SignalEvents, AnUnusableReadTimeLeavesTheStoreAsItWas) {
  TempStore store;
  auto replies = run_actions(store, {save(Json::array({event(1, "a", T, true)}), T), save(Json::array(), 253'402'300'800),
                                     save(Json::array(), T)});
  EXPECT_EQ(replies[1].error, "InvalidPage");
  EXPECT_EQ(replies[2].result.at("rows").size(), 1u);
}

TEST(SignalEvents, SummaryHoldsTwoHundredPartners) {
  TempStore store;
  Json batch = Json::array();
  for (int i = 0; i < 201; ++i) batch.push_back(event(i, numbered("p", 1'000 + i), i == 0 ? T - 5 : T - 10, false));
  auto replies = run_actions(store, {save(batch, T)});
  const auto& summary = replies[0].result;
  EXPECT_EQ(summary.at("partial"), true);
  ASSERT_EQ(summary.at("rows").size(), 200u);
  EXPECT_EQ(summary.at("rows")[0].at("peer"), "p1000");  // the newest event first
  EXPECT_EQ(summary.at("rows")[1].at("peer"), "p1001");  // then by peer
  EXPECT_EQ(summary.at("rows")[199].at("peer"), "p1199");
}

TEST(SignalEvents, KeepsTheNewestHundredThousandAndMarksTheCut) {
  TempStore store;
  run_actions(store, {save(Json::array(), T)});
  {
    auto db = open_store_directly(store);
    auto fill = prepare(db,
                        "INSERT INTO local_signal_events(id,peer,name,at,sent) WITH RECURSIVE n(i) AS "
                        "(SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<99999) "
                        "SELECT printf('%064x',i),'p'||(i%3),'n',?1+i,i%2 FROM n",
                        T - 2'000'000);
    ASSERT_TRUE(fill && fill->run());
  }
  ASSERT_EQ(stored_events(store), 100'000);
  auto replies = run_actions(store, {save(Json::array({event(0xfffffff, "new", T, true)}), T)});
  EXPECT_EQ(replies[0].result.at("partial"), true);
  EXPECT_EQ(stored_events(store), 100'000);
  auto db = open_store_directly(store);
  auto oldest = sqlite::query_int64(db, "SELECT MIN(at) FROM local_signal_events");
  ASSERT_TRUE(oldest && *oldest);
  EXPECT_EQ(**oldest, T - 2'000'000 + 1);
}

}  // namespace
}  // namespace ostrel::worker::testing
