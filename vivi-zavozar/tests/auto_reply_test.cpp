#include <gtest/gtest.h>

#include <cstdio>

#include "replies/reply_outbox/reply_outbox.h"
#include "store/statements.h"
#include "store/values.h"
#include "worker_session.h"

namespace ostrel::worker::testing {
namespace {

using json::Json;

constexpr std::int64_t kT = 10'000'000;
constexpr std::int64_t kDue = kT + 60;
constexpr std::int64_t kSendAt = kT + 100;

Json ar(const char* operation, Json args, std::int64_t now = kT) {
  return {{"command", "auto_reply"}, {"operation", operation}, {"args", std::move(args)}, {"now", now}};
}

std::string item_id(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-0000-0000-%012d", n);
  return buf;
}

std::string thread_id(int n) {
  char buf[72];
  std::snprintf(buf, sizeof buf, "%064d", n);
  return buf;
}

std::string person_id(int n) { return numbered("p", n); }

// A drafted reply `n` to person `person` in its own conversation.
Json draft(int n, int person, const char* state = "held", Json extra = Json::object()) {
  Json args = {{"id", item_id(n)},          {"threadId", thread_id(n)},   {"personId", person_id(person)},
               {"peer", numbered("+1555", n)}, {"text", "On my way"},     {"state", state},
               {"receivedAt", kT - 1000 + n}, {"ownerOutAt", kT - 5000}, {"dueAt", kDue}};
  for (auto& [k, v] : extra.items()) args[k] = v;
  return ar("enqueue", std::move(args));
}

Json claim(int n, std::int64_t now = kSendAt) { return ar("claim", {{"id", item_id(n)}}, now); }
Json finish(int n, const char* state, std::int64_t now = kSendAt) {
  return ar("finish", {{"id", item_id(n)}, {"state", state}}, now);
}
Json state(std::int64_t now = kT) { return ar("state", nullptr, now); }

class AutoReply : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<Json> contacts;
    for (int i = 0; i < 6; ++i) contacts.push_back(contact(person_id(i), numbered("Person ", i)));
    scan_contacts(store, contacts);
  }

  std::vector<Json> run(const std::vector<Json>& actions) { return answers(store, actions); }
  Json one(const Json& action) { return run({action})[0]; }

  // Automatic replies on and allowed for every contact.
  void allow_everyone() {
    std::vector<Json> actions{ar("settings", {{"enabled", true}})};
    for (int i = 0; i < 6; ++i) actions.push_back(ar("person", {{"personId", person_id(i)}, {"allowed", true}}));
    for (const auto& a : run(actions)) ASSERT_FALSE(a.contains("error")) << a;
  }

  sqlite::Database db() { return open_store_directly(store.store()); }

  // The contact's iMessage conversation opened by observation: its message
  // at `received_at` is owed an hour later.
  void open_thread(const std::string& person, const std::string& peer, std::int64_t received_at) {
    auto a = one({{"command", "observe_replies"},
                  {"source", "imessage"},
                  {"observations", {{{"peer", peer}, {"personId", person}, {"lastInboundAt", received_at}}}},
                  {"now", received_at + 3600}});
    ASSERT_EQ(a["opened"], 1) << a;
  }

  // The conversation keys the store gives iMessage handles.
  std::vector<std::string> imessage_threads(const std::vector<std::string>& peers) {
    auto replica = store.open_directly();
    std::vector<std::string> threads;
    for (const auto& peer : peers) {
      auto thread = reply_outbox::reply_thread_id(replica, "imessage", peer);
      EXPECT_TRUE(thread) << peer;
      threads.push_back(thread.value_or(""));
    }
    return threads;
  }
  std::string imessage_thread(const std::string& peer) { return imessage_threads({peer})[0]; }

  std::int64_t count(const char* sql) {
    auto d = db();
    return single_int(d, sql).value_or(-1);
  }

  StoreSession store;
};

TEST_F(AutoReply, SettingsKeepTheirBoundsAndAFreshStoreReadsTheDefaults) {
  Json defaults = {{"enabled", false},  {"delayMinutes", 5}, {"dailyCap", 10},
                   {"quietStart", 1380}, {"quietEnd", 480},  {"signature", true}};
  EXPECT_EQ(one(state())["settings"], defaults);
  struct Case {
    const char* name;
    Json args;
    bool accepted;
  };
  const Case cases[] = {
      {"delay 0", {{"delayMinutes", 0}}, false},     {"delay 1", {{"delayMinutes", 1}}, true},
      {"delay 60", {{"delayMinutes", 60}}, true},    {"delay 61", {{"delayMinutes", 61}}, false},
      {"cap 50", {{"dailyCap", 50}}, true},          {"cap 51", {{"dailyCap", 51}}, false},
      {"cap 0", {{"dailyCap", 0}}, false},           {"quiet start 1439", {{"quietStart", 1439}}, true},
      {"quiet start 1440", {{"quietStart", 1440}}, false}, {"quiet end -1", {{"quietEnd", -1}}, false},
      {"enabled 1", {{"enabled", 1}}, false},        {"signature text", {{"signature", "yes"}}, false},
      {"cap 5.0", {{"dailyCap", 5.0}}, false},       {"empty", Json::object(), true},
  };
  for (const auto& c : cases) {
    auto a = one(ar("settings", c.args));
    EXPECT_EQ(!a.contains("error"), c.accepted) << c.name << ": " << a;
    if (!c.accepted) {
      EXPECT_EQ(a, error("InvalidPage")) << c.name;
    }
  }
  // The refused values left the accepted ones in place.
  Json saved = defaults;
  saved["delayMinutes"] = 60;
  saved["dailyCap"] = 50;
  saved["quietStart"] = 1439;
  EXPECT_EQ(one(state())["settings"], saved);

  auto d = db();
  ASSERT_TRUE(d.exec("UPDATE auto_reply_settings SET enabled=2,signature=2"));
  auto read = one(state())["settings"];
  EXPECT_EQ(read["enabled"], false);
  EXPECT_EQ(read["signature"], false);
}

TEST_F(AutoReply, TheCommandRefusesABadTimeOrAnUnknownOperation) {
  auto a = run({ar("state", nullptr, 0), ar("state", nullptr, kMaxUnixTime + 1), ar("State", nullptr),
                ar("state", nullptr, kMaxUnixTime)});
  EXPECT_EQ(a[0], error("InvalidPage"));
  EXPECT_EQ(a[1], error("InvalidPage"));
  EXPECT_EQ(a[2], error("InvalidPage"));
  EXPECT_EQ(a[3]["sent24h"], 0);
}

TEST_F(AutoReply, ClaimsStopAtTheDailyCapAndAtThreePerPerson) {
  allow_everyone();
  // Person 0 has four replies; people 1 and 2 three each; person 3 two; person 4 one.
  const int people[] = {0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4};
  std::vector<Json> enqueue;
  for (int n = 0; n < 13; ++n) enqueue.push_back(draft(n, people[n]));
  for (const auto& a : run(enqueue)) ASSERT_EQ(a["inserted"], true) << a;

  auto a = run({claim(0), claim(1), claim(2), claim(3), claim(4), claim(5), claim(6), claim(7), claim(8), claim(9),
                claim(10), finish(0, "unknown"), finish(4, "sent"), claim(11), finish(7, "failed"), claim(11),
                claim(12)});
  for (int i : {0, 1, 2, 4, 5, 6, 7, 8, 9, 10}) EXPECT_EQ(a[i]["claimed"], true) << i << a[i];
  EXPECT_EQ(a[3]["reason"], "person_cap");
  EXPECT_EQ(a[3]["item"]["state"], "held");
  // Ten claims: an `unknown` and a `sent` one still count.
  EXPECT_EQ(a[13]["claimed"], false);
  EXPECT_EQ(a[13]["reason"], "daily_cap");
  // A failed send stops counting.
  EXPECT_EQ(a[15]["claimed"], true);
  EXPECT_EQ(a[16]["reason"], "daily_cap");
  // The window is 24 hours from each claim.
  auto later = run({claim(12, kSendAt + 86'400), claim(12, kSendAt + 86'401)});
  EXPECT_EQ(later[0]["reason"], "daily_cap");
  EXPECT_EQ(later[1]["claimed"], true);
}

TEST_F(AutoReply, AClaimChecksEveryGateInOrder) {
  allow_everyone();
  run({draft(1, 1), draft(2, 2), draft(3, 3)});
  auto a = run({claim(1, kT), claim(99), ar("send_now", {{"id", item_id(1)}}), claim(1, kT),
                ar("person", {{"personId", person_id(2)}, {"allowed", false}}), claim(2), claim(1, kT),
                ar("settings", {{"enabled", false}}), claim(3)});
  EXPECT_EQ(a[0]["reason"], "not_due");
  EXPECT_EQ(a[1], error("InvalidPage"));
  EXPECT_EQ(a[3]["claimed"], true);
  EXPECT_EQ(a[5]["reason"], "not_held");  // cancelled with the person
  EXPECT_EQ(a[5]["item"]["reason"], "Auto-reply was turned off for this person");
  EXPECT_EQ(a[6]["reason"], "not_held");
  EXPECT_EQ(a[8]["item"]["reason"], "Auto-reply was turned off");
}

TEST_F(AutoReply, AHandOffBlocksTheConversationUntilItIsReleased) {
  allow_everyone();
  std::string thread = thread_id(7);
  auto in_thread = [&](int n, const char* state, std::int64_t received_at) {
    return draft(n, 1, state, {{"threadId", thread}, {"receivedAt", received_at}, {"ownerOutAt", 500}});
  };
  auto release = [&](std::int64_t out, std::int64_t observed) {
    return ar("release_handoff",
              {{"threadId", thread}, {"receivedAt", 2000}, {"ownerOutAt", out}, {"observedOwnerOutAt", observed}});
  };
  auto a = run({in_thread(1, "held", 1000), in_thread(2, "needs_you", 2000), in_thread(3, "held", 3000), claim(1),
                release(500, 500), release(400, 600), release(500, kT + 61), release(500, kT + 60), claim(1),
                in_thread(4, "held", 2000), in_thread(5, "held", 3000)});
  EXPECT_EQ(a[0]["inserted"], true);
  EXPECT_EQ(a[1]["inserted"], true);
  EXPECT_EQ(a[2]["inserted"], false);
  EXPECT_EQ(a[2]["item"], nullptr);
  EXPECT_EQ(a[3]["reason"], "needs_owner");
  EXPECT_EQ(a[4], error("InvalidPage"));
  EXPECT_EQ(a[5]["cleared"], false);
  EXPECT_EQ(a[6], error("InvalidPage"));
  EXPECT_EQ(a[7]["cleared"], true);
  EXPECT_EQ(a[8]["claimed"], true);
  EXPECT_EQ(a[9]["inserted"], false);  // that message was handled
  EXPECT_EQ(a[10]["inserted"], true);
}

TEST_F(AutoReply, AnEnqueueIsRefusedByTheFirstGateThatHolds) {
  allow_everyone();
  std::string hash(64, 'A');
  struct Case {
    const char* name;
    Json action;
    Json expected;  // the error, or the `inserted` answer
  };
  const Case cases[] = {
      {"due now", draft(1, 1, "held", {{"dueAt", kT}}), error("OperationConflict")},
      {"owner out at received", draft(1, 1, "held", {{"ownerOutAt", kT - 1000 + 1}}), error("InvalidPage")},
      {"hash without signature", draft(1, 1, "held", {{"contextHash", hash}}), error("OperationConflict")},
      {"hash with another signature", draft(1, 1, "held", {{"contextHash", hash}, {"signature", false}}),
       error("OperationConflict")},
      {"malformed hash", draft(1, 1, "held", {{"contextHash", "abc"}}), error("InvalidPage")},
      {"held mission reply", draft(1, 1, "held", {{"missionId", item_id(50)}}), error("OperationConflict")},
      {"malformed mission id", draft(1, 1, "needs_you", {{"missionId", "x"}}), error("OperationConflict")},
      {"state sent", draft(1, 1, "sent"), error("InvalidPage")},
      {"person never allowed", draft(1, 9), error("OperationConflict")},
      {"numeric mission id is none", draft(1, 1, "held", {{"missionId", 5}, {"contextHash", hash},
                                                          {"signature", true}}),
       true},
      {"same id again", draft(1, 1), false},
  };
  for (const auto& c : cases) {
    auto a = one(c.action);
    if (c.expected.is_boolean()) {
      EXPECT_EQ(a["inserted"], c.expected) << c.name << a;
    } else {
      EXPECT_EQ(a, c.expected) << c.name;
    }
  }
}

TEST_F(AutoReply, ASendLeftUnfinishedTenMinutesBecomesUnknownAndHandsOff) {
  allow_everyone();
  run({draft(1, 1), draft(2, 2), draft(3, 3, "held", {{"reason", "Mission: lunch"}}), claim(1, kSendAt),
       claim(2, kSendAt + 1), claim(3, kSendAt)});
  auto at600 = one(state(kSendAt + 600));
  for (const auto& item : at600["items"]) EXPECT_EQ(item["state"], "sending") << item;
  auto at601 = one(state(kSendAt + 601));
  std::map<std::string, Json> by_id;
  for (const auto& item : at601["items"]) by_id[item["id"]] = item;
  EXPECT_EQ(by_id[item_id(1)]["state"], "unknown");
  EXPECT_EQ(by_id[item_id(1)]["reason"], "Ostrel stopped while sending; check Messages");
  EXPECT_EQ(by_id[item_id(2)]["state"], "sending");
  EXPECT_EQ(by_id[item_id(3)]["state"], "unknown");
  std::map<std::string, Json> turns;
  for (const auto& turn : at601["turns"]) turns[turn["threadId"]] = turn;
  EXPECT_EQ(turns[thread_id(1)]["needsOwnerOutAt"], kT - 5000);
  EXPECT_EQ(turns[thread_id(1)]["needsOwnerReceivedAt"], kT - 999);
  EXPECT_EQ(turns[thread_id(3)]["needsOwnerOutAt"], nullptr);  // a mission reply hands nothing off
  EXPECT_EQ(at601["sent24h"], 3);
  EXPECT_EQ(at601["personCap"], 3);
}

TEST_F(AutoReply, HousekeepingKeepsTheNewest5000SentAndListsAtMost300) {
  one(state());
  {
    auto d = db();
    ASSERT_TRUE(d.exec("BEGIN"));
    auto insert = d.prepare(
        "INSERT INTO auto_reply_outbox(id,thread_id,person_id,peer,received_at,owner_out_at,text,state,due_at,"
        "created_at,updated_at) VALUES(?1,?2,'p1','+1',?3,0,'hi',?4,1,1,?5)");
    ASSERT_TRUE(insert);
    for (int n = 0; n < 5001; ++n) {
      ASSERT_TRUE(rebind(*insert, item_id(n), thread_id(n), n + 1, "sent", std::int64_t{10 + n}));
      ASSERT_TRUE(insert->run());
    }
    for (int n = 0; n < 400; ++n) {
      ASSERT_TRUE(rebind(*insert, item_id(10'000 + n), thread_id(10'000 + n), n + 1, "held", kT - n));
      ASSERT_TRUE(insert->run());
    }
    // Finished history: kept 31 days after its last change, to the second.
    int n = 20'000;
    for (const char* finished : {"cancelled", "superseded", "needs_you", "failed"}) {
      for (std::int64_t age : {2'678'400, 2'678'401}) {
        ASSERT_TRUE(rebind(*insert, item_id(n), thread_id(n), 1, finished, kT - age));
        ASSERT_TRUE(insert->run());
        ++n;
      }
    }
    ASSERT_TRUE(d.exec("COMMIT"));
  }
  auto snapshot = one(state());
  ASSERT_EQ(snapshot["items"].size(), 300u);
  for (const auto& item : snapshot["items"]) EXPECT_EQ(item["state"], "held");
  EXPECT_EQ(snapshot["items"][0]["updatedAt"], kT);
  EXPECT_EQ(count("SELECT count(*) FROM auto_reply_outbox WHERE state='sent'"), 5000);
  EXPECT_EQ(count("SELECT min(updated_at) FROM auto_reply_outbox WHERE state='sent'"), 11);
  for (const std::string finished : {"cancelled", "superseded", "needs_you", "failed"}) {
    const std::string rows = "FROM auto_reply_outbox WHERE state='" + finished + "'";
    EXPECT_EQ(count(("SELECT count(*) " + rows).c_str()), 1) << finished;
    EXPECT_EQ(count(("SELECT min(updated_at) " + rows).c_str()), kT - 2'678'400) << finished;
  }
  EXPECT_EQ(count("SELECT count(*) FROM auto_reply_outbox WHERE state='held'"), 400);
  // At the limit a snapshot trims nothing more.
  one(state());
  EXPECT_EQ(count("SELECT count(*) FROM auto_reply_outbox WHERE state='sent'"), 5000);
}

TEST_F(AutoReply, MissionsTakeOneToTwelveDistinctOffers) {
  auto offers = [](int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"id", numbered("o", i)}, {"label", "  Tuesday \t lunch "}});
    return list;
  };
  auto start = [&](int id, Json offer_list, Json extra = Json::object()) {
    Json args = {{"id", item_id(id)}, {"threadId", thread_id(1)}, {"personId", person_id(1)}, {"peer", "+1555"},
                 {"kind", "meeting"}, {"goal", "Find a lunch slot"}, {"offers", std::move(offer_list)}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return ar("mission_start", std::move(args));
  };
  Json timed = {{"id", "a"}, {"label", "x"}, {"start", "2025-01-02T12:00"}, {"end", "2025-01-02T13:00"}};
  Json half = {{"id", "b"}, {"label", "y"}, {"start", "2025-01-02T12:00"}};
  auto a = run({start(1, offers(12)), start(2, offers(13)), start(3, offers(0)),
                start(4, Json::array({{{"id", "a"}, {"label", "x"}}, {{"id", "a"}, {"label", "y"}}})),
                start(5, Json::array({{{"id", "a"}, {"label", "x"}}, {{"id", "A"}, {"label", "y"}}})),
                start(6, Json::array({timed, half}), {{"name", "   "}}), start(7, offers(1), {{"goal", "  "}}),
                start(8, offers(1), {{"personId", "nobody"}}),
                ar("mission_end", {{"id", item_id(6)}, {"state", "done"}, {"outcome", "zz"}}),
                ar("mission_end", {{"id", item_id(6)}, {"state", "done"}, {"outcome", "b"}}),
                ar("mission_opened", {{"id", item_id(6)}})});
  EXPECT_EQ(a[0]["mission"]["offers"].size(), 12u);
  EXPECT_EQ(a[0]["mission"]["offers"][0]["label"], "Tuesday lunch");
  EXPECT_EQ(a[1], error("InvalidPage"));
  EXPECT_EQ(a[2], error("InvalidPage"));
  EXPECT_EQ(a[3], error("InvalidPage"));
  EXPECT_EQ(a[4]["mission"]["state"], "active");
  EXPECT_EQ(a[5]["mission"]["offers"], Json::array({timed, {{"id", "b"}, {"label", "y"}}}));
  EXPECT_EQ(a[5]["mission"]["name"], nullptr);
  EXPECT_EQ(a[6], error("InvalidPage"));
  EXPECT_EQ(a[7], error("OperationConflict"));
  EXPECT_EQ(a[8], error("InvalidPage"));
  EXPECT_EQ(a[9]["changed"], true);
  EXPECT_EQ(a[9]["mission"]["outcome"], "b");
  EXPECT_EQ(a[10]["changed"], false);
  // One active mission per conversation: each start cancelled the one before.
  auto missions = one(state())["missions"];
  EXPECT_EQ(missions.size(), 3u);
  int active = 0;
  for (const auto& m : missions) active += m["state"] == "active";
  EXPECT_EQ(active, 0);
}

TEST_F(AutoReply, VoiceExamplesKeepTheNewestHundredPerBucket) {
  std::vector<Json> adds;
  for (int i = 0; i < 101; ++i) adds.push_back(ar("voice_add", {{"bucket", "work"}, {"text", numbered(" w", i)}}));
  adds.push_back(ar("voice_add", {{"bucket", "family"}, {"text", "hi mum"}, {"score", 50}}));
  adds.push_back(ar("voice_add", {{"bucket", "family"}, {"text", "love you"}, {"score", 51}}));
  run(adds);
  auto a = run({ar("voice_add", {{"bucket", "work"}, {"text", "   "}}),
                ar("voice_add", {{"bucket", "work"}, {"text", "x"}, {"score", 100.0}}),
                ar("voice_add", {{"bucket", "pals"}, {"text", "x"}}),
                ar("voice_add", {{"bucket", "work"}, {"text", std::string(301, 'x')}}), ar("voice_stats", nullptr),
                ar("voice_examples", {{"bucket", "work"}, {"limit", 0}}),
                ar("voice_examples", {{"bucket", "work"}, {"limit", 50}}), ar("voice_examples", {{"bucket", "new"}})});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a[i], error("InvalidPage")) << i;
  EXPECT_EQ(a[4]["voice"], (Json{{"family", {{"count", 2}, {"score", 51}}}, {"work", {{"count", 100}, {"score", nullptr}}}}));
  EXPECT_EQ(a[5]["texts"], Json::array({"w100"}));
  EXPECT_EQ(a[6]["texts"].size(), 20u);
  EXPECT_EQ(a[7]["bucket"], "new");
  EXPECT_EQ(a[7]["texts"].size(), 5u);  // the newest of any bucket
  EXPECT_EQ(a[7]["texts"][0], "love you");
  EXPECT_EQ(count("SELECT count(*) FROM voice_examples WHERE text='w0'"), 0);
}

class ShadowMode : public AutoReply {
 protected:
  // Person 1's iMessage conversation, open since `received`.
  std::string linked_conversation(const std::string& peer, std::int64_t received = kT - 10'000) {
    open_thread(person_id(1), peer, received);
    return imessage_thread(peer);
  }
  Json shadow(const std::string& thread, const std::string& peer, bool enabled, int person = 1) {
    return ar("shadow_person",
              {{"personId", person_id(person)}, {"threadId", thread}, {"peer", peer}, {"enabled", enabled}});
  }
  Json claim_run(int n, const std::string& thread, const std::string& peer, std::int64_t received,
                 std::int64_t revision = 1, std::int64_t now = kT) {
    return ar("shadow_claim", {{"id", item_id(n)},
                               {"threadId", thread},
                               {"personId", person_id(1)},
                               {"peer", peer},
                               {"revision", revision},
                               {"receivedAt", received},
                               {"ownerOutAt", received - 100}},
              now);
  }
};

TEST_F(ShadowMode, AClaimTakesMessagesOneHourToThirtyDaysOld) {
  std::string peer = "+15550001";
  auto thread = linked_conversation(peer, kT - 2'592'001);
  ASSERT_EQ(one(shadow(thread, peer, true))["cancelledIds"], Json::array());
  struct Case {
    std::int64_t age;
    Json expected;
  };
  const Case cases[] = {
      {3599, error("InvalidPage")},
      {3600, {{"claimed", true}}},
      {2'592'000, {{"claimed", true}}},
      {2'592'001, error("InvalidPage")},
  };
  int n = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(one(claim_run(++n, thread, peer, kT - c.age)), c.expected) << c.age;
  }
  // The same message again, under another id, and a run beyond the person's three a day.
  auto a = run({claim_run(1, thread, peer, kT - 3600), claim_run(9, thread, peer, kT - 3600),
                claim_run(10, thread, peer, kT - 5000)});
  EXPECT_EQ(a[0], (Json{{"claimed", false}}));
  EXPECT_EQ(a[1], (Json{{"claimed", false}}));
  EXPECT_EQ(a[2], (Json{{"claimed", true}}));
  EXPECT_EQ(one(claim_run(11, thread, peer, kT - 6000)), (Json{{"claimed", false}, {"reason", "daily_cap"}}));
}

TEST_F(ShadowMode, ARunIsFinishedOnlyWhileCurrentAndFailsAfterTenMinutes) {
  std::string peer = "+15550002";
  auto thread = linked_conversation(peer);
  auto current = [](int n) { return ar("shadow_current", {{"id", item_id(n)}}); };
  auto a = run({shadow(thread, peer, true), claim_run(1, thread, peer, kT - 7200), current(1),
                ar("shadow_finish", {{"id", item_id(1)}, {"state", "complete"}, {"text", "Sure"}}),
                ar("shadow_finish", {{"id", item_id(1)}, {"state", "complete"}, {"text", "Sure"},
                                     {"decision", "would_send"}}),
                ar("shadow_feedback", {{"id", item_id(1)}}), ar("shadow_feedback", {{"id", item_id(1)}, {"voice", 6}}),
                ar("shadow_feedback", {{"id", item_id(1)}, {"wrong", true}, {"voice", 4}}),
                claim_run(2, thread, peer, kT - 7300, 1, kT), shadow(thread, peer, false), current(2),
                ar("shadow_finish", {{"id", item_id(2)}, {"state", "failed"}})});
  EXPECT_EQ(a[2], (Json{{"current", true}}));
  EXPECT_EQ(a[3], error("InvalidPage"));
  EXPECT_EQ(a[4], (Json{{"recorded", true}}));
  EXPECT_EQ(a[5], error("InvalidPage"));
  EXPECT_EQ(a[6], error("InvalidPage"));
  EXPECT_EQ(a[7]["saved"], true);
  EXPECT_EQ(a[8], (Json{{"claimed", true}}));
  EXPECT_EQ(a[10], (Json{{"current", false}}));
  EXPECT_EQ(a[11], (Json{{"recorded", false}}));

  run({shadow(thread, peer, true), claim_run(3, thread, peer, kT - 7400, 3, kT)});
  auto s600 = one(state(kT + 600))["shadow"];
  auto s601 = one(state(kT + 601))["shadow"];
  EXPECT_EQ(s600["runs"][0]["state"], "claimed");
  EXPECT_EQ(s601["runs"][0]["state"], "failed");
  EXPECT_EQ(s601["runs"][0]["reason"], "Interrupted shadow check; nothing was sent");
  EXPECT_EQ(s601["reviewed"], 1);
  EXPECT_EQ(s601["wrongDrafts"], 1);
  EXPECT_EQ(s601["voiceAverage"], 4.0);
}

TEST_F(ShadowMode, ShadowModeBlocksLiveRepliesAndCancelsHeldOnes) {
  allow_everyone();
  std::string peer = "+15550003";
  auto thread = linked_conversation(peer, kT - 100);
  one(draft(1, 1));
  auto a = run({shadow(thread, peer, true), ar("person", {{"personId", person_id(1)}, {"allowed", true}}),
                ar("authority", {{"personId", person_id(1)}, {"threadId", thread}, {"peer", peer}}),
                shadow(thread, peer, false), ar("person", {{"personId", person_id(1)}, {"allowed", true}}),
                ar("authority", {{"personId", person_id(1)}, {"threadId", thread}, {"peer", peer}}),
                draft(2, 1, "held", {{"threadId", thread}, {"receivedAt", kT - 100}}),
                draft(3, 1, "held", {{"threadId", thread}, {"receivedAt", kT - 99}})});
  EXPECT_EQ(a[0]["cancelledIds"], Json::array({item_id(1)}));
  EXPECT_EQ(a[1], error("OperationConflict"));
  EXPECT_EQ(a[2]["allowed"], false);
  EXPECT_EQ(a[3]["cancelledIds"], Json::array());
  EXPECT_EQ(a[5]["allowed"], true);
  EXPECT_EQ(a[6], error("OperationConflict"));  // up to the blocked time
  EXPECT_EQ(a[7]["inserted"], true);
}

TEST_F(ShadowMode, FiveHundredConversationsAtMost) {
  std::vector<std::string> peers;
  for (int n = 0; n < 500; ++n) peers.push_back(numbered("+1", n));
  auto threads = imessage_threads(peers);
  {
    auto d = db();
    ASSERT_TRUE(d.exec("BEGIN"));
    for (int n = 0; n < 500; ++n) {
      ASSERT_TRUE(execute(d,
                          "INSERT INTO auto_reply_shadow_people(thread_id,person_id,peer,enabled,revision,updated_at) "
                          "VALUES(?1,'p2',?2,0,1,1)",
                          threads[n], numbered("+1", n)));
    }
    ASSERT_TRUE(d.exec("COMMIT"));
  }
  open_thread(person_id(2), "+13", kT - 10'000);
  std::string peer = "+15550004";
  auto thread = linked_conversation(peer);
  auto a = run({shadow(thread, peer, true), shadow(threads[3], "+13", true, 2), shadow(threads[3], "+13", false, 2),
                shadow(thread_id(3), "+13", false, 2)});
  EXPECT_EQ(a[0], error("InvalidPage"));
  EXPECT_EQ(a[1]["cancelledIds"], Json::array());
  EXPECT_EQ(a[2]["cancelledIds"], Json::array());
  EXPECT_EQ(a[3], error("InvalidPage"));  // not the key of that handle
  EXPECT_EQ(count("SELECT revision FROM auto_reply_shadow_people WHERE peer='+13'"), 3);
}

// A store kept before the turn records and the context hash existed.
TEST_F(AutoReply, AnOldStoreGetsItsTurnRecordsOnce) {
  one(state());
  {
    auto d = db();
    ASSERT_TRUE(d.exec(
        "DROP TABLE schema_stamp;DROP TABLE auto_reply_turns;DROP TABLE auto_reply_outbox;"
        "CREATE TABLE auto_reply_outbox(id TEXT PRIMARY KEY,thread_id TEXT NOT NULL,person_id TEXT NOT NULL,name TEXT,"
        "peer TEXT NOT NULL,received_at INTEGER NOT NULL,owner_out_at INTEGER NOT NULL,text TEXT NOT NULL,"
        "state TEXT NOT NULL,reason TEXT,due_at INTEGER NOT NULL,forced INTEGER NOT NULL DEFAULT 0,"
        "edited INTEGER NOT NULL DEFAULT 0,claimed_at INTEGER,sent_at INTEGER,created_at INTEGER NOT NULL,"
        "updated_at INTEGER NOT NULL,UNIQUE(thread_id,received_at));"));
    struct Row {
      int n, thread;
      std::int64_t received;
      const char* state;
      const char* reason;
    };
    const Row rows[] = {
        {1, 1, 100, "needs_you", nullptr}, {2, 2, 100, "sent", nullptr},  {3, 3, 100, "unknown", "mission: lunch"},
        {4, 4, 100, "unknown", nullptr},   {5, 4, 200, "sent", nullptr},
    };
    for (const auto& r : rows) {
      auto stmt = d.prepare(
          "INSERT INTO auto_reply_outbox(id,thread_id,person_id,peer,received_at,owner_out_at,text,state,reason,"
          "due_at,created_at,updated_at) VALUES(?1,?2,'p1','+1',?3,?4,'hi',?5,?6,1,1,1)");
      ASSERT_TRUE(stmt);
      ASSERT_TRUE(rebind(*stmt, item_id(r.n), thread_id(r.thread), r.received, r.received - 50, r.state,
                         r.reason ? std::optional<std::string>(r.reason) : std::nullopt));
      ASSERT_TRUE(stmt->run());
    }
  }
  auto turns = one(state())["turns"];
  Json expected = Json::array({
      {{"threadId", thread_id(1)}, {"handledThrough", 100}, {"needsOwnerReceivedAt", 100}, {"needsOwnerOutAt", 50}},
      {{"threadId", thread_id(2)}, {"handledThrough", 100}, {"needsOwnerReceivedAt", nullptr},
       {"needsOwnerOutAt", nullptr}},
      {{"threadId", thread_id(4)}, {"handledThrough", 200}, {"needsOwnerReceivedAt", 100}, {"needsOwnerOutAt", 50}},
  });
  EXPECT_EQ(turns, expected);
  EXPECT_EQ(one(ar("record", {{"id", item_id(1)}}))["item"]["contextHash"], nullptr);

  // Released since: opening the store again does not build the records anew.
  auto released = one(ar("release_handoff",
                         {{"threadId", thread_id(1)}, {"receivedAt", 100}, {"ownerOutAt", 50}, {"observedOwnerOutAt", 60}}));
  EXPECT_EQ(released["cleared"], true);
  expected[0]["needsOwnerReceivedAt"] = nullptr;
  expected[0]["needsOwnerOutAt"] = nullptr;
  EXPECT_EQ(one(state())["turns"], expected);
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('auto_reply_outbox') WHERE name='context_hash'"), 1);
}

}  // namespace
}  // namespace ostrel::worker::testing
