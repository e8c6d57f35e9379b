// The auto-reply records as read from the worker, the snapshot's questions,
// the owed mapping, due times, the due check and the frame hash.
#include "desktop/replies/auto_reply/records.h"

#include <functional>

#include <gtest/gtest.h>

namespace ostrel::auto_reply {
namespace {

using json::Json;

Json settings_json() {
  return Json{{"enabled", true}, {"delayMinutes", 5}, {"dailyCap", 10},
              {"quietStart", 1380}, {"quietEnd", 480}, {"signature", true}};
}

Json item_json(std::string id = "i-1") {
  return Json{{"id", id},           {"threadId", "t-1"}, {"personId", "p-1"}, {"peer", "+15551234567"},
              {"receivedAt", 100},  {"ownerOutAt", 50},  {"text", "hi"},     {"state", "held"},
              {"dueAt", 1000}};
}

Json snapshot_json() {
  return Json{{"settings", settings_json()},
              {"people", Json::array({{{"personId", "p-1"}, {"name", "Ana"}}})},
              {"items", Json::array({item_json()})},
              {"sent24h", 0}};
}

Settings defaults() { return *Settings::from(settings_json()); }

TEST(AutoReplyRecords, SnapshotReadsOptionalListsAsEmptyAndFailsOnAnyBadElement) {
  auto s = Snapshot::from(snapshot_json());
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->turns.empty());
  EXPECT_TRUE(s->missions.empty());
  EXPECT_TRUE(s->managed_threads.empty());
  EXPECT_TRUE(s->shadow.people.empty());
  EXPECT_FALSE(s->items[0].forced);
  EXPECT_FALSE(s->items[0].context_hash);

  struct Case {
    const char* name;
    std::function<void(Json&)> change;
  };
  const Case failing[] = {
      {"no sent24h", [](Json& j) { j.erase("sent24h"); }},
      {"float sent24h", [](Json& j) { j["sent24h"] = 1.5; }},
      {"sent24h past int64", [](Json& j) { j["sent24h"] = std::uint64_t{1} << 63; }},
      {"forced null", [](Json& j) { j["items"][0]["forced"] = nullptr; }},
      {"unknown state", [](Json& j) { j["items"][0]["state"] = "lost"; }},
      {"name a number", [](Json& j) { j["items"][0]["name"] = 3; }},
      {"settings missing signature", [](Json& j) { j["settings"].erase("signature"); }},
      {"person without id", [](Json& j) { j["people"].push_back(Json::object()); }},
      {"turn float", [](Json& j) { j["turns"] = Json::array({{{"threadId", "t"}, {"handledThrough", 1.0}}}); }},
      {"managed thread number", [](Json& j) { j["managedThreads"] = Json::array({1}); }},
      {"shadow scope missing revision",
       [](Json& j) {
         j["shadow"] = {{"people", Json::array({{{"threadId", "t"}, {"personId", "p"}, {"peer", "x"},
                                                {"enabled", true}, {"blockedThrough", 1}}})}};
       }},
      {"mission bad", [](Json& j) { j["missions"] = Json::array({{{"id", "m"}}}); }},
  };
  for (const auto& c : failing) {
    Json j = snapshot_json();
    c.change(j);
    EXPECT_FALSE(Snapshot::from(j)) << c.name;
  }

  Json with_nulls = snapshot_json();
  with_nulls["items"][0]["claimedAt"] = nullptr;
  with_nulls["items"][0]["contextHash"] = nullptr;
  with_nulls["items"][0]["name"] = nullptr;
  with_nulls["items"][0]["extra"] = "ignored";
  with_nulls["turns"] = Json::array({{{"threadId", "t-1"}, {"handledThrough", 90}, {"needsOwnerOutAt", nullptr}}});
  auto read = Snapshot::from(with_nulls);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->turn_for("t-1")->handled_through, 90);
}

TEST(AutoReplyRecords, SnapshotQuestions) {
  Json j = snapshot_json();
  j["people"].push_back({{"personId", "p-2"}});
  j["shadow"] = {{"people", Json::array({{{"threadId", "t-2"}, {"personId", "p-2"}, {"peer", "x"}, {"enabled", true},
                                          {"revision", 1}, {"blockedThrough", 5}}})}};
  const std::int64_t now = 200'000;
  Json items = Json::array();
  auto claimed = [&](const char* state, std::optional<std::int64_t> at) {
    Json i = item_json();
    i["state"] = state;
    if (at) i["claimedAt"] = *at;
    items.push_back(i);
  };
  claimed("sent", now - kDay);       // exactly a day ago: counts
  claimed("sending", now - 10);      // counts
  claimed("unknown", now);           // counts
  claimed("sent", now - kDay - 1);   // too old
  claimed("sent", std::nullopt);     // never claimed
  claimed("held", now);
  claimed("needs_you", now);
  claimed("failed", now);
  j["items"] = items;
  j["missions"] = Json::array({
      {{"id", "m-1"}, {"threadId", "t-1"}, {"personId", "p-1"}, {"peer", "x"}, {"kind", "meeting"}, {"goal", "g"},
       {"offers", Json::array()}, {"state", "done"}, {"createdAt", 1}},
      {{"id", "m-2"}, {"threadId", "t-1"}, {"personId", "p-1"}, {"peer", "x"}, {"kind", "meeting"}, {"goal", "g"},
       {"offers", Json::array()}, {"state", "active"}, {"createdAt", 2}},
  });
  auto s = Snapshot::from(j);
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->allowed("p-1"));
  EXPECT_FALSE(s->allowed("p-2"));  // enabled shadow scope
  EXPECT_FALSE(s->allowed("p-3"));
  EXPECT_EQ(s->person_sent("p-1", now), 3u);
  ASSERT_NE(s->mission_for("t-1"), nullptr);
  EXPECT_EQ(s->mission_for("t-1")->id, "m-2");
  EXPECT_EQ(s->mission_for("t-9"), nullptr);

  j["shadow"]["people"][0]["enabled"] = false;
  EXPECT_TRUE(Snapshot::from(j)->allowed("p-2"));
}

TEST(AutoReplyRecords, OwedFromReplyListElements) {
  const std::int64_t now = 500;
  auto o = owed_from({{"threadId", "t"}, {"peer", "+1555"}, {"personId", "p"}, {"label", "L"}, {"snoozeUntil", 501}},
                     now);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->source, "messages");
  EXPECT_EQ(o->name, "L");
  EXPECT_TRUE(o->snoozed);
  EXPECT_FALSE(owed_from({{"threadId", "t"}, {"peer", "x"}, {"snoozeUntil", 500}}, now)->snoozed);
  EXPECT_FALSE(owed_from({{"threadId", "t"}, {"peer", "x"}, {"snoozeUntil", 900.0}}, now)->snoozed);
  auto bare = owed_from({{"threadId", "t"}, {"peer", "x"}, {"personId", 4}, {"name", "N"}, {"label", "L"}}, now);
  EXPECT_EQ(bare->person_id, "");
  EXPECT_EQ(bare->name, "N");
  EXPECT_FALSE(owed_from({{"threadId", 1}, {"peer", "x"}}, now));
  EXPECT_FALSE(owed_from({{"threadId", "t"}}, now));
}

TEST(AutoReplyDue, QuietWindowsAndWaits) {
  struct Case {
    std::int64_t minute, start, end;
    bool quiet;
    std::int64_t wait;
  };
  const Case cases[] = {
      {1380, 1380, 480, true, 540 * 60}, {0, 1380, 480, true, 480 * 60}, {479, 1380, 480, true, 60},
      {480, 1380, 480, false, 0},        {1379, 1380, 480, false, 0},    {480, 480, 1380, true, 900 * 60},
      {1380, 480, 1380, false, 0},       {0, 0, 0, false, 0},            {-1, 1380, 480, true, 481 * 60},
      {1440 + 30, 1380, 480, true, 450 * 60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quiet(c.minute, c.start, c.end), c.quiet) << c.minute << " " << c.start << "-" << c.end;
    EXPECT_EQ(quiet_wait(c.minute, c.start, c.end), c.wait) << c.minute << " " << c.start << "-" << c.end;
  }
  const Settings s = defaults();
  EXPECT_EQ(due_at(10'000, 1370, s), 10'000 + 300);
  EXPECT_EQ(due_at(10'000, 1376, s), 10'000 + 32'640);
}

TEST(AutoReplyDue, CheckDueTakesTheFirstTestThatApplies) {
  const Settings on = defaults();
  Settings off = on;
  off.enabled = false;
  Item item = *Item::from(item_json());  // due at 1000
  Item forced = item;
  forced.forced = true;
  const std::int64_t day = 600;  // 10:00, not quiet
  const std::int64_t night = 1380;

  struct Case {
    const char* name;
    const Item& item;
    const Settings& settings;
    bool allowed, paused, can_send;
    std::int64_t now, minute;
    Due expected;
  };
  const Case cases[] = {
      {"paused before due", item, on, true, true, true, 10, day, Resolve{"needs_you", kPausedReason}},
      {"off before due", item, off, true, false, true, 10, day, Resolve{"cancelled", kTurnedOffReason}},
      {"person off", item, on, false, false, true, 10, day, Resolve{"cancelled", kPersonOffReason}},
      {"not yet", item, on, true, false, true, 999, day, NotDue{}},
      {"at due", item, on, true, false, true, 1000, day, Send{}},
      {"900 late", item, on, true, false, true, 1900, day, Send{}},
      {"901 late", item, on, true, false, true, 1901, day, Resolve{"needs_you", kLateReason}},
      {"quiet at 1380", item, on, true, false, true, 1000, night, Reschedule{1000 + 540 * 60}},
      {"quiet at 479 waits 60", item, on, true, false, true, 1000, 479, Reschedule{1060}},
      {"not quiet at 1379", item, on, true, false, true, 1000, 1379, Send{}},
      {"not quiet at 480", item, on, true, false, true, 1000, 480, Send{}},
      {"forced in quiet", forced, on, true, false, true, 1000, night, Send{}},
      {"forced late", forced, on, true, false, true, 1901, night, Resolve{"needs_you", kLateReason}},
      {"cannot send", item, on, true, false, false, 1000, day, Resolve{"needs_you", kNoSendReason}},
  };
  for (const auto& c : cases) {
    const Due got = check_due(c.item, c.settings, c.allowed, c.paused, c.can_send, c.now, c.minute);
    ASSERT_EQ(got.index(), c.expected.index()) << c.name;
    if (auto* r = std::get_if<Resolve>(&got)) {
      EXPECT_EQ(r->state, std::get<Resolve>(c.expected).state) << c.name;
      EXPECT_EQ(r->reason, std::get<Resolve>(c.expected).reason) << c.name;
    }
    if (auto* r = std::get_if<Reschedule>(&got)) EXPECT_EQ(r->due_at, std::get<Reschedule>(c.expected).due_at) << c.name;
  }
}

TEST(AutoReplyFrame, HashIsTheGoldenDigestAndMovesWithEveryPart) {
  const std::vector<Message> messages = {{"Hi \"you\"\n\x01", 1'700'000'000, false},
                                         {"ok/\xC3\xBC\x7F", 1'700'000'060, true}};
  EXPECT_EQ(frame_hash("tok-1", messages), "38ee18a125c84e957b23e6ebd24bdd7fa8593736cdf31a1545e84a818d9cc9a1");
  EXPECT_EQ(frame_hash("", {}), "369c63c4e8947cacf08b88ebdddfc2b9d3af9e059a849ed8a2f1f086e7e954f3");

  const std::string base = frame_hash("tok-1", messages);
  auto changed = messages;
  changed[0].mine = true;
  EXPECT_NE(frame_hash("tok-1", changed), base);
  changed = messages;
  changed[1].at += 1;
  EXPECT_NE(frame_hash("tok-1", changed), base);
  changed = {messages[1], messages[0]};
  EXPECT_NE(frame_hash("tok-1", changed), base);
  EXPECT_NE(frame_hash("tok-2", messages), base);
}

}  // namespace
}  // namespace ostrel::auto_reply
