// Finished runs and morning digests through the real worker: the finish and
// its checks, the stored digest and its upload state, cards, and the order
// in which digests fall due.
#include <gtest/gtest.h>

#include "overnight_actions.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using namespace overnight;

Json with(Json base, const char* key, Json value) {
  base[key] = std::move(value);
  return base;
}

Json finish_request(const std::string& run, const std::string& state, Json digest, Json stats = nullptr,
                    Json reason = nullptr) {
  Json action = finish(run, state, std::move(digest));
  action["stats"] = std::move(stats);
  action["reason"] = std::move(reason);
  return action;
}

Json digest_of(const std::string& day) { return {{"command", "overnight_digest"}, {"day", day}}; }

Json card_state(const std::string& day, const std::string& card, const std::string& state) {
  return {{"command", "overnight_card"}, {"day", day}, {"card", card}, {"state", state}};
}

Json sync_due(std::int64_t now) { return {{"command", "overnight_sync_due"}, {"now", now}}; }

Json sync_result(const std::string& day, const std::string& state, std::int64_t now, Json retry_at = nullptr) {
  return {{"command", "overnight_sync_result"}, {"day", day}, {"state", state}, {"retry_at", std::move(retry_at)}, {"now", now}};
}

// Each case finishes a run of its own; a run its finish left running is
// failed afterwards so the next case begins a new one.
std::vector<Json> finish_each(const std::vector<Json>& finishes) {
  StoreSession session;
  std::vector<Json> actions;
  for (std::size_t i = 0; i < finishes.size(); ++i) {
    const std::string run = numbered("run", static_cast<long long>(i));
    Json request = finishes[i];
    request["run"] = run;
    actions.push_back(begin(run, kNow + static_cast<std::int64_t>(i)));
    actions.push_back(request);
    actions.push_back(finish(run, "failed"));
  }
  auto replies = answers(session, actions);
  std::vector<Json> out;
  for (std::size_t i = 0; i < finishes.size(); ++i) out.push_back(replies[3 * i + 1]);
  return out;
}

TEST(OvernightFinish, ACompletedRunStoresItsDigestAndDropsItsItems) {
  StoreSession session;
  auto replies = answers(session, {
      begin("r"),
      checkpoint("r", "gmail", {item("gmail", "a")}),
      finish("r", "completed", digest("2024-03-01", {card("c1")}, {item("gmail", "a")}), kNow + 60, true),
      digest_of("2024-03-01"),
      sync_due(kNow + 60),
  });
  const auto& run = replies[2]["run"];
  EXPECT_EQ(run["state"], "completed");
  EXPECT_EQ(run["finishedAt"], kNow + 60);
  EXPECT_EQ(run["staged"], 0);
  EXPECT_EQ(run["stats"], nullptr);
  Json view = digest("2024-03-01", {card("c1")}, {item("gmail", "a")});
  view["run"] = "r";
  view["createdAt"] = kNow + 60;
  view["sync"] = {{"state", "pending"}, {"attempts", 0}, {"retryAt", nullptr}, {"syncedAt", nullptr}};
  EXPECT_EQ(replies[3], (Json{{"owner", kOwner}, {"digest", view}}));
  EXPECT_EQ(replies[4], (Json{{"digest", view}}));

  // Without upload the digest is stored "off" and never falls due.
  session.run({begin("r2", kNow + 100), finish("r2", "completed", digest("2024-03-02"), kNow + 120, false)});
  EXPECT_EQ(session.result(digest_of("2024-03-02"))["digest"]["sync"]["state"], "off");
  EXPECT_EQ(session.result(sync_due(kNow + 1000))["digest"]["day"], "2024-03-01");
}

TEST(OvernightFinish, TheRunStateDigestAndReasonAreChecked) {
  struct Case {
    const char* name;
    Json finish;
    const char* error;
  };
  const Json day = digest("2024-03-01");
  const std::vector<Case> cases = {
      {"completed without digest", finish_request("", "completed", nullptr), "InvalidPage"},
      {"failed with digest", finish_request("", "failed", day), "InvalidPage"},
      {"cancelled with digest", finish_request("", "cancelled", day), "InvalidPage"},
      {"failed without digest", finish_request("", "failed", nullptr), ""},
      {"cancelled without digest", finish_request("", "cancelled", nullptr, nullptr, "cancelled"), ""},
      {"skipped", finish_request("", "skipped", nullptr), "InvalidPage"},
      {"running", finish_request("", "running", nullptr), "InvalidPage"},
      {"reason no_local_model", finish_request("", "failed", nullptr, nullptr, "no_local_model"), ""},
      {"reason with a capital", finish_request("", "failed", nullptr, nullptr, "No_model"), "InvalidPage"},
      {"reason with a hyphen", finish_request("", "failed", nullptr, nullptr, "no-model"), "InvalidPage"},
      {"empty reason", finish_request("", "failed", nullptr, nullptr, ""), "InvalidPage"},
      {"reason of 41 letters", finish_request("", "failed", nullptr, nullptr, std::string(41, 'r')), "InvalidPage"},
      {"stats of two integers", finish_request("", "failed", nullptr, {{"kept", 3}, {"delta", -2}}), ""},
      {"stats with 1.5", finish_request("", "failed", nullptr, {{"kept", 1.5}}), "InvalidPage"},
      {"stats with digits as text", finish_request("", "failed", nullptr, {{"kept", "3"}}), "InvalidPage"},
      {"stats an array", finish_request("", "failed", nullptr, Json::array()), "InvalidPage"},
  };
  Json many = Json::object();
  for (int i = 0; i < 41; ++i) many[numbered("s", i)] = i;
  std::vector<Json> finishes;
  for (const auto& c : cases) finishes.push_back(c.finish);
  finishes.push_back(finish_request("", "failed", nullptr, many));
  auto replies = finish_each(finishes);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (*c.error) {
      EXPECT_EQ(replies[i], error(c.error)) << c.name;
    } else {
      EXPECT_EQ(replies[i]["run"]["state"], c.finish["state"]) << c.name << ": " << replies[i].dump();
    }
  }
  EXPECT_EQ(replies.back(), error("InvalidPage")) << "41 stats members";
}

TEST(OvernightFinish, OnlyARunningRunFinishes) {
  StoreSession session;
  session.run({begin("r"), finish("r", "failed")});
  EXPECT_EQ(session.error(finish("r", "completed", digest("2024-03-01"))), "OperationConflict");
  EXPECT_EQ(session.error(finish("nobody", "failed")), "OperationConflict");
  auto db = open_store_directly(session.store());
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_digests"), 0);
  EXPECT_EQ(count(db, "SELECT count(*) FROM overnight_runs WHERE state='failed' AND stats='null'"), 1);
}

TEST(OvernightFinish, DigestsAndCardsFollowTheirRules) {
  const Json good_card = card("c1");
  const Json good = digest("2024-03-01", {good_card});
  Json six_cards = Json::array();
  for (int i = 0; i < 6; ++i) six_cards.push_back(card(numbered("c", i)));
  Json items = Json::array();
  for (int i = 0; i < 201; ++i) items.push_back(item("gmail", numbered("m", i)));
  std::string long_markdown = "a\n" + std::string(19'998, 'm');
  struct Case {
    const char* name;
    Json digest;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"the good digest", good, true},
      {"a sixth card", with(good, "cards", six_cards), false},
      {"a 201st item", with(good, "items", items), false},
      {"an item that fails", with(good, "items", {with(item("gmail", "x"), "verdict", "maybe")}), false},
      {"markdown of 20,000 characters with line feeds", with(good, "markdown", long_markdown), true},
      {"markdown of 20,001 characters", with(good, "markdown", long_markdown + "m"), false},
      {"markdown with a NUL", with(good, "markdown", std::string("a\0b", 3)), false},
      {"a key outside the seven", with(good, "extra", 1), false},
      {"generatedAt before 2000", with(good, "generatedAt", 946'684'799), false},
      {"generatedAt 1700000000.0", with(good, "generatedAt", 1'700'000'000.0), false},
      {"model with a line feed", with(good, "model", "gemma\n4"), false},
      {"model null and any stats", with(with(good, "model", nullptr), "stats", {{"x", "y"}}), true},
      {"day with a one-digit month", with(good, "day", "2024-3-01"), false},
      {"day of any digits", with(good, "day", "2024-13-45"), true},
      {"card id with a hyphen", with(good, "cards", {with(good_card, "id", "c-1")}), false},
      {"card id of 40 word characters", with(good, "cards", {with(good_card, "id", std::string(40, 'w'))}), true},
      {"card id of 41 word characters", with(good, "cards", {with(good_card, "id", std::string(41, 'w'))}), false},
      {"card id of 80 hex digits", with(good, "cards", {with(good_card, "id", std::string(40, 'A') + std::string(40, '9'))}), true},
      {"card id of 81 hex digits", with(good, "cards", {with(good_card, "id", std::string(81, 'a'))}), false},
      {"empty card id", with(good, "cards", {with(good_card, "id", "")}), false},
      {"numeric card id", with(good, "cards", {with(good_card, "id", 7)}), false},
      {"empty title", with(good, "cards", {with(good_card, "title", "")}), false},
      {"title of 161 characters", with(good, "cards", {with(good_card, "title", std::string(161, 't'))}), false},
      {"title null", with(good, "cards", {with(good_card, "title", nullptr)}), false},
      {"kind outside the five", with(good, "cards", {with(good_card, "kind", "gossip")}), false},
      {"card state outside the three", with(good, "cards", {with(good_card, "state", "open")}), false},
      {"action without type", with(good, "cards", {with(good_card, "action", {{"source", "messages"}})}), false},
      {"action of another type", with(good, "cards", {with(good_card, "action", {{"type", "call"}})}), false},
      {"action with an unknown key", with(good, "cards", {with(good_card, "action", {{"type", "chat"}, {"x", 1}})}), false},
      {"action source gmail", with(good, "cards", {with(good_card, "action", {{"type", "chat"}, {"source", "gmail"}})}), false},
      {"action with every key",
       with(good, "cards", {with(good_card, "action", {{"type", "calendar"}, {"source", "whatsapp"}, {"date", "2024-03-02"},
                                                       {"eventId", "e"}, {"threadId", "t"}, {"question", std::string(1000, 'q')}})}),
       true},
      {"question of 1001 characters",
       with(good, "cards", {with(good_card, "action", {{"type", "chat"}, {"question", std::string(1001, 'q')}})}), false},
      {"card key outside the table", with(good, "cards", {with(good_card, "extra", true)}), false},
      {"empty reason and any score", with(good, "cards", {with(with(good_card, "reason", ""), "score", {{"any", 1}})}), true},
  };
  std::vector<Json> finishes;
  for (const auto& c : cases) finishes.push_back(finish_request("", "completed", c.digest));
  auto replies = finish_each(finishes);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].accepted) {
      EXPECT_EQ(replies[i]["run"]["state"], "completed") << cases[i].name << ": " << replies[i].dump();
    } else {
      EXPECT_EQ(replies[i], error("InvalidPage")) << cases[i].name;
    }
  }
}

TEST(OvernightFinish, ALaterRunOnTheSameDayReplacesTheDigestAndRestartsItsUpload) {
  StoreSession session;
  session.run({begin("r1"), finish("r1", "completed", digest("2024-03-01", {card("old")}), kNow + 10),
               sync_result("2024-03-01", "synced", kNow + 20)});
  EXPECT_EQ(session.result(digest_of("2024-03-01"))["digest"]["sync"]["state"], "synced");
  session.run({begin("r2", kNow + 100), finish("r2", "completed", digest("2024-03-01", {card("new")}), kNow + 110)});
  auto view = session.result(digest_of("2024-03-01"))["digest"];
  EXPECT_EQ(view["run"], "r2");
  EXPECT_EQ(view["createdAt"], kNow + 110);
  EXPECT_EQ(view["cards"][0]["id"], "new");
  EXPECT_EQ(view["sync"], (Json{{"state", "pending"}, {"attempts", 0}, {"retryAt", nullptr}, {"syncedAt", nullptr}}));
}

TEST(OvernightFinish, ADigestOlderThanTheFourteenNewestDaysIsPrunedAtOnce) {
  StoreSession session;
  std::vector<Json> actions;
  for (int day = 10; day <= 23; ++day) {
    const std::string run = numbered("r", day);
    actions.push_back(begin(run, kNow + day));
    actions.push_back(finish(run, "completed", digest("2024-03-" + std::to_string(day)), kNow + day));
  }
  actions.push_back(begin("late", kNow + 100));
  actions.push_back(finish("late", "completed", digest("2024-03-01"), kNow + 100));
  actions.push_back(digest_of("2024-03-01"));
  actions.push_back({{"command", "overnight_digest"}});
  auto replies = answers(session, actions);
  EXPECT_EQ(replies[replies.size() - 3]["run"]["state"], "completed");
  EXPECT_EQ(replies[replies.size() - 2]["digest"], nullptr);
  EXPECT_EQ(replies.back()["digest"]["day"], "2024-03-23");
}

TEST(OvernightDigest, ReadsByDayOrTheNewest) {
  EXPECT_EQ(answer({{"command", "overnight_digest"}}), (Json{{"owner", kOwner}, {"digest", nullptr}}));
  EXPECT_EQ(answer(digest_of("2024-3-01")), error("InvalidPage"));
  EXPECT_EQ(answer(digest_of("2024-03-01")), (Json{{"owner", kOwner}, {"digest", nullptr}}));
}

TEST(OvernightCard, SetsTheStateOfTheFirstCardWithThatId) {
  StoreSession session;
  session.run({begin("r"), finish("r", "completed", digest("2024-03-01", {card("a"), card("b"), card("a")})),
               sync_result("2024-03-01", "unavailable", kNow, kNow + 50)});
  auto changed = session.result(card_state("2024-03-01", "a", "dismissed"))["digest"];
  EXPECT_EQ(changed["cards"][0]["state"], "dismissed");
  EXPECT_EQ(changed["cards"][1]["state"], "ready");
  EXPECT_EQ(changed["cards"][2]["state"], "ready");
  EXPECT_EQ(changed["sync"], (Json{{"state", "unavailable"}, {"attempts", 1}, {"retryAt", kNow + 50}, {"syncedAt", nullptr}}));
  EXPECT_EQ(session.result(card_state("2024-03-01", "a", "done"))["digest"]["cards"][0]["state"], "done");

  struct Case {
    const char* name;
    Json action;
  };
  const Case cases[] = {
      {"back to ready", card_state("2024-03-01", "b", "ready")},
      {"unknown card", card_state("2024-03-01", "z", "done")},
      {"day without a digest", card_state("2024-03-02", "a", "done")},
      {"day of another shape", card_state("2024-03-1", "a", "done")},
      {"empty card id", card_state("2024-03-01", "", "done")},
      {"card id of 513 bytes", card_state("2024-03-01", std::string(513, 'a'), "done")},
  };
  for (const auto& c : cases) EXPECT_EQ(session.error(c.action), "InvalidPage") << c.name;
}

TEST(OvernightSync, TheNewestDueDigestGoesFirst) {
  StoreSession session;
  session.run({begin("r1"), finish("r1", "completed", digest("2024-03-01")), begin("r2", kNow + 1),
               finish("r2", "completed", digest("2024-03-02"), kNow + 1),
               sync_result("2024-03-02", "unavailable", kNow + 2, kNow + 102)});
  EXPECT_EQ(session.result(sync_due(kNow + 101))["digest"]["day"], "2024-03-01");
  EXPECT_EQ(session.result(sync_due(kNow + 102))["digest"]["day"], "2024-03-02");

  auto replies = answers(session, {
      sync_result("2024-03-02", "unavailable", kNow + 200),
      sync_result("2024-03-02", "synced", kNow + 300),
      sync_result("2024-03-05", "synced", kNow + 300),
      sync_result("2024-03-02", "synced", kNow, 946'684'799),
      sync_result("2024-03-02", "done", kNow),
      sync_result("2024-03-01", "needs_grant", kNow + 400),
      sync_due(kNow + 1000),
  });
  EXPECT_EQ(replies[1]["digest"]["sync"], (Json{{"state", "synced"}, {"attempts", 2}, {"retryAt", nullptr}, {"syncedAt", kNow + 300}}));
  EXPECT_EQ(replies[2], (Json{{"owner", kOwner}, {"digest", nullptr}}));
  EXPECT_EQ(replies[3], error("InvalidPage"));
  EXPECT_EQ(replies[4], error("InvalidPage"));
  EXPECT_EQ(replies[5]["digest"]["sync"]["attempts"], 1);
  EXPECT_EQ(replies[6], (Json{{"digest", nullptr}}));
}

}  // namespace
}  // namespace ostrel::worker::testing
