// The sent-message ledger and assisted drafts through the real worker: the
// stored form, idempotent preparation, the claim window, the automatic-reply
// check, final states, history, and the cap on messages in flight.
#include <gtest/gtest.h>

#include "core/sqlite.h"
#include "replies/reply_outbox/reply_outbox.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kAt = 1'717'243'200;

std::string uuid(int n) {
  std::string digits = numbered("", n);
  return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
}

Json draft(int n, const std::string& text = "On my way", const char* source = "messages", std::int64_t at = kAt) {
  return {{"id", uuid(n)}, {"source", source}, {"peer", "+15550001"}, {"route", "chat"}, {"text", text}, {"created_at", at}};
}

Json prepare(Json d) { return {{"command", "prepare_message"}, {"draft", std::move(d)}}; }
Json claim(int n, std::int64_t now) { return {{"command", "claim_message"}, {"id", uuid(n)}, {"now", now}}; }
Json finish(int n, const char* state, std::int64_t now = kAt + 1) {
  return {{"command", "finish_message"}, {"id", uuid(n)}, {"state", state}, {"receipt", "r"}, {"now", now}};
}

TEST(MessageLedger, StoresTheDraftByteForByteAndPreparesItOnce) {
  StoreSession s;
  auto text = std::string("Quote \" slash \\ tab\t bell\x07 é");
  auto first = s.result(prepare(draft(1, text)));
  EXPECT_EQ(first["state"], "prepared");
  EXPECT_EQ(first["receipt"], nullptr);
  EXPECT_EQ(first["draft"]["text"], text);
  auto db = open_store_directly(s.store());
  EXPECT_EQ(**sqlite::query_text(db, "SELECT draft FROM local_message_outbox"),
            "{\"id\":\"" + uuid(1) +
                "\",\"source\":\"messages\",\"peer\":\"+15550001\",\"route\":\"chat\","
                "\"text\":\"Quote \\\" slash \\\\ tab\\t bell\\u0007 \xC3\xA9\",\"created_at\":1717243200}");
  EXPECT_EQ(s.result(prepare(draft(1, text))), first);
  EXPECT_EQ(s.error(prepare(draft(1, "Changed"))), "OperationConflict");
  EXPECT_EQ(s.error(prepare(draft(2, "   \n"))), "InvalidPage");
  EXPECT_EQ(s.error(prepare(draft(3, "x", "imessage"))), "InvalidPage");
  EXPECT_EQ(**sqlite::query_int64(db, "SELECT count(*) FROM local_message_outbox"), 1);
}

TEST(MessageLedger, AClaimTakesAPreparedMessageOnceWithinTenMinutesOfItsTime) {
  StoreSession s;
  for (int n = 1; n <= 3; ++n) s.result(prepare(draft(n)));
  EXPECT_EQ(s.result(claim(1, kAt - 1))["claimed"], false);
  EXPECT_EQ(s.result(claim(2, kAt + 601))["claimed"], false);
  auto taken = s.result(claim(3, kAt + 600));
  EXPECT_EQ(taken["claimed"], true);
  EXPECT_EQ(taken["state"], "attempted");
  EXPECT_EQ(s.result(claim(3, kAt + 600))["claimed"], false);
  EXPECT_EQ(s.error(claim(9, kAt)), "Storage");
}

TEST(MessageLedger, AnAutomaticReplyNotBeingSentAsDraftedIsNotClaimed) {
  StoreSession s;
  scan_contacts(s, {contact("p1", "Person One")});
  auto ar = [](const char* operation, Json args, std::int64_t now) {
    return Json{{"command", "auto_reply"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
  };
  // Automatic reply `n` in the contact's open iMessage conversation, held until kAt - 500.
  std::string thread;
  auto enqueue = [&](int n) {
    return ar("enqueue",
              {{"id", uuid(n)}, {"threadId", thread}, {"personId", "p1"}, {"peer", "+15550001"}, {"text", "On my way"},
               {"state", "held"}, {"receivedAt", kAt - 7300 + n}, {"ownerOutAt", kAt - 9000}, {"dueAt", kAt - 500},
               {"contextHash", std::string(64, 'a')}, {"signature", true}},
              kAt - 1000);
  };
  s.result({{"command", "observe_replies"}, {"source", "imessage"},
            {"observations", {{{"peer", "+15550001"}, {"personId", "p1"}, {"lastInboundAt", kAt - 7200}}}},
            {"now", kAt - 3600}});
  {
    auto replica = s.open_directly();
    thread = *reply_outbox::reply_thread_id(replica, "imessage", "+15550001");
  }
  // 1 stays held, 2 is sent with the owner's edit, 3 is sent as drafted.
  std::vector<Json> actions{ar("settings", {{"enabled", true}}, kAt - 1000),
                            ar("person", {{"personId", "p1"}, {"allowed", true}}, kAt - 1000),
                            enqueue(1),
                            enqueue(2),
                            enqueue(3),
                            ar("edit", {{"id", uuid(2)}, {"text", "On my way, edited"}}, kAt - 900),
                            ar("claim", {{"id", uuid(2)}}, kAt - 400),
                            ar("claim", {{"id", uuid(3)}}, kAt - 400)};
  for (int n : {1, 2, 3}) actions.push_back(prepare(draft(n)));
  auto replies = s.run(actions);
  for (const auto& reply : replies) ASSERT_FALSE(reply.contains("error")) << reply.dump();
  for (int i : {6, 7}) ASSERT_EQ(replies[i]["result"]["claimed"], true) << replies[i].dump();
  for (int n : {1, 2}) {
    auto r = s.result(claim(n, kAt));
    EXPECT_EQ(r["claimed"], false) << n;
    EXPECT_EQ(r["state"], "prepared") << n;
  }
  EXPECT_EQ(s.result(claim(3, kAt))["claimed"], true);
}

TEST(MessageLedger, FinalStatesFollowTheClaim) {
  StoreSession s;
  for (int n = 1; n <= 3; ++n) s.result(prepare(draft(n)));
  EXPECT_EQ(s.error(finish(1, "submitted")), "OperationConflict");  // never claimed
  EXPECT_EQ(s.result(finish(1, "cancelled"))["state"], "cancelled");
  s.result(claim(2, kAt));
  EXPECT_EQ(s.error(finish(2, "cancelled")), "OperationConflict");
  auto done = s.result(finish(2, "submitted"));
  EXPECT_EQ(done["state"], "submitted");
  EXPECT_EQ(done["receipt"], "r");
  EXPECT_EQ(s.error(finish(2, "unknown")), "OperationConflict");
  EXPECT_EQ(s.error(finish(3, "sent")), "InvalidPage");
  EXPECT_EQ(s.result(prepare(draft(2)))["state"], "submitted");  // re-preparing keeps the outcome
  s.result(claim(3, kAt));
  s.result({{"command", "finish_message"}, {"id", uuid(3)}, {"state", "unknown"}});
  auto db = open_store_directly(s.store());
  EXPECT_GT(**sqlite::query_int64(db, "SELECT finished_at FROM local_message_outcomes WHERE state='unknown'"), kAt);
}

TEST(MessageLedger, HistoryHoldsTheTwentyNewestOfASource) {
  StoreSession s;
  std::vector<Json> actions;
  for (int n = 1; n <= 25; ++n) actions.push_back(prepare(draft(n, "hi", "instagram", kAt + n)));
  actions.push_back(prepare(draft(26, "hi", "whatsapp", kAt + 99)));
  s.run(actions);
  auto items = s.result({{"command", "message_history"}, {"source", "instagram"}})["items"];
  ASSERT_EQ(items.size(), 20u);
  EXPECT_EQ(items[0]["draft"]["id"], uuid(25));
  EXPECT_EQ(items[19]["draft"]["id"], uuid(6));
  EXPECT_EQ(s.error({{"command", "message_history"}, {"source", "imessage"}}), "InvalidPage");
}

// Rows written straight into the ledger: `count` messages in `state` made at `at`.
void fill_ledger(StoreSession& s, int count, const char* state, std::int64_t at) {
  auto db = open_store_directly(s.store());
  ASSERT_TRUE(db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" + std::to_string(count) +
                      ") INSERT INTO local_message_outbox(id,source,draft,state,created_at) "
                      "SELECT printf('fill-%s-%08d','" + std::string(state) + "',i),'messages','{}','" + state + "'," +
                      std::to_string(at) + " FROM n"));
}

TEST(MessageLedger, OnlyMessagesInFlightCountAgainstTheCap) {
  struct Case {
    const char* state;
    std::int64_t at;
    const char* next;
  };
  for (auto [state, at, next] : {Case{"attempted", kAt - 5000, "InvalidPage"}, Case{"prepared", kAt - 600, "InvalidPage"},
                                 Case{"prepared", kAt - 601, ""}, Case{"submitted", kAt, ""}, Case{"cancelled", kAt, ""}}) {
    StoreSession s;
    s.result(prepare(draft(1)));  // the store exists
    fill_ledger(s, 9'999, state, at);
    EXPECT_EQ(s.error(prepare(draft(2))), next) << state << at;
    if (*next) EXPECT_EQ(s.result(prepare(draft(1)))["state"], "prepared");  // the identical draft still answers
  }
}

TEST(Assistance, AnIssuedDraftIsTheOriginOfTheSavedDraftAndThePreparedMessage) {
  StoreSession s;
  const std::string origin = "11111111-2222-4333-8444-555555555555";
  auto op = [](const char* name, Json args) {
    return Json{{"command", "assistance"}, {"operation", name}, {"args", std::move(args)}, {"now", kAt}};
  };
  s.result({{"command", "observe_replies"}, {"source", "imessage"},
            {"observations", {{{"peer", "+15550001"}, {"personId", "p1"}, {"lastInboundAt", kAt - 7200}}}}, {"now", kAt}});
  EXPECT_EQ(s.result(op("issue", {{"id", origin}, {"source", "messages"}, {"peer", "+15550001"}, {"text", "On my way"},
                                  {"kind", "draft"}}))["origin"],
            origin);
  EXPECT_EQ(s.error(op("issue", {{"id", origin}, {"source", "messages"}, {"peer", "+15550001"}, {"text", "Again"},
                                 {"kind", "draft"}})),
            "Storage");
  EXPECT_EQ(s.error(op("lookup", {{"source", "imessage"}, {"peer", "+15550002"}, {"origin", origin}})), "OperationConflict");
  EXPECT_EQ(s.error(op("mission", {{"source", "imessage"}, {"peer", "+15550001"}})), "InvalidPage");
  EXPECT_EQ(s.error(op("issue", {{"id", uuid(7)}, {"source", "whatsapp"}, {"peer", "+15550001"}, {"text", "x"},
                                 {"kind", "mission"}, {"missionId", uuid(8)}})),
            "OperationConflict");
  auto saved = s.result(op("save", {{"source", "messages"}, {"peer", "+15550001"}, {"text", "On my way"}, {"origin", origin}}));
  EXPECT_EQ(saved["saved"], true);
  EXPECT_EQ(s.result({{"command", "reply_list"}, {"now", kAt}})["items"][0]["draftOrigin"], origin);
  auto prepared = s.result(op("prepare", {{"draft", draft(1)}, {"origin", origin}}));
  EXPECT_EQ(prepared["assisted"], true);
  EXPECT_EQ(prepared["state"], "prepared");
  // The message already has its origin: a second link fails and changes nothing.
  EXPECT_EQ(s.error(op("prepare", {{"draft", draft(1)}, {"origin", origin}})), "Storage");
  EXPECT_EQ(s.error(op("prepare", {{"draft", draft(2, "x", "telegram")}, {"origin", origin}})), "InvalidPage");
  EXPECT_EQ(s.result(op("prepare", {{"draft", draft(2, "x", "telegram")}}))["assisted"], false);
  auto db = open_store_directly(s.store());
  EXPECT_EQ(**sqlite::query_text(db, "SELECT draft_id FROM assisted_message_origins WHERE message_id='" + uuid(1) + "'"), origin);
  EXPECT_EQ(**sqlite::query_text(db, "SELECT source FROM assisted_drafts"), "imessage");
}

// A draft may come as the array of its six values in field order, through
// `assistance` as through `prepare_message`, and is stored in the same form.
TEST(Assistance, PreparesADraftGivenAsAnArray) {
  StoreSession s;
  auto op = [](const char* name, Json args) {
    return Json{{"command", "assistance"}, {"operation", name}, {"args", std::move(args)}, {"now", kAt}};
  };
  auto as_array = [](const Json& d) {
    return Json::array({d["id"], d["source"], d["peer"], d["route"], d["text"], d["created_at"]});
  };
  auto prepared = s.result(op("prepare", {{"draft", as_array(draft(1, "x", "telegram"))}}));
  EXPECT_EQ(prepared["state"], "prepared") << prepared;
  EXPECT_EQ(prepared["assisted"], false);
  // The same message prepared again in its object form is the same entry.
  EXPECT_EQ(s.result(prepare(draft(1, "x", "telegram")))["state"], "prepared");
  EXPECT_EQ(s.result(prepare(as_array(draft(2))))["state"], "prepared");

  Json five = as_array(draft(3, "x", "telegram"));
  five.erase(5);
  Json seven = as_array(draft(3, "x", "telegram"));
  seven.push_back("more");
  Json misplaced = as_array(draft(3, "x", "telegram"));
  std::swap(misplaced[4], misplaced[5]);
  for (const Json& bad : {five, seven, misplaced}) {
    EXPECT_EQ(s.error(op("prepare", {{"draft", bad}})), "InvalidPage") << bad;
  }
  auto db = open_store_directly(s.store());
  EXPECT_EQ(**sqlite::query_text(db, "SELECT draft FROM local_message_outbox WHERE id='" + uuid(1) + "'"),
            "{\"id\":\"" + uuid(1) +
                "\",\"source\":\"telegram\",\"peer\":\"+15550001\",\"route\":\"chat\",\"text\":\"x\","
                "\"created_at\":1717243200}");
}

}  // namespace
}  // namespace ostrel::worker::testing
